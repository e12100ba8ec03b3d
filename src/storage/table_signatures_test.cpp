/*
 * Pins down the text form of the signature-time record and its life on disk. One test holds
 * formatting and parsing to the same literal text, then feeds the parser malformed lines. The
 * other takes one path from absent through saved to damaged, each step relying on what the step
 * before left there. Error texts are compared whole, so rewording one in the parser means changing
 * it here.
 */
#include "storage/table_signatures.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kelvo::storage {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

// Both accepted lengths are covered: 40 digits here and 63 + 1 = 64 in kB, whose leading 0 sorts
// it before kA.
const std::string kA(40, 'A');
const std::string kB = std::string(63, '0') + "F";

TEST(TableSignaturesTest, OneSortedLinePerKey) {
  const TableSignatureTimes times{{kB, sys_seconds(seconds(7))}, {kA, sys_seconds(seconds(1797393051))}};
  const std::string text = kB + " 7\n" + kA + " 1797393051\n";
  EXPECT_EQ(FormatTableSignatures(times), text);
  auto parsed = ParseTableSignatures(text);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  EXPECT_EQ(*parsed, times);
  EXPECT_EQ(ParseTableSignatures("")->size(), 0u);

  const struct {
    std::string Text, Error;
  } refused[] = {
      {kA + " 1", "строка 1: нет конца строки"},
      {kA + " 1\n" + kA + " 2\n", "строка 2: ключ " + kA + " указан дважды"},
      {std::string(40, 'a') + " 1\n", "строка 1: ожидались отпечаток ключа и число секунд"},
      {kA + "\n", "строка 1: ожидались отпечаток ключа и число секунд"},
      {kA + " -1\n", "строка 1: ожидались отпечаток ключа и число секунд"},
      {kA + " +1\n", "строка 1: ожидались отпечаток ключа и число секунд"},
      {kA + "  1\n", "строка 1: ожидались отпечаток ключа и число секунд"},
      {kA + " 1 \n", "строка 1: ожидались отпечаток ключа и число секунд"},
      {std::string(39, 'A') + " 1\n", "строка 1: ожидались отпечаток ключа и число секунд"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.Text);
    auto bad = ParseTableSignatures(r.Text);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Text(), r.Error);
  }
}

TEST(TableSignaturesTest, SavedWithItsDirectoryAndLoadedBack) {
  kelvo::testing::TempDir dir;
  const std::string path = dir.Sub("kelvo-os-update/table-signatures");
  auto absent = LoadTableSignatures(path);
  ASSERT_TRUE(absent) << absent.error().Text();
  EXPECT_TRUE(absent->empty());

  const TableSignatureTimes times{{kA, sys_seconds(seconds(5))}};
  ASSERT_TRUE(SaveTableSignatures(path, times));
  EXPECT_EQ(*LoadTableSignatures(path), times);
  struct stat st {};
  ASSERT_EQ(::stat(dir.Sub("kelvo-os-update").c_str(), &st), 0);
  // The mask 07777 keeps the set-id and sticky bits in the comparison, so a stray one fails too.
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // This text lacks both a line feed and the two fields; the missing line feed is what gets
  // reported.
  kelvo::testing::WriteFile(path, "damaged");
  auto damaged = LoadTableSignatures(path);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().Text(), path + ": строка 1: нет конца строки");
  // A parent that is a file cannot hold the record.
  EXPECT_FALSE(SaveTableSignatures(path + "/x", times));
}

}  // namespace
}  // namespace kelvo::storage
