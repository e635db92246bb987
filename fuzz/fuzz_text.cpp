// Code page conversion, escape decoders and string helpers, with their stated inverses.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "http/http_mask.h"
#include "link/pk7_mask.h"
#include "util/txt_to_utf8.h"

using namespace quorvane;

namespace {

// What cp1251_to_utf8 keeps of a text: up to the first zero byte, without 0x98 (the one byte
// of the code page that has no character).
std::string cp1251_kept(const std::string& s) {
  // The result is what the round trip in the target is compared with: for the bytes 41 98 42 00 43
  // it is "AB".
  std::string r;
  for (char c : s) {
    if (c == 0) break;
    if (c != '\x98') r += c;
  }
  return r;
}

// Puts the separator between pieces only, so no pieces and one empty piece both give an empty
// text.
std::string join(const std::vector<std::string>& v, const std::string& d) {
  std::string r;
  for (size_t i = 0; i < v.size(); ++i) r += (i ? d : "") + v[i];
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reset_state();
  std::string s(reinterpret_cast<const char*>(data), size);

  std::string u = cp1251_to_utf8(s);
  if (!fuzz::valid_utf8(u)) fuzz::fail("cp1251_to_utf8 output is not UTF-8", s);
  bool ok = true;
  std::string back = utf8_to_cp1251(u, &ok);
  if (!ok || back != cp1251_kept(s))
    fuzz::fail("utf8_to_cp1251(cp1251_to_utf8(x)) differs from x", s);

  std::string cp = utf8_to_cp1251(s, &ok);
  if (cp.size() > s.size()) fuzz::fail("utf8_to_cp1251 grew the text", s);
  if (is_valid_utf8(s) != fuzz::valid_utf8(s)) fuzz::fail("is_valid_utf8 misjudges the text", s);
  if (txt_to_utf8(s).size() > s.size()) fuzz::fail("txt_to_utf8 grew the text", s);
  if (txt_to_utf8_proc(s).size() > s.size()) fuzz::fail("txt_to_utf8_proc grew the text", s);

  if (json_unescape(json_escape(s)) != s) fuzz::fail("json_unescape(json_escape(x)) != x", s);
  std::string full = json_escape_full(s);
  // Whatever the bytes, a JSON string in UTF-8; text that was UTF-8 reads back as it was.
  if (!fuzz::valid_utf8(full)) fuzz::fail("json_escape_full gives no UTF-8", s);
  if (!nlohmann::json::accept("\"" + full + "\""))
    fuzz::fail("json_escape_full does not give a JSON string", full);
  if (fuzz::valid_utf8(s)) {
    if (json_unescape_full(full) != s)
      fuzz::fail("json_unescape_full(json_escape_full(x)) != x", s);
    if (nlohmann::json::parse("\"" + full + "\"").get<std::string>() != s)
      fuzz::fail("json_escape_full reads back as another string", full);
  }

  std::vector<std::string> parts;
  split2(s, '.', parts);
  if (join(parts, ".") != s) fuzz::fail("split2 pieces do not join back", s);
  parts.clear();
  split3(s, "::", parts);
  if (join(parts, "::") != s) fuzz::fail("split3 pieces do not join back", s);
  parts.clear();
  split(s, '.', parts);
  std::string joined = join(parts, ".");
  if (joined != s && joined + "." != s) fuzz::fail("split pieces do not join back", s);

  get_parameter(s, "NAME=\"", "\"");
  escape_bytes(data, size, size % 7);
  std::string masked = mask_http_secret(s);
  // The value after "&pass=" never survives masking ("*" is what masking leaves behind).
  size_t p = s.rfind("&pass=");
  if (p != std::string::npos) {
    std::string secret = s.substr(p + 6);
    size_t end = secret.find_first_of("& \r\n");
    secret = secret.substr(0, end);
    if (secret.size() >= 4 && secret.find('*') == std::string::npos &&
        masked.find(secret) != std::string::npos && s.find(secret) == s.rfind(secret))
      fuzz::fail("mask_http_secret left the password in", s);
  }
  return 0;
}
