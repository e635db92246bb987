// STUB
#include "crypto/CryptoKey.h"
const uint8_t CRY_GOST_CRYPTO_TABLE[8][16] = {};
void CRY_GOST_CRYPTO_STEP(uint32_t&, uint32_t&, uint32_t) {}
void CRY_GOST_ENCRYPT_BLOCK(uint8_t[8], const uint8_t[32]) {}
void CRY_GOST_DECRYPT_BLOCK(uint8_t[8], const uint8_t[32]) {}
uint16_t EncryptGOST(uint8_t*, uint16_t, const uint8_t[32]) { return 0; }
uint8_t* CRY_256_ENCRYPTO(uint8_t*, uint16_t, const uint8_t[32], uint16_t&, uint8_t&) { return nullptr; }
uint16_t DecryptGOST(uint8_t*, uint16_t, const uint8_t[32], std::vector<uint8_t>&) { return 0; }
uint16_t CryptoKey::CRC16(const uint8_t*, int32_t) { return 0; }
void random_bytes(uint8_t*, size_t) {}
size_t get_cry_header_len(const std::vector<uint8_t>&) { return 0; }
bool decrypt_cry(const std::vector<uint8_t>&, const std::string&, std::string&) { return false; }
