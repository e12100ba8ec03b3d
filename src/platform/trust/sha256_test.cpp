#include "platform/trust/sha256.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace kelvo::platform {
namespace {

std::string DigestOf(const Sha256& h) {
  auto digest = h.HexDigest();
  EXPECT_TRUE(digest.has_value()) << digest.error().Text();
  return digest.value_or("");
}

// Known answers from FIPS 180-2.
TEST(Sha256Test, KnownAnswers) {
  Sha256 empty;
  EXPECT_EQ(DigestOf(empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  Sha256 abc;
  abc.Update("abc");
  EXPECT_EQ(DigestOf(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // A million 'a' in uneven pieces that straddle the 64-byte block edges.
  Sha256 million;
  const std::string piece(997, 'a');
  size_t left = 1'000'000;
  for (size_t n = 1; left > 0; n = n % 997 + 1) {
    const size_t take = std::min(n, left);
    million.Update(std::string_view(piece).substr(0, take));
    left -= take;
  }
  EXPECT_EQ(DigestOf(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256Test, DigestCanBeAskedMidwayAndAfterAMove) {
  Sha256 h;
  h.Update("ab");
  EXPECT_EQ(DigestOf(h), "fb8e20fc2e4c3f248c60c39bd652f3c1347298bb977b8b4d5903b85055620603");
  h.Update("c");
  Sha256 moved = std::move(h);
  EXPECT_EQ(DigestOf(moved), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A byte string with NULs is hashed whole, not cut at the first NUL.
  Sha256 nul;
  nul.Update(std::string_view("\0", 1));
  EXPECT_EQ(DigestOf(nul), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
}

}  // namespace
}  // namespace kelvo::platform
