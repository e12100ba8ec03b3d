// A recording stand-in for the package gate that installs ask, used only by
// the tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "entity/package_gate.h"
#include "platform/error.h"

namespace kelvo::entity::testing {

// Records the use of every child asked about; answers a dpkg child with
// DpkgEnv and every other with nothing, or with the error set for its use.
class RecordingPackageGate : public PackageGate {
 public:
  platform::Result<std::vector<std::string>> BeforeChild(PackageUse use) override {
    Uses.push_back(use);
    if (auto it = Errors.find(use); it != Errors.end()) return platform::Fail(it->second);
    if (use == PackageUse::kDpkg) return DpkgEnv;
    return std::vector<std::string>{};
  }

  std::vector<PackageUse> Uses;
  std::vector<std::string> DpkgEnv;
  std::map<PackageUse, platform::Error> Errors;
};

}  // namespace kelvo::entity::testing
