#include "crypto/cry_package.h"

#include "crypto/CryptoKey.h"

namespace quorvane {

size_t get_cry_header_len(const std::vector<uint8_t>& package) {
  const size_t s = package.size();
  if (s == 0) return 0;
  size_t i = 0;
  while (i < s && package[i] != 0x0D && package[i] != 0x0A) ++i;
  while (i < s && (package[i] == 0x0D || package[i] == 0x0A)) ++i;
  i += 22;
  return i <= s ? i : 0;
}

bool decrypt_cry(const std::vector<uint8_t>& body, const std::string& password, std::string& out) {
  if (body.empty() || password.empty()) return false;
  if (body.size() >= 65536) return false;

  // Unlike the password token's key, the package key repeats the password without separators.
  uint8_t key[32];
  for (size_t k = 0; k < sizeof(key); ++k)
    key[k] = static_cast<uint8_t>(password[k % password.size()]);

  std::vector<uint8_t> work(body);
  std::vector<uint8_t> plain;
  if (DecryptGOST(work.data(), static_cast<uint16_t>(work.size()), key, plain) == 0) return false;
  out.assign(plain.begin(), plain.end());
  return true;
}

}  // namespace quorvane
