// GOST 28147-89 simple replacement in the system's own wrapping, and CRC16.
#include "crypto/CryptoKey.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

namespace quorvane {

#if (defined(QUORVANE_GOST_TABLE_Z) + defined(QUORVANE_GOST_TABLE_CRYPTOPRO_A) + \
     defined(QUORVANE_GOST_TABLE_TEST_R3411)) > 1
#error "choose exactly one GOST substitution table"
#endif

// The panels and the package files are enciphered with one fixed table; the build picks it.
const uint8_t CRY_GOST_CRYPTO_TABLE[8][16] = {
#if defined(QUORVANE_GOST_TABLE_CRYPTOPRO_A)
    {9, 6, 3, 2, 8, 11, 1, 7, 10, 4, 14, 15, 12, 0, 13, 5},
    {3, 7, 14, 9, 8, 10, 15, 0, 5, 2, 6, 12, 11, 4, 13, 1},
    {14, 4, 6, 2, 11, 3, 13, 8, 12, 15, 5, 10, 0, 7, 1, 9},
    {14, 7, 10, 12, 13, 1, 3, 9, 0, 2, 11, 4, 15, 8, 5, 6},
    {11, 5, 1, 9, 8, 13, 15, 0, 14, 4, 2, 3, 12, 7, 10, 6},
    {3, 10, 13, 12, 1, 2, 0, 11, 7, 5, 9, 4, 8, 15, 14, 6},
    {1, 13, 2, 9, 7, 10, 6, 0, 8, 12, 4, 5, 15, 3, 11, 14},
    {11, 10, 15, 5, 0, 12, 14, 8, 6, 2, 3, 9, 1, 7, 13, 4},
#elif defined(QUORVANE_GOST_TABLE_TEST_R3411)
    {4, 10, 9, 2, 13, 8, 0, 14, 6, 11, 1, 12, 7, 15, 5, 3},
    {14, 11, 4, 12, 6, 13, 15, 10, 2, 3, 8, 1, 0, 7, 5, 9},
    {5, 8, 1, 13, 10, 3, 4, 2, 14, 15, 12, 7, 6, 0, 9, 11},
    {7, 13, 10, 1, 0, 8, 9, 15, 14, 4, 6, 12, 11, 2, 5, 3},
    {6, 12, 7, 1, 5, 15, 13, 8, 4, 10, 9, 14, 0, 3, 11, 2},
    {4, 11, 10, 0, 7, 2, 1, 13, 3, 6, 8, 5, 9, 12, 15, 14},
    {13, 11, 4, 1, 3, 15, 5, 9, 0, 10, 14, 7, 6, 8, 2, 12},
    {1, 15, 13, 0, 5, 7, 10, 4, 9, 2, 3, 14, 6, 11, 8, 12},
#else  // QUORVANE_GOST_TABLE_Z, the default
    {12, 4, 6, 2, 10, 5, 11, 9, 14, 8, 13, 7, 0, 3, 15, 1},
    {6, 8, 2, 3, 9, 10, 5, 12, 1, 14, 4, 7, 11, 13, 0, 15},
    {11, 3, 5, 8, 2, 15, 10, 13, 14, 1, 7, 4, 12, 9, 6, 0},
    {12, 8, 2, 1, 13, 4, 15, 6, 7, 0, 10, 5, 3, 14, 9, 11},
    {7, 15, 5, 10, 8, 1, 6, 13, 0, 9, 3, 14, 11, 4, 2, 12},
    {5, 13, 15, 6, 9, 2, 12, 10, 11, 7, 8, 1, 4, 3, 14, 0},
    {8, 14, 2, 5, 6, 9, 1, 12, 15, 4, 11, 0, 13, 10, 3, 7},
    {1, 7, 14, 13, 0, 5, 8, 3, 4, 15, 10, 6, 9, 12, 11, 2},
#endif
};

// Assembles the bytes low end first whatever the host's byte order or the alignment of p: 01 02 03
// 04 gives 0x04030201.
static uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

static void store_le32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// One Feistel round: adds the key word modulo 2^32, replaces each of the eight nibbles through its
// own table row (row 0 for the lowest), rotates left by 11, XORs with n2 and swaps the halves.
void CRY_GOST_CRYPTO_STEP(uint32_t& n1, uint32_t& n2, uint32_t key_word) {
  const uint32_t x = n1 + key_word;
  uint32_t s = 0;
  for (int i = 0; i < 8; ++i)
    s |= uint32_t(CRY_GOST_CRYPTO_TABLE[i][(x >> (4 * i)) & 0x0F]) << (4 * i);
  const uint32_t rotated = (s << 11) | (s >> 21);
  const uint32_t old_n1 = n1;
  n1 = rotated ^ n2;
  n2 = old_n1;
}

void CRY_GOST_ENCRYPT_BLOCK(uint8_t block[8], const uint8_t key[32]) {
  uint32_t k[8];
  for (int i = 0; i < 8; ++i) k[i] = load_le32(key + 4 * i);
  uint32_t n1 = load_le32(block), n2 = load_le32(block + 4);
  // 32 rounds in all: the key words three times forwards, then once backwards.
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 8; ++i) CRY_GOST_CRYPTO_STEP(n1, n2, k[i]);
  for (int i = 7; i >= 0; --i) CRY_GOST_CRYPTO_STEP(n1, n2, k[i]);
  // Storing n2 first undoes the last round's swap, which lets deciphering use the same step with
  // the key order reversed.
  store_le32(block, n2);
  store_le32(block + 4, n1);
}

