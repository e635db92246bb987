// Secrets never reach the output: the input chooses where a marker secret stands (the "&pass="
// parameter, a "PS-" free packet, a password-class setting in configuration JSON of any shape
// the reader takes, in CONFIG.INI lines of any form the file reader takes, plain or in a .cry
// package, in configuration packets from the panel) and how the text around it is shaped; the
// requests go through the connection path in pieces, the packets through the engine's receive step,
// the staged settings out again through the engine's send step, with every trace switch on.
// Whenever a reader took the marker as a secret, no byte run of the output may hold it.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crypto/CryptoKey.h"
#include "fuzz_common.h"
#include "fuzz_port.h"
#include "http/http_conn.h"
#include "http/http_server.h"
#include "link/pk7_mask.h"

using namespace quorvane;

namespace {

const std::string kMarker = "Qv7mRk4";

struct Capture : out::Sink {
  std::string text;
  void write(out::Stream, std::string_view s) override { text.append(s); }
};
Capture capture;

// The input's bytes, read as choices; past its end every choice is 0.
struct Gen {
  const uint8_t* p;
  size_t n;
  uint8_t byte() { return n ? (--n, *p++) : uint8_t(0); }
  uint32_t pick(uint32_t below) { return below ? byte() % below : 0; }
  bool coin() { return byte() & 1; }
  // A few bytes of the input as they stand, for the fuzzer to shape.
  std::string free(size_t most) {
    std::string s;
    for (size_t k = pick(uint32_t(most + 1)); k && n; --k) s += char(byte());
    return s;
  }
};

std::string blanks(Gen& g) {
  static const char* const kinds[] = {"", " ", "\t", "\r\n", "\n ", "  \t"};
  return kinds[g.pick(6)];
}

std::string secret_key(Gen& g) {
  static const char* const keys[] = {"ks1",  "ks2",   "ks3",  "!!",   "KS1",
                                     "Ks2x", "ks1:3", "ks10", "kS2:3"};
  return keys[g.pick(9)];
}

// The key as JSON text: escapes, blanks and tabs around it that the reader cuts.
std::string json_key(Gen& g, const std::string& key) {
  std::string s;
  if (g.coin()) s += g.coin() ? " " : "\\t";
  for (char c : key) {
    if (g.pick(4) == 0) {
      char u[8];
      snprintf(u, sizeof u, "\\u%04x", unsigned(uint8_t(c)));
      s += u;
    } else {
      s += c;
    }
  }
  if (g.coin()) s += g.coin() ? " " : "\\t";
  return s;
}

std::string json_string(Gen& g) {
  std::string s = "\"";
  for (char c : g.free(6))
    if (uint8_t(c) >= 0x20 && c != '"' && c != '\\') s += c;
  return s + "\"";
}

// One configuration item whose value carries the marker somewhere in its subvalues.
std::string json_item(Gen& g, bool secret) {
  const std::string key = "\"key\"" + blanks(g) + ":" + blanks(g) + "\"" +
                          json_key(g, secret ? secret_key(g) : "zn1") + "\"";
  std::string subs = "[";
  const uint32_t count = 1 + g.pick(3), marked = g.pick(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (i) subs += "," + blanks(g);
    std::string value = "\"value\"" + blanks(g) + ":" + blanks(g) + "\"" + g.free(3) +
                        (secret && i == marked ? kMarker : "") + g.free(3) + "\"";
    for (char& c : value)
      if (uint8_t(c) < 0x20 || c == '\\') c = '_';
    std::vector<std::string> members = {
        value, "\"index\"" + blanks(g) + ":" + std::to_string(i + g.pick(2))};
    if (g.coin()) members.push_back("\"key\":" + json_string(g));
    if (g.coin()) std::swap(members[0], members.back());
    subs += "{" + blanks(g);
    for (size_t m = 0; m < members.size(); ++m) subs += (m ? "," + blanks(g) : "") + members[m];
    subs += blanks(g) + "}";
  }
  subs += blanks(g) + "]";
  const std::string sv = "\"subvalues\"" + blanks(g) + ":" + blanks(g) + subs;
  return g.coin() ? "{" + key + "," + blanks(g) + sv + "}" : "{" + sv + "," + key + "}";
}

std::string configset_body(Gen& g) {
  std::string items;
  const uint32_t count = 1 + g.pick(3);
  for (uint32_t i = 0; i < count; ++i)
    items += (i ? "," : "") + blanks(g) + json_item(g, g.pick(3));
  return blanks(g) + "{" + blanks(g) + "\"config\"" + blanks(g) + ":" + blanks(g) + "[" + items +
         blanks(g) + "]" + blanks(g) + "}" + blanks(g);
}

// A password line as the file reader still takes it: blanks, tabs, zero bytes and "\r" in or
// around the key, any case, either line end.
std::string ini_line(Gen& g, bool secret) {
  std::string key = secret ? secret_key(g) : "zn1";
  std::string line = g.coin() ? std::string(1 + g.pick(2), g.coin() ? ' ' : '\t') : "";
  for (char c : key) {
    line += c;
    if (g.pick(5) == 0) line += g.coin() ? '\0' : '\r';
  }
  if (g.coin()) line += g.coin() ? " " : "\t";
  line += "-" + std::string(g.coin() ? " " : "") + (secret ? kMarker : "plain");
  for (char c : g.free(4))
    if (c != '\n' && c != '\r') line += c;
  return line + (g.coin() ? "\r\n" : "\n");
}

// Bytes 0x80-0xFF in the two-byte form uploads use, and now and then a stray 0xC2.
std::string upload_form(Gen& g, const std::string& file) {
  std::string out;
  for (char c : file) {
    const auto b = uint8_t(c);
    if (g.pick(16) == 0) out += '\xC2';
    if (b >= 0xC0)
      out += "\xC3" + std::string(1, char(b & 0xBF));
    else if (b >= 0x80)
      out += "\xC2" + std::string(1, c);
    else
      out += c;
  }
  return out;
}

std::string ini_file(Gen& g) {
  std::string file = g.coin() ? "\xEF\xBB\xBF" : "";
  file += "Panel ver.1.0\r\n";
  const uint32_t count = 1 + g.pick(4);
  for (uint32_t i = 0; i < count; ++i) file += ini_line(g, g.pick(3));
  return file;
}

const std::string kPackagePassword = "pkgPw9";

// The lines enciphered as a package: first line, the 22-byte field, the file with its CRC16.
std::string cry_package(const std::string& file) {
  std::vector<uint8_t> body(file.begin(), file.end());
  const uint16_t crc = CryptoKey::CRC16(body.data(), int32_t(body.size()));
  body.push_back(uint8_t(crc & 0xFF));
  body.push_back(uint8_t(crc >> 8));
  uint8_t key[32];
  for (size_t k = 0; k < sizeof key; ++k) key[k] = uint8_t(kPackagePassword[k % 6]);
  const size_t n = body.size();
  body.resize(n + 9);
  body.resize(EncryptGOST(body.data(), uint16_t(n), key));
  return "Panel encrypted configuration\r\nCRY1" + std::string(18, '\0') +
         std::string(body.begin(), body.end());
}

// ---- the request path

// The client's side outlives the stream, which the connection list deletes when it closes it.
struct Wire {
  std::string in;
  size_t given = 0, read_at = 0;
  bool closed = false;
};

class WireStream : public ConnStream {
 public:
  explicit WireStream(Wire& w) : w_(w) {}
  long read(uint8_t* to, size_t cap) override {
    if (w_.read_at == w_.given) return w_.given == w_.in.size() ? 0 : kNothingYet;
    const size_t k = std::min(cap, w_.given - w_.read_at);
    memcpy(to, w_.in.data() + w_.read_at, k);
    w_.read_at += k;
    return long(k);
  }
  long write(const char*, size_t n) override { return long(n); }
  void close(bool) override { w_.closed = true; }

