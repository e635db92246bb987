// Block cipher known answers, the system's wrapping with CRC16, and the .cry package helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/CryptoKey.h"
#include "crypto/cry_package.h"

using namespace quorvane;

namespace {

// Reads two digits per byte and stops at the end of the string; a single digit left over is
// dropped.
std::vector<uint8_t> hex(const char* h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; h[i] && h[i + 1]; i += 2)
    out.push_back(uint8_t(std::stoi(std::string(h + i, 2), nullptr, 16)));
  return out;
}

struct Kat {
  const char *key, *plain, *cipher;
};

// Both directions work in place on the same block, so the decryption starts from the cipher's own
// output. The key length is asserted first because the cipher is handed a bare pointer.
void check_kat(const Kat& k) {
  const auto key = hex(k.key), plain = hex(k.plain), cipher = hex(k.cipher);
  ASSERT_EQ(key.size(), 32u);
  uint8_t block[8];
  std::memcpy(block, plain.data(), 8);
  CRY_GOST_ENCRYPT_BLOCK(block, key.data());
  EXPECT_EQ(std::vector<uint8_t>(block, block + 8), cipher) << k.key;
  CRY_GOST_DECRYPT_BLOCK(block, key.data());
  EXPECT_EQ(std::vector<uint8_t>(block, block + 8), plain) << k.key;
}

const char kLibKey[] = "8182838485868788898a8b8c8d8e8f80d1d2d3d4d5d6d7d8d9dadbdcdddedfd0";

// Data followed by its CRC16, high byte first: the layout the panel and the packages use.
std::vector<uint8_t> with_crc(const std::string& data) {
  std::vector<uint8_t> v(data.begin(), data.end());
  const uint16_t crc = CryptoKey::CRC16(v.data(), int32_t(v.size()));
  // CRC16 returns its two bytes swapped, so taking the low byte first puts the high byte of the
  // usual value in front: for "123456789" it returns 0x374B and 4B 37 is appended.
  v.push_back(uint8_t(crc & 0xFF));
  v.push_back(uint8_t(crc >> 8));
  return v;
}

// The wrapping adds at most 9 bytes, as when 7 grow to 16, so the buffer gets that much room and
// is then cut to the length EncryptGOST returns.
std::vector<uint8_t> encrypt(std::vector<uint8_t> data, const uint8_t* key) {
  const size_t n = data.size();
  data.resize(n + 9);
  const uint16_t t = EncryptGOST(data.data(), uint16_t(n), key);
  data.resize(t);
  return data;
}

uint8_t kKeyA[32], kKeyB[32];
// The constructor of key_init fills both keys before the tests run; they differ in every byte, by
// one.
struct KeyInit {
  KeyInit() {
    for (int i = 0; i < 32; ++i) {
      kKeyA[i] = uint8_t(i * 7 + 1);
      kKeyB[i] = uint8_t(i * 7 + 2);
    }
  }
} key_init;

}  // namespace

#if defined(QUORVANE_GOST_TABLE_CRYPTOPRO_A)
// The same key and plaintext encrypt differently under each substitution table, so only the
// answers for the table chosen at build time are compiled.
TEST(GostBlock, KnownAnswersCryptoProA) {
  check_kat({kLibKey, "0102030405060708", "668184aedc48c917"});
}
#elif defined(QUORVANE_GOST_TABLE_TEST_R3411)
TEST(GostBlock, KnownAnswersTestR3411) {
  check_kat({kLibKey, "0102030405060708", "ced52a7ff7f260d5"});
  check_kat({"be5ec2006cff9dcf52354959f1ff0cbfe95061b5a648c10387069c25997c0672", "0df82802b741a292",
             "07f9027df7f7df89"});
}
#else
TEST(GostBlock, KnownAnswersParamZ) {
  check_kat({"ccddeeff8899aabb4455667700112233f3f2f1f0f7f6f5f4fbfaf9f8fffefdfc", "1032547698badcfe",
             "3dcad8c2e501e94e"});
  check_kat({kLibKey, "0102030405060708", "ce5a5ed7e0577a5f"});
}
#endif

