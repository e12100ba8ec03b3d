#include "platform/trust/background_sha256.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace kelvo::platform {
namespace {

// Feeds `total` bytes of 'a' in pieces of 1, 2, …, up to the buffer's size,
// so that buffers are reused many times while earlier ones are being hashed.
std::string DigestOfAs(std::size_t total, std::size_t pieceSize, std::size_t pieces) {
  BackgroundSha256 h(pieceSize, pieces);
  std::size_t left = total;
  for (std::size_t n = 1; left > 0; n = n % pieceSize + 1) {
    auto buffer = h.Buffer();
    EXPECT_EQ(buffer.size(), pieceSize);
    const std::size_t take = std::min(n, left);
    std::memset(buffer.data(), 'a', take);
    h.Hash(take);
    left -= take;
  }
  auto digest = h.HexDigest();
  EXPECT_TRUE(digest.has_value()) << digest.error().Text();
  return digest.value_or("");
}

TEST(BackgroundSha256Test, GivesTheDigestOfEveryPieceInOrder) {
  // Known answers from FIPS 180-2.
  const std::string million = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
  EXPECT_EQ(DigestOfAs(1'000'000, 997, 4), million);
  EXPECT_EQ(DigestOfAs(1'000'000, 64, 1), million);
  EXPECT_EQ(DigestOfAs(1'000'000, 4096, 2), million);
  EXPECT_EQ(DigestOfAs(0, 128, 4), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// A file's first part hashed earlier and the rest streamed: the digest of the whole.
TEST(BackgroundSha256Test, GoesOnFromADigestStartedEarlier) {
  Sha256 start;
  start.Update(std::string(400'000, 'a'));
  BackgroundSha256 h(1000, 3, std::move(start));
  for (int i = 0; i < 600; ++i) {
    auto buffer = h.Buffer();
    std::memset(buffer.data(), 'a', 1000);
    h.Hash(1000);
  }
  auto digest = h.HexDigest();
  ASSERT_TRUE(digest) << digest.error().Text();
  EXPECT_EQ(*digest, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(BackgroundSha256Test, DigestCanBeAskedMidwayAndAnUnfinishedStreamIsLeftCleanly) {
  BackgroundSha256 h(16, 2);
  std::memcpy(h.Buffer().data(), "ab", 2);
  h.Hash(2);
  EXPECT_EQ(h.HexDigest().value_or(""), "fb8e20fc2e4c3f248c60c39bd652f3c1347298bb977b8b4d5903b85055620603");
  std::memcpy(h.Buffer().data(), "c", 1);
  h.Hash(1);
  EXPECT_EQ(h.HexDigest().value_or(""), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A download that fails midway drops the object with pieces still queued.
  BackgroundSha256 dropped(1 << 20, 4);
  for (int i = 0; i < 3; ++i) {
    std::memset(dropped.Buffer().data(), 'x', 1 << 20);
    dropped.Hash(1 << 20);
  }
}

}  // namespace
}  // namespace kelvo::platform
