// How the children of an install meet the board's package tools. The caller
// of Install (a version's plan) keeps dpkg's frontend lock through its own
// dpkg runs and lets go of it for every other child; each install step
// tells which kind of child it starts and asks the gate just before.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace kelvo::entity {

enum class PackageUse {
  kNone,  // a script or executable of the version, snap: free to call apt or dpkg itself
  kDpkg,  // dpkg on a deb of the version: runs under the lock its caller holds
  kApt,   // apt, which takes the lock itself: starts once no other process holds it
};

class PackageGate {
 public:
  virtual ~PackageGate() = default;
  // Readies the board for a child of `use` that is about to start, and
  // returns the "NAME=value" entries it starts with. An error ends the
  // install before the child and comes back unchanged.
  virtual platform::Result<std::vector<std::string>> BeforeChild(PackageUse use) = 0;
};

}  // namespace kelvo::entity
