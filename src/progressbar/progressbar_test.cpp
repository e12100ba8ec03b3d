#include "progressbar/progressbar.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace kelvo::progressbar {
namespace {

// Points standard error somewhere else for the life of the object.
class StderrSwap {
 public:
  explicit StderrSwap(int fd) : saved_(dup(STDERR_FILENO)) { dup2(fd, STDERR_FILENO); }
  ~StderrSwap() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

TEST(GetProgressBarTest, DrawsOnStandardError) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::size_t written = 0;
  {
    StderrSwap swap(fds[1]);
    auto bar = GetProgressBar(3, "x");
    written = bar->Write("abc");
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);

  EXPECT_EQ(written, 3u);
  const std::string created = "\rx   0% [" + std::string(25, ' ') + "] (0/3, 0 it/hr) [0s:0s]";
  const std::string erase = "\r" + std::string(created.size() - 1, ' ') + "\r";
  ASSERT_TRUE(out.starts_with(created + erase + "\rx 100% [\x1b[32m=\x1b[0m")) << out;
  EXPECT_TRUE(out.ends_with(")\x1b[0m\n")) << out;
}

TEST(GetProgressBarTest, IgnoresAnUnwritableStandardError) {
  const int read_only = open("/dev/null", O_RDONLY);
  ASSERT_GE(read_only, 0);
  StderrSwap swap(read_only);
  close(read_only);
  auto bar = GetProgressBar(-1, "x");
  EXPECT_EQ(bar->Write("abc"), 3u);
  EXPECT_EQ(bar->Write(""), 0u);
}

}  // namespace
}  // namespace kelvo::progressbar