TEST(Crc16, ModbusCheckValueReturnedSwapped) {
  const char* s = "123456789";
  // The published Modbus check value is 0x4B37; the function returns it with its bytes exchanged.
  // With no data the start value 0xFFFF comes back, so the null pointer is not read.
  EXPECT_EQ(CryptoKey::CRC16(reinterpret_cast<const uint8_t*>(s), 9), 0x374B);
  EXPECT_EQ(CryptoKey::CRC16(nullptr, 0), 0xFFFF);
}

// The result is n + 2 rounded up to a multiple of 8: 6 still fits in one block, while 7 makes 9
// and needs two.
TEST(GostWrap, EncryptedLengthIsPaddedToBlocks) {
  const struct { uint16_t n, t; } cases[] = {{10, 16}, {6, 8}, {7, 16}, {0, 8}, {14, 16}, {15, 24}};
  for (const auto& c : cases) {
    std::vector<uint8_t> buf(c.n + 9, 0x55);
    EXPECT_EQ(EncryptGOST(buf.data(), c.n, kKeyA), c.t) << c.n;
  }
}

TEST(GostWrap, RoundTripReturnsTheData) {
  // The return value counts the two CRC bytes, but out receives the data without them. The last
  // string is given its length so that the zero byte inside it is kept.
  for (const std::string& data : {std::string("x"), std::string("abcdefgh"), std::string(300, 'q'),
                                  std::string("a\0b\x7f\xff", 5)}) {
    auto enc = encrypt(with_crc(data), kKeyA);
    std::vector<uint8_t> out;
    const uint16_t m = DecryptGOST(enc.data(), uint16_t(enc.size()), kKeyA, out);
    EXPECT_EQ(m, data.size() + 2);
    EXPECT_EQ(std::string(out.begin(), out.end()), data);
  }
}

// The 11 input bytes are equal in both calls and grow to 16, so the results can differ only
// through what the wrapping adds.
TEST(GostWrap, RandomPaddingMakesEachEncryptionDifferent) {
  const auto a = encrypt(with_crc("same text"), kKeyA), b = encrypt(with_crc("same text"), kKeyA);
  EXPECT_NE(a, b);
}

TEST(GostWrap, DamageWrongKeyOrBadCrcFailsAndKeepsOutput) {
  const auto good = encrypt(with_crc("configuration text"), kKeyA);
  const std::vector<uint8_t> keep{1, 2, 3};

  // The 20 bytes with CRC encrypt to 24, so one bit is flipped in the first, the middle and the
  // last block, each time in a fresh copy.
  for (size_t i : {size_t(0), good.size() / 2, good.size() - 1}) {
    auto bad = good;
    bad[i] ^= 0x01;
    std::vector<uint8_t> out = keep;
    EXPECT_EQ(DecryptGOST(bad.data(), uint16_t(bad.size()), kKeyA, out), 0) << i;
    EXPECT_EQ(out, keep);
  }
  auto other = good;
  std::vector<uint8_t> out = keep;
  EXPECT_EQ(DecryptGOST(other.data(), uint16_t(other.size()), kKeyB, out), 0);
  EXPECT_EQ(out, keep);

  // Right key, but the data do not end with their CRC.
  std::string plain = "no crc here";
  auto nocrc = encrypt(std::vector<uint8_t>(plain.begin(), plain.end()), kKeyA);
  EXPECT_EQ(DecryptGOST(nocrc.data(), uint16_t(nocrc.size()), kKeyA, out), 0);
}

// Builds the enciphered form of a raw deciphered buffer, so the trailer can be chosen freely.
static std::vector<uint8_t> encipher_raw(std::vector<uint8_t> plain, const uint8_t* key) {
  // Each byte is XORed with the already changed byte before it and rotated left by one, so the
  // loop must run forwards; byte 0 stays as it is. After zeros, a last byte of 0xA1 becomes 0x43.
  for (size_t i = 1; i < plain.size(); ++i) {
    const uint8_t v = plain[i - 1] ^ plain[i];
    plain[i] = uint8_t((v << 1) | (v >> 7));
  }
  // The size must be a multiple of 8, or the last call would run past the end of the buffer.
  for (size_t b = 0; b < plain.size(); b += 8) CRY_GOST_ENCRYPT_BLOCK(plain.data() + b, key);
  return plain;
}

