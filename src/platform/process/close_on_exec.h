// Descriptors that a library opens without FD_CLOEXEC and offers no way to
// reach: the updater runs children as root, and none of them may inherit a
// connection of ours.
#pragma once

#include <vector>

namespace kelvo::platform {

// This process's open descriptors, in ascending order.
std::vector<int> OpenDescriptors();

// Notes the descriptors open when it is made; MarkNew() sets FD_CLOEXEC on
// every descriptor opened since. Marking one that another thread opened in
// between does no harm: nothing of ours hands a descriptor to a child on
// purpose without dup2, which clears the flag.
class NewDescriptorsCloseOnExec {
 public:
  NewDescriptorsCloseOnExec();
  void MarkNew() const;

 private:
  std::vector<int> before_;
};

}  // namespace kelvo::platform
