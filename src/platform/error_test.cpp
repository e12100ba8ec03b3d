/*
 * Checks that errors compare by shared state rather than text, that the identity survives
 * KELVO_TRY, and how SysError words a failure.
 */
#include "platform/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace kelvo::platform {
namespace {

TEST(ErrorTest, ComparesByIdentityNotText) {
  const Error a = Error::New("x");
  const Error copy = a;
  EXPECT_EQ(a, copy);
  EXPECT_NE(a, Error::New("x"));
  EXPECT_EQ(copy.Text(), "x");
}

TEST(ErrorTest, TryPassesTheSameErrorUp) {
  const Error named = Error::New("named");
  auto inner = [&]() -> Status { return Fail(named); };
  auto outer = [&]() -> Result<int> {
    // The result types differ here, so only the error is rewrapped, still sharing its state with
    // `named`.
    KELVO_TRY(inner());
    return 1;
  };
  auto r = outer();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), named);
}

TEST(ErrorTest, SysErrorReadsOpPathReason) {
  EXPECT_EQ(SysError("open", "/x/y", ENOENT).Text(), "open /x/y: No such file or directory");
}

}  // namespace
}  // namespace kelvo::platform