 private:
  Wire& w_;
};

void request(Gen& g, const std::string& bytes) {
  Wire w;
  w.in = bytes;
  HttpConnections conns(0);
  conns.add(std::make_unique<WireStream>(w), 0);
  // In pieces the input chooses; once it has no more choices, the rest at once.
  for (int round = 0; round < 64 && !w.closed; ++round) {
    const size_t piece = g.n ? 1 + g.pick(200) * (g.coin() ? 1 : 16) : w.in.size();
    w.given = std::min(w.in.size(), w.given + piece);
    conns.ready(0, round);
  }
  conns.close_all();
}

std::string head(const std::string& method, const std::string& target, size_t body) {
  std::string h = method + " " + target +
                  " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(http_port()) + "\r\n";
  if (method == "POST") h += "Content-Length: " + std::to_string(body) + "\r\n";
  return h + "\r\n";
}

std::string param_junk(Gen& g) {
  std::string s;
  for (char c : g.free(8))
    if (c > 0x20 && c < 0x7F && c != '#' && c != '%') s += c;
  return s;
}

// ---- the serial line

fuzz::PanelEnd panel;

void from_panel(Gen& g, const std::string& bytes) {
  for (size_t off = 0; off < bytes.size();) {
    const size_t k = std::min(bytes.size() - off, g.n ? size_t(1 + g.pick(64)) : bytes.size());
    panel.give(bytes.data() + off, k);
    off += k;
  }
}

// The panel takes each packet and answers with a positive receipt.
void to_panel(Gen& g) {
  for (int i = 0; i < 32 && queue.size() != 0; ++i) {
    panel.ensure();
    write_step();
    from_panel(g, "~0005A\x7f");
  }
}

std::string cfg_packet(Gen& g) {
  std::string lines;
  const uint32_t count = 1 + g.pick(3);
  for (uint32_t i = 0; i < count; ++i) lines += ini_line(g, g.pick(3));
  char len[8];
  snprintf(len, sizeof len, "%04zu", lines.size() + 5);
  return std::string("~") + len + "F" + lines + "\x7f";
}

// ---- the oracle

bool marker_staged_as_secret() {
  MutexLock lock(http_mutex);
  auto secret = [](const std::string& key, const std::string& value) {
    return value.find(kMarker) != std::string::npos &&
           is_secret_key(reinterpret_cast<const uint8_t*>(key.data()), key.size());
  };
  for (const auto& [key, value] : parser().cfg_writes)
    if (secret(key, value)) return true;
  for (const auto& [sort_key, entry] : parser().cfg_map)
    if (secret(entry.first, entry.second)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  out::set_sink(&capture);
  fuzz::all_traces(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reset_state();
  capture.text.clear();
  Gen g{data, size};
  bool secret = false;
  const std::string prefix = "/tuning/device?id=-1";
  switch (g.pick(6)) {
    case 0: {  // the password the command takes: everything after the last "&pass="
      const std::string target = prefix + "&cmd=12" + (g.coin() ? "&pass=" + param_junk(g) : "") +
                                 "&pass=" + param_junk(g) + kMarker + param_junk(g);
      secret = target.substr(target.rfind("&pass=")).find(kMarker) != std::string::npos;
      request(g, head("GET", target, 0));
      break;
    }
    case 1: {  // a free packet that is a password packet (the command takes the last "&text=")
      const std::string target = prefix + "&cmd=100&text=PS-" + param_junk(g) + kMarker;
      const std::string text = target.substr(target.rfind("&text=") + 6);
      secret = text.starts_with("PS-") && text.find(kMarker) != std::string::npos;
      request(g, head("GET", target, 0));
      break;
    }
    case 2: {
      const std::string body = configset_body(g);
      request(g, head("POST", prefix + "&configset", body.size()) + body);
      break;
    }
    case 3: {
      const std::string body = upload_form(g, ini_file(g));
      request(g, head("POST", prefix + "&cmd=4", body.size()) + body);
      break;
    }
    case 4: {  // the same lines in a package, opened with its password
      const std::string body = upload_form(g, cry_package(ini_file(g)));
      request(g, head("POST", prefix + "&cmd=4&file=conf.cry", body.size()) + body);
      request(g, head("GET", prefix + "&cmd=12&pass=" + kPackagePassword, 0));
      break;
    }
    default: from_panel(g, cfg_packet(g)); break;
  }
  secret |= marker_staged_as_secret();
  // What was staged is shown to the page and written to the panel, both traced.
  for (const char* query : {"&configstate=", "&configwrites", "&updatestatus", "&statusdevice"})
    request(g, head("GET", prefix + query, 0));
  request(g, head("POST", prefix + "&cmd=2", 0));
  if (g.coin()) {
    parser().set_status(Status::idle);
    request(g, head("GET", prefix + "&cmd=31", 0));
    to_panel(g);
    request(g, head("GET", prefix + "&writestate", 0));
  }
  if (getenv("FUZZ_VERBOSE")) fwrite(capture.text.data(), 1, capture.text.size(), stderr);
  if (secret && capture.text.find(kMarker) != std::string::npos)
    fuzz::fail("a secret reached the output", capture.text);
  return 0;
}
