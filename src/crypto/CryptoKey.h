// GOST 28147-89 block cipher in the system's own wrapping, CRC16, random bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

extern const uint8_t CRY_GOST_CRYPTO_TABLE[8][16];

void CRY_GOST_CRYPTO_STEP(uint32_t& n1, uint32_t& n2, uint32_t key_word);
void CRY_GOST_ENCRYPT_BLOCK(uint8_t block[8], const uint8_t key[32]);
void CRY_GOST_DECRYPT_BLOCK(uint8_t block[8], const uint8_t key[32]);
// Encrypts the n bytes at the start of buf in place (buf has room for n + 9); returns t.
uint16_t EncryptGOST(uint8_t* buf, uint16_t n, const uint8_t key[32]);
// Deciphers in place; returns the start of the data (trailer included) or nullptr.
uint8_t* CRY_256_ENCRYPTO(uint8_t* buf, uint16_t t, const uint8_t key[32], uint16_t& len,
                          uint8_t& flags);
// 0 on failure; otherwise non-zero and `out` holds the data without its CRC16.
uint16_t DecryptGOST(uint8_t* buf, uint16_t t, const uint8_t key[32], std::vector<uint8_t>& out);

namespace CryptoKey {
// CRC-16/MODBUS with its two bytes swapped.
uint16_t CRC16(const uint8_t* bytes, int32_t count);
}  // namespace CryptoKey

// Random bytes for tokens and padding.
void random_bytes(uint8_t* out, size_t n);

}  // namespace quorvane
