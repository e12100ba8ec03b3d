/*
 * Checks the checksum list reader with two tables, one of texts that must parse to a given map and
 * one of texts that must fail with a given message, then checks lookup and matching on a small
 * parsed list. Messages are compared in full, so a change of wording in the parser has to be
 * repeated here.
 */
#include "platform/trust/sha256_sums.h"

#include <string>

#include <gtest/gtest.h>

namespace kelvo::platform {
namespace {

// Two different well-formed sums, the SHA-256 of "abc" and of empty input. The parser hashes
// nothing, so the file names they are paired with below are arbitrary.
const std::string A = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string B = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(Sha256SumsTest, ReadsWhatSha256sumWrites) {
  // Each row is a whole list and the full map expected from it, so an extra entry fails as well as
  // a missing one.
  struct Case {
    std::string Text;
    Sha256Sums Sums;
  } cases[] = {
      {"", {}},
      {A + "  preinst\n", {{"preinst", A}}},
      {A + " *kelvo_1.0_arm64.deb\n", {{"kelvo_1.0_arm64.deb", A}}},  // binary mode mark is no part of the name
      {A + "  preinst", {{"preinst", A}}},                            // the last line needs no line end
      {A + "  a\r\n" + B + " *b\r\n", {{"a", A}, {"b", B}}},
      {"\n  \n" + A + "  a\n\t\n\n" + B + "  b\n\n", {{"a", A}, {"b", B}}},
      {"# made by sha256sum\n" + A + "  a\n", {{"a", A}}},
      {A + "  name with  spaces \n", {{"name with  spaces ", A}}},
      {A + "   lead\n", {{" lead", A}}},  // a name may start with a space
      {A + " **star\n", {{"*star", A}}},  // or with a star after the mark
      {Upper(A) + "  a\n", {{"a", A}}},
      // Escaped names, byte for byte as sha256sum 9.1 writes them.
      {"\\" + A + " *a\\\\b\n", {{"a\\b", A}}},
      {"\\" + A + "  n\\nl\n", {{"n\nl", A}}},
      {"\\" + A + "  c\\rr\n", {{"c\rr", A}}},
      {A + "  a\\b\n", {{"a\\b", A}}},  // an unescaped line keeps its backslash
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    auto sums = ParseSha256Sums(c.Text);
    // Stops the test before the dereference below would touch a failed result.
    ASSERT_TRUE(sums) << sums.error().Text();
    EXPECT_EQ(*sums, c.Sums);
  }
}

TEST(Sha256SumsTest, RefusesMalformedLinesNamingTheLine) {
  // Digest errors are found before separator errors, so 63 or 65 digits get this message, while a
  // line of 64 digits and nothing more gets the separator one.
  const std::string kDigest =
      "контрольная сумма должна состоять ровно из 64 шестнадцатеричных цифр, за которыми идёт пробел";
  const std::string kSeparator = "после контрольной суммы должны идти пробел, затем пробел или «*», затем имя файла";
  struct Case {
    std::string Text;
    std::string Error;
  } cases[] = {
      {A.substr(1) + "  a\n", "строка 1: " + kDigest},
      {A + "0  a\n", "строка 1: " + kDigest},
      {"\n" + A.substr(0, 63) + "g  a\n", "строка 2: " + kDigest},
      {A + "  a\n" + A + "\tb\n", "строка 2: " + kDigest},
      {A + "  a\n\n" + A + "\n", "строка 3: " + kSeparator},
      {A + " a\n", "строка 1: " + kSeparator},
      {A + " -a\n", "строка 1: " + kSeparator},
      {" " + A + "  a\n", "строка 1: " + kDigest},
      {"SHA256 (a) = " + A + "\n", "строка 1: " + kDigest},  // the BSD form is not what we publish
      {A + "  \n", "строка 1: нет имени файла"},
      {A + " *\r\n", "строка 1: нет имени файла"},
      {"\\" + A + "  a\\tb\n",
       "строка 1: в имени файла \"a\\\\tb\" неизвестная экранированная последовательность; допустимы только \\\\, "
       "\\n и \\r"},
      {"\\" + A + "  ab\\\n",
       "строка 1: в имени файла \"ab\\\\\" неизвестная экранированная последовательность; допустимы только \\\\, "
       "\\n и \\r"},
      {A + std::string("  a\0b\n", 6), "строка 1: имя файла \"a\\x00b\" содержит нулевой байт"},
      {A + "  a\n" + B + "  b\n" + B + "  a\n", "строка 3: файл \"a\" уже указан в строке 1"},
      {A + "  a\n" + A + " *a\n", "строка 2: файл \"a\" уже указан в строке 1"},  // even with the same sum
      {"\\" + A + "  n\\nl\n" + B + "  x\n" + A + "  n\\nl\n" + "\\" + B + "  n\\nl\n",
       "строка 4: файл \"n\\nl\" уже указан в строке 1"},  // duplicates are found by the unescaped name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    auto sums = ParseSha256Sums(c.Text);
    ASSERT_FALSE(sums);
    EXPECT_EQ(sums.error().Text(), c.Error);
  }
}

TEST(Sha256SumsTest, LookupAndMatchNameTheFile) {
  auto sums = ParseSha256Sums(A + "  preinst\n" + B + " *kelvo tool\n");
  ASSERT_TRUE(sums) << sums.error().Text();

  auto found = LookupSha256(*sums, "kelvo tool", "SHA256SUMS");
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_EQ(*found, B);
  EXPECT_TRUE(MatchSha256(*sums, "preinst", A, "SHA256SUMS"));

  // Used for both calls below: MatchSha256 must hand on the error of LookupSha256 unchanged.
  const std::string missing = "файла \"postinst\" нет в списке контрольных сумм SHA256SUMS";
  auto absent = LookupSha256(*sums, "postinst", "SHA256SUMS");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().Text(), missing);
  auto unmatched = MatchSha256(*sums, "postinst", A, "SHA256SUMS");
  ASSERT_FALSE(unmatched);
  EXPECT_EQ(unmatched.error().Text(), missing);

  // B is in the list too, but under "kelvo tool"; the sum must belong to the name asked for.
  auto wrong = MatchSha256(*sums, "preinst", B, "SHA256SUMS");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(),
            "контрольная сумма SHA-256 файла \"preinst\" не совпадает со списком SHA256SUMS: "
            "ожидалась " +
                A + ", получена " + B);
}

}  // namespace
}  // namespace kelvo::platform
