// The encrypted configuration package and the cipher wrapping. Byte 0 chooses:
//   even: the upload path on raw bytes (str_to_bin, header length, decrypt_cry with a
//         password taken from the input, import of what deciphers);
//   odd:  round trips: EncryptGOST of data + CRC16 under a key from the input, then
//         DecryptGOST must give the data back, and a package built from it must open with
//         decrypt_cry and the same password.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/CryptoKey.h"
#include "crypto/cry_package.h"
#include "fuzz_common.h"
#include "http/http_post.h"

using namespace quorvane;

namespace {

void raw_path(const uint8_t* data, size_t size) {
  std::vector<uint8_t> pkg;
  str_to_bin(std::string(reinterpret_cast<const char*>(data), size), pkg);
  if (pkg.size() > size)
    fuzz::fail("str_to_bin made the body longer",
               std::string(reinterpret_cast<const char*>(data), size));
  size_t h = get_cry_header_len(pkg);
  if (h > pkg.size()) fuzz::fail("header longer than the package", std::to_string(h));
  if (h == 0 || (pkg.size() - h) % 8 != 0) return;
  std::vector<uint8_t> body(pkg.begin() + static_cast<std::ptrdiff_t>(h), pkg.end());
  // Password: the first line of the package, as a user might pick anything.
  std::string password;
  for (uint8_t c : pkg) {
    if (c == '\r' || c == '\n') break;
    password += static_cast<char>(c);
  }
  std::string out = "unchanged";
  if (decrypt_cry(body, password, out)) {
    parser().file_to_cfg(out, false);
    std::string doc;
    parser().cfg_to_json(doc);
    fuzz::check_json("cfg_to_json after a package", doc);
  } else if (out != "unchanged") {
    fuzz::fail("decrypt_cry changed its output on failure", out);
  }
  // DecryptGOST on whatever the body holds, with a key from the body itself.
  if (body.size() >= 8 && body.size() <= 65528) {
    uint8_t key[32] = {0};
    memcpy(key, body.data(), body.size() < 32 ? body.size() : 32);
    std::vector<uint8_t> plain{1, 2, 3};
    uint16_t r = DecryptGOST(body.data(), static_cast<uint16_t>(body.size()), key, plain);
    if (r == 0 && plain != std::vector<uint8_t>{1, 2, 3})
      fuzz::fail("DecryptGOST changed its output on failure", "");
    if (r != 0 && plain.size() > body.size())
      fuzz::fail("DecryptGOST output longer than input", "");
  }
}

void round_trip(const uint8_t* data, size_t size) {
  if (size < 1) return;
  size_t plen = 1 + data[0] % 40;
  if (plen > size - 1) plen = size - 1;
  if (plen == 0) return;
  std::string password(reinterpret_cast<const char*>(data + 1), plen);
  const uint8_t* from = data + 1 + plen;
  const std::vector<uint8_t> text(from, from + std::min<size_t>(size - 1 - plen, 8000));
  if (text.empty()) return;  // an empty package is refused by design (nothing but the CRC)

  uint8_t key[32];
  for (size_t i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(password[i % password.size()]);

  std::vector<uint8_t> buf(text);
  uint16_t crc = CryptoKey::CRC16(text.data(), static_cast<int32_t>(text.size()));
  // CRC16 returns the value with its bytes swapped; the low byte goes first.
  buf.push_back(static_cast<uint8_t>(crc & 0xFF));
  buf.push_back(static_cast<uint8_t>(crc >> 8));
  uint16_t n = static_cast<uint16_t>(buf.size());
  buf.resize(n + 9);
  uint16_t t = EncryptGOST(buf.data(), n, key);
  if (t % 8 != 0 || t < n + 2 || t > n + 9) fuzz::fail("EncryptGOST length", std::to_string(t));
  buf.resize(t);
  std::vector<uint8_t> cipher(buf);

  std::vector<uint8_t> out;
  if (DecryptGOST(buf.data(), t, key, out) == 0)
    fuzz::fail("DecryptGOST refused its own package", "");
  if (out != text) fuzz::fail("DecryptGOST did not give the data back", "");

  std::string opened;
  if (!decrypt_cry(cipher, password, opened))
    fuzz::fail("decrypt_cry refused a valid package", password);
  if (opened != std::string(text.begin(), text.end()))
    fuzz::fail("decrypt_cry gave other data", opened);

  // The same package behind a header, as uploaded.
  std::vector<uint8_t> pkg = {'V', 'a', 'n', '\r', '\n'};
  pkg.insert(pkg.end(), 22, 'x');
  pkg.insert(pkg.end(), cipher.begin(), cipher.end());
  if (get_cry_header_len(pkg) != 27) fuzz::fail("get_cry_header_len of a simple header", "");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reset_state();
  if (size == 0) return 0;
  if (data[0] & 1)
    round_trip(data + 1, size - 1);
  else
    raw_path(data + 1, size - 1);
  return 0;
}