void CRY_GOST_DECRYPT_BLOCK(uint8_t block[8], const uint8_t key[32]) {
  uint32_t k[8];
  for (int i = 0; i < 8; ++i) k[i] = load_le32(key + 4 * i);
  uint32_t n1 = load_le32(block), n2 = load_le32(block + 4);
  // The exact reverse of the enciphering order: once forwards, then three times backwards.
  for (int i = 0; i < 8; ++i) CRY_GOST_CRYPTO_STEP(n1, n2, k[i]);
  for (int r = 0; r < 3; ++r)
    for (int i = 7; i >= 0; --i) CRY_GOST_CRYPTO_STEP(n1, n2, k[i]);
  store_le32(block, n2);
  store_le32(block + 4, n1);
}

static uint8_t rotl1(uint8_t v) { return uint8_t((v << 1) | (v >> 7)); }
static uint8_t rotr1(uint8_t v) { return uint8_t((v >> 1) | (v << 7)); }

// A result beyond the 16-bit length (data of more than 65,527 bytes) cannot be represented;
// such data is refused with 0 and the buffer left untouched.
uint16_t EncryptGOST(uint8_t* buf, uint16_t n, const uint8_t key[32]) {
  // Chooses 1 to 8 leading bytes so that padding, data and one trailer byte fill whole blocks: n =
  // 5 gives p = 2 and t = 8; n = 7 gives p = 8 and t = 16.
  const uint32_t p = 8 - ((uint32_t(n) + 1) % 8);
  const uint32_t t = uint32_t(n) + p + 1;
  if (t > 0xFFFF) return 0;
  // Copies from the end because source and target overlap.
  for (uint32_t i = n; i-- > 0;) buf[i + p] = buf[i];
  random_bytes(buf, p);
  // The trailer holds the padding length in its low nibble; the high nibble, read back as flags,
  // stays 0.
  buf[p + n] = uint8_t(p);
  // Each byte takes in the one before it, already mixed, so the random padding influences
  // everything after it, although the blocks are then enciphered independently.
  for (uint32_t i = 1; i < t; ++i) buf[i] = rotl1(uint8_t(buf[i - 1] ^ buf[i]));
  for (uint32_t b = 0; b < t; b += 8) CRY_GOST_ENCRYPT_BLOCK(buf + b, key);
  return uint16_t(t);
}

// Only whole blocks can be deciphered; an empty or ragged buffer is refused before touching it.
uint8_t* CRY_256_ENCRYPTO(uint8_t* buf, uint16_t t, const uint8_t key[32], uint16_t& len,
                          uint8_t& flags) {
  if (t == 0 || t % 8 != 0) return nullptr;
  for (uint32_t b = t; b >= 8; b -= 8) CRY_GOST_DECRYPT_BLOCK(buf + b - 8, key);
  // Runs backwards because each byte needs its predecessor still in mixed form.
  for (uint32_t i = t - 1u; i >= 1; --i) buf[i] = uint8_t(rotr1(buf[i]) ^ buf[i - 1]);
  const uint8_t q = buf[t - 1];
  const uint8_t p = q & 0x0F;
  if (p > 8) return nullptr;
  // Counts the trailer but not the padding: t = 8 and p = 2 give 6, five data bytes and the
  // trailer.
  len = uint16_t(t - p);
  flags = uint8_t(q >> 4);
  return buf + p;
}

// Works in buf itself, which is altered even when the check fails; a caller that needs the input
// must pass a copy.
uint16_t DecryptGOST(uint8_t* buf, uint16_t t, const uint8_t key[32], std::vector<uint8_t>& out) {
  uint16_t len = 0;
  uint8_t flags = 0;
  const uint8_t* data = CRY_256_ENCRYPTO(buf, t, key, len, flags);
  if (!data) return 0;
  // Without the trailer, m covers the payload and its two CRC bytes, so at least one payload byte
  // is required. The returned m is two more than out.size().
  const int32_t m = int32_t(len) - 1;
  if (m <= 2) return 0;
  const uint16_t crc = CryptoKey::CRC16(data, m - 2);
  if (data[m - 2] != uint8_t(crc & 0xFF) || data[m - 1] != uint8_t(crc >> 8)) return 0;
  out.assign(data, data + (m - 2));
  return uint16_t(m);
}

uint16_t CryptoKey::CRC16(const uint8_t* bytes, int32_t count) {
  uint16_t crc = 0xFFFF;
  for (int32_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int b = 0; b < 8; ++b)
      crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
  }
  // The swap means that the low byte, which DecryptGOST expects first, is the high byte of the
  // running CRC.
  return uint16_t((crc << 8) | (crc >> 8));
}

void random_bytes(uint8_t* out, size_t n) {
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted, so it is repeated; another
  // error leaves the loop, and the device node fills in from where it stopped.
  while (got < n) {
    const ssize_t r = getrandom(out + got, n - got, 0);
    if (r > 0) {
      got += size_t(r);
    } else if (r < 0 && errno != EINTR) {
      break;
    }
  }
  if (got == n) return;
  // Kernels without getrandom: the device node gives the same pool.
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  while (fd >= 0 && got < n) {
    const ssize_t r = read(fd, out + got, n - got);
    if (r > 0) {
      got += size_t(r);
    } else if (r == 0 || errno != EINTR) {
      break;
    }
  }
  if (fd >= 0) close(fd);
}

}  // namespace quorvane