TEST(GostWrap, TrailerAndLengthLimits) {
  std::vector<uint8_t> out;
  // Padding count 9 in the trailer: refused before any CRC is looked at.
  std::vector<uint8_t> plain(16, 0);
  plain[15] = 0x09;
  auto enc = encipher_raw(plain, kKeyA);
  EXPECT_EQ(DecryptGOST(enc.data(), 16, kKeyA, out), 0);

  // The trailer's high bits are reported by the low-level routine.
  plain[15] = 0xA1;
  // encipher_raw works on its own copy, so plain is still in raw form and only its last byte had
  // to change.
  enc = encipher_raw(plain, kKeyA);
  uint16_t len = 0;
  uint8_t flags = 0;
  // The low half of 0xA1 is 1, which leaves 16 - 1 = 15 bytes, and the high half comes back as the
  // flags 0x0A.
  EXPECT_NE(CRY_256_ENCRYPTO(enc.data(), 16, kKeyA, len, flags), nullptr);
  EXPECT_EQ(len, 15);
  EXPECT_EQ(flags, 0x0A);

  // Only two bytes left after padding and trailer: too short to hold a CRC and data.
  plain.assign(8, 0);
  plain[7] = 0x05;
  enc = encipher_raw(plain, kKeyA);
  EXPECT_EQ(DecryptGOST(enc.data(), 8, kKeyA, out), 0);

  // Empty and ragged buffers are refused.
  uint8_t small[12] = {};
  EXPECT_EQ(DecryptGOST(small, 0, kKeyA, out), 0);
  EXPECT_EQ(DecryptGOST(small, 12, kKeyA, out), 0);
}

// The header is the first line, its line end and 22 more bytes: 10 + 2 + 22 = 34. One byte fewer,
// or no line end at all, gives 0; the three line-end characters of the fourth case all count,
// which makes 35.
TEST(CryPackage, HeaderLength) {
  auto pkg = [](const std::string& first, const std::string& eol, size_t rest) {
    std::string s = first + eol + std::string(rest, 'x');
    return std::vector<uint8_t>(s.begin(), s.end());
  };
  EXPECT_EQ(get_cry_header_len(pkg("0123456789", "\r\n", 30)), 34u);
  EXPECT_EQ(get_cry_header_len(pkg("0123456789", "\r\n", 22)), 34u);
  EXPECT_EQ(get_cry_header_len(pkg("0123456789", "\r\n", 21)), 0u);
  EXPECT_EQ(get_cry_header_len(pkg("0123456789", "\n\r\n", 30)), 35u);
  EXPECT_EQ(get_cry_header_len(pkg(std::string(40, 'a'), "", 0)), 0u);
  EXPECT_EQ(get_cry_header_len({}), 0u);
}

TEST(CryPackage, DecryptWithRepeatedPasswordKey) {
  const std::string text = "[MAIN]\r\nname=\xCF\xF0\xE8\r\n";
  const std::string password = "abc";
  uint8_t key[32];
  // The password is repeated until 32 bytes are filled, so "abc" gives abcabc and so on, and the
  // key ends in "ab".
  for (size_t i = 0; i < 32; ++i) key[i] = uint8_t(password[i % 3]);  // no separators
  const auto body = encrypt(with_crc(text), key);

  std::string out = "unchanged";
  EXPECT_FALSE(decrypt_cry(body, "", out));
  EXPECT_FALSE(decrypt_cry({}, password, out));
  EXPECT_FALSE(decrypt_cry(body, "abd", out));
  // 65536 is a multiple of 8 but one more than a 16-bit length can hold; converted to uint16_t it
  // would turn into 0.
  EXPECT_FALSE(decrypt_cry(std::vector<uint8_t>(65536, 0), password, out));
  EXPECT_EQ(out, "unchanged");
  ASSERT_TRUE(decrypt_cry(body, password, out));
  EXPECT_EQ(out, text);

  // A password of 32 bytes or more: its first 32 bytes are the key.
  const std::string longpw(40, 'k');
  uint8_t key2[32];
  std::memset(key2, 'k', 32);
  const auto body2 = encrypt(with_crc("x=1"), key2);
  ASSERT_TRUE(decrypt_cry(body2, longpw, out));
  EXPECT_EQ(out, "x=1");
}

// Both buffers start as zeros, so a call that wrote nothing would leave them equal and fail here.
TEST(RandomBytes, FillsTheBuffer) {
  uint8_t a[64] = {}, b[64] = {};
  random_bytes(a, sizeof(a));
  random_bytes(b, sizeof(b));
  EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);
}
