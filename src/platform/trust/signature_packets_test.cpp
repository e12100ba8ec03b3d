/*
 * Feeds CheckSignaturePackets hand-made bytes, so no key and no gpg run is needed. Packet and the
 * two constants give the building blocks: the first test joins or damages them, the second covers
 * the longer length forms, the third wraps them in armour. What is accepted must come back as the
 * exact binary packets, and what is refused must give its exact Russian phrase, so a change of
 * wording fails here too.
 */
#include "platform/trust/signature_packets.h"

#include <string>

#include <gtest/gtest.h>

namespace kelvo::platform {
namespace {

// A new-format packet of `tag` with a one-octet length.
std::string Packet(int tag, const std::string& body) {
  // 0xC0 marks the new format and the low six bits hold the tag, so tag 2 gives 0xC2 and tag 8
  // gives 0xC8. Keep `body` under 192 bytes: from 192 on, the first length octet announces a
  // longer form.
  return std::string(1, static_cast<char>(0xC0 | tag)) + static_cast<char>(body.size()) + body;
}
const std::string kSig = Packet(2, "\x04\x00\x16\x08 a signature body");
// The same packet in the old format with a two-octet length.
const std::string kOldSig = std::string("\x89\x00\x05", 3) + "12345";

// Four and five packets stand on either side of kMaxSignaturePackets. Both "x" and "<" have the
// top bit clear, which no packet header has. 0xE1 is a partial length, and 0x8B is an old-format
// tag 2 whose low bits, 11, mean an indeterminate length.
TEST(SignaturePacketsTest, OneToFourSignaturePacketsAndNothingElse) {
  struct Case {
    std::string Name, Served, Error;  // empty error: accepted as is
  } cases[] = {
      {"one", kSig, ""},
      {"old format", kOldSig, ""},
      {"four", kSig + kOldSig + kSig + kSig, ""},
      {"five", kSig + kSig + kSig + kSig + kSig, "больше 4 подписей"},
      {"empty", "", "в нём нет ни одной подписи"},
      {"compressed", Packet(8, std::string("\0", 1) + kSig), "пакет «сжатые данные» там, где допустимы только подписи"},
      {"literal after a signature", kSig + Packet(11, "b\0data"), "пакет «данные» там, где допустимы только подписи"},
      {"public key", Packet(6, "key"), "пакет «открытый ключ» там, где допустимы только подписи"},
      {"trailing byte", kSig + "x", "байт " + std::to_string(kSig.size()) + " не начинает пакет OpenPGP"},
      {"html", "<html>404</html>", "байт 0 не начинает пакет OpenPGP"},
      {"cut short", kSig.substr(0, kSig.size() - 1), "пакет длиннее файла"},
      {"header cut", "\xC2", "пакет обрывается в заголовке"},
      {"partial length", "\xC2\xE1" + std::string(2, 'x'), "пакет частичной длины"},
      {"indeterminate length", "\x8B" + std::string(5, 'x'), "пакет неопределённой длины"},
      {"too large", std::string(kMaxSignatureFile + 1, '\x88'), "16385 байт, а подпись не бывает больше 16384 байт"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto checked = CheckSignaturePackets(c.Served);
    if (c.Error.empty()) {
      ASSERT_TRUE(checked) << checked.error().Text();
      // Binary input must come back byte for byte: an old-format header is not rewritten as a new
      // one.
      EXPECT_EQ(*checked, c.Served);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().Text(), c.Error);
    }
  }
}

TEST(SignaturePacketsTest, LongLengthsAreRead) {
  const std::string body(300, 'b');  // two-octet new-format length
  std::string two = "\xC2";
  // For 300, 300 - 192 = 108: the high part is 0, so the octets are 192 and 108, read back as 0 *
  // 256 + 108 + 192 = 300.
  two += static_cast<char>(192 + ((300 - 192) >> 8));
  two += static_cast<char>((300 - 192) & 0xFF);
  two += body;
  // 0xFF announces four big-endian octets, here 0x0000012C = 300. The explicit size 6 is needed,
  // as the string would otherwise end at the first zero byte.
  const std::string five = std::string("\xC2\xFF\x00\x00\x01\x2C", 6) + body;  // five-octet length
  const auto accepted = [](const std::string& served) {
    auto checked = CheckSignaturePackets(served);
    // A failed ASSERT leaves only this lambda, so the other length form is still tried.
    ASSERT_TRUE(checked) << checked.error().Text();
    EXPECT_EQ(*checked, served);
  };
  accepted(two);
  accepted(five);
}

TEST(SignaturePacketsTest, ArmourIsDecodedToItsPackets) {
  // kSig + kOldSig in base64, as gpg --armor writes it: headers, a blank
  // line, the body, the checksum line.
  const std::string both = kSig + kOldSig;
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  // Three bytes make 24 bits, cut into four 6-bit characters. Bytes lacking at the end count as
  // zero: two left over give three characters and one "=", one gives two and "==".
  for (std::size_t i = 0; i < both.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(both[i]) << 16;
    // Without the cast, a byte such as 0x89 would be negative where char is signed, and its sign
    // bits would overwrite the byte already in `n`.
    if (i + 1 < both.size()) n |= static_cast<unsigned char>(both[i + 1]) << 8;
    if (i + 2 < both.size()) n |= static_cast<unsigned char>(both[i + 2]);
    b64 += kAlphabet[(n >> 18) & 63];
    b64 += kAlphabet[(n >> 12) & 63];
    b64 += i + 1 < both.size() ? kAlphabet[(n >> 6) & 63] : '=';
    b64 += i + 2 < both.size() ? kAlphabet[n & 63] : '=';
  }
  // The body is broken after 8 characters, so the decoder has to join lines. "=abcd" is fixed
  // text, not worked out from `both`.
  const std::string armoured = "-----BEGIN PGP SIGNATURE-----\r\nComment: test\r\n\r\n" + b64.substr(0, 8) + "\r\n" +
                               b64.substr(8) + "\r\n=abcd\r\n-----END PGP SIGNATURE-----\r\n";
  auto checked = CheckSignaturePackets(armoured);
  ASSERT_TRUE(checked) << checked.error().Text();
  EXPECT_EQ(*checked, both);

  // Each case spoils one place: the label, the closing line, a character outside the alphabet, or
  // text after the end.
  const struct {
    std::string Served, Error;
  } broken[] = {
      {"-----BEGIN PGP MESSAGE-----\n\n" + b64 + "\n-----END PGP MESSAGE-----\n",
       "ожидалась строка -----BEGIN PGP SIGNATURE-----"},
      {"-----BEGIN PGP SIGNATURE-----\n\n" + b64 + "\n", "нет строки -----END PGP SIGNATURE-----"},
      {"-----BEGIN PGP SIGNATURE-----\n\n" + b64 + "!\n-----END PGP SIGNATURE-----\n", "испорченный base64 в броне"},
      {"-----BEGIN PGP SIGNATURE-----\n\n" + b64 + "\n-----END PGP SIGNATURE-----\nmore", "данные после брони"},
  };
  for (const auto& b : broken) {
    SCOPED_TRACE(b.Served);
    auto refused = CheckSignaturePackets(b.Served);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Text(), b.Error);
  }
}

}  // namespace
}  // namespace kelvo::platform
