// Another process that holds a classic fcntl write lock on a whole file, the
// way dpkg holds its frontend lock, until it is released or killed.
#pragma once

#include <sys/types.h>

#include <string>

namespace kelvo::testing {

class LockHoldingChild {
 public:
  // Returns once the child holds the lock on `path` (created when missing);
  // throws when it could not take it.
  explicit LockHoldingChild(const std::string& path);
  ~LockHoldingChild();
  LockHoldingChild(const LockHoldingChild&) = delete;
  LockHoldingChild& operator=(const LockHoldingChild&) = delete;

  pid_t Pid() const { return pid_; }
  // Lets the child end and waits for it, so the lock is gone on return.
  void Release();

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

}  // namespace kelvo::testing
