// Round trips of the configuration store, for stores the panel can produce: the input bytes
// drive a generator of settings of every family whose JSON form reads back (not wa: its three
// subvalues come back joined with "."), with values in the shapes the panel stores
// (Windows-1251, no line ends, no separator without a part after it, blanks only where the
// file import keeps them).
//   cfg_to_json -> json_to_cfg   must give the same store;
//   cfg_to_file -> file_to_cfg   must give the same store.
#include <cstdint>
#include <string>

#include "fuzz_common.h"

using namespace quorvane;

namespace {

struct Gen {
  const uint8_t* p;
  size_t n;
  uint8_t next() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  bool done() const { return n == 0; }
  std::string number() { return std::to_string(1 + next() % 200); }
  // Letters without u, r, s, w: no accidental ua, rl, ss, sr, wa, hs family.
  std::string plain_key() {
    static const char letters[] = "abcdefghijklmnopqtvxyz";
    std::string k;
    int len = 2 + next() % 3;
    for (int i = 0; i < len; ++i) k += letters[next() % (sizeof letters - 1)];
    if (next() & 1) k += number();
    return k;
  }
  std::string chars(const char* set, size_t set_len, int max_len, bool cyrillic) {
    std::string v;
    int len = next() % (max_len + 1);
    for (int i = 0; i < len; ++i) {
      uint8_t b = next();
      if (cyrillic && (b & 0x80))
        v += static_cast<char>(0xC0 + (b & 0x3F));  // А..я
      else
        v += set[b % set_len];
    }
    return v;
  }
  std::string value(int max_len) {
    static const char set[] = "abcXYZ0123456789.,;:_=+*!#@?%&()<>[]-'/";
    return chars(set, sizeof set - 1, max_len, true);
  }
  std::string digits(int max_len) {
    static const char set[] = "0123456789";
    return chars(set, 10, max_len, false);
  }
};

void store(const std::string& key, const std::string& value) {
  parser().cfg_map[sort_fit(key)] = {key, value};
}

void generate(Gen& g) {
  MutexLock lock(http_mutex);
  // Present in every panel's configuration; without them the import adds its defaults.
  store("td", "model" + g.digits(2));
  store("!!", "p" + g.digits(6));
  store("ks1", "k" + g.digits(8));
  store("ks2", "k" + g.digits(8));
  while (!g.done() && parser().cfg_map.size() < 300) {
    switch (g.next() % 10) {
      case 0:
      case 1: {  // plain
        std::string k = g.plain_key();
        std::string sk = sort_fit(k);
        if (sk == "fe" || sk.rfind("xxlt", 0) == 0) break;  // never exported
        std::string v = g.value(20);
        if ((sk == "bc" || sk == "vc" || sk == "td") && v.empty()) v = "1";
        store(k, v);
        break;
      }
      case 2: {  // ua: kind mark, code, "." and a number
        static const char* kinds[] = {"", "!", "*", "#", "@", "?", "%", "&"};
        store("ua" + g.number(),
              std::string(kinds[g.next() % 8]) + g.digits(6) + "." + "1" + g.digits(2));
        break;
      }
      case 3:  // rl: two parts at the first "."
        store("rl" + g.number(), "1" + g.digits(2) + "." + g.digits(3) + "5");
        break;
      case 4: {  // ss: quoted name, ".", rest
        static const char set[] = "abcXYZ0123456789_+()";
        store("ss" + g.number(),
              "\"" + g.chars(set, sizeof set - 1, 12, true) + "\"." + g.digits(3) + "1");
        break;
      }
      case 5: {  // text family: quotes and backslashes are escaped
        static const char set[] = "abcXYZ0123456789.,;:\"\\'_=+";
        store("sr" + g.number(), g.chars(set, sizeof set - 1, 24, true));
        break;
      }
      case 6: {  // ws/wk keep their blanks
        static const char set[] = "abc XYZ 0123 \"\\.";
        store(g.next() & 1 ? "ws" : "wk", g.chars(set, sizeof set - 1, 24, true));
        break;
      }
      case 7: store("hs", g.value(16)); break;
      case 8: store("sv", "3." + g.digits(2)); break;
      default: store("cs1", g.digits(2) + "." + g.digits(1)); break;
    }
  }
}

std::string dump(const decltype(DevParser::cfg_map)& m) {
  std::string s;
  for (auto& [sk, kv] : m) s += sk + " => (" + kv.first + ", " + kv.second + ")\n";
  return s;
}

void compare(const char* what, const decltype(DevParser::cfg_map)& want, const std::string& via) {
  MutexLock lock(http_mutex);
  if (parser().cfg_map == want) return;
  std::string diff;
  for (auto& [sk, kv] : want) {
    auto it = parser().cfg_map.find(sk);
    if (it == parser().cfg_map.end())
      diff += "missing " + sk + " (" + kv.first + ", " + kv.second + ")\n";
    else if (it->second != kv)
      diff += "changed " + sk + " (" + kv.first + ", " + kv.second + ") -> (" + it->second.first +
              ", " + it->second.second + ")\n";
  }
  for (auto& [sk, kv] : parser().cfg_map)
    if (!want.count(sk)) diff += "added " + sk + " (" + kv.first + ", " + kv.second + ")\n";
  fuzz::fail(what, diff + "--- via ---\n" + via + "\n--- store ---\n" + dump(want));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reset_state();
  Gen g{data, size};
  generate(g);
  auto want = parser().cfg_map;

  std::string doc;
  parser().cfg_to_json(doc);
  fuzz::check_json("cfg_to_json", doc);
  {
    MutexLock lock(http_mutex);
    parser().cfg_map.clear();
    parser().cfg_writes.clear();
  }
  // The page sends the list back in its own frame, {"config":[...]}.
  static const std::string kAnswerHead = "{\"result\":";
  parser().json_to_cfg(doc.substr(kAnswerHead.size(), doc.size() - kAnswerHead.size() - 1));
  compare("cfg_to_json -> json_to_cfg is not lossless", want, doc);

  std::string file;
  parser().cfg_to_file(file, false);
  parser().file_to_cfg(file, false);
  compare("cfg_to_file -> file_to_cfg is not lossless", want, file);
  return 0;
}
