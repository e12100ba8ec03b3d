// One installable item of a version: fetched into the scratch directory,
// then installed from it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "entity/package_gate.h"
#include "entity/version_files.h"
#include "platform/error.h"

namespace kelvo::entity {

class Installer {
 public:
  virtual ~Installer() = default;
  // Fetches the item's file from its version directory into `downloadPath`.
  // With the Sums of `versionFiles` (null: nothing is checked), the file
  // must be listed there with the SHA-256 of the bytes that arrived, and its
  // bytes count towards the version's Size.
  virtual platform::Status Download(const std::string& downloadPath, VersionFiles* versionFiles) const = 0;
  virtual std::string GetName() const = 0;
  // Installs the item from what Download put into `downloadPath`, asking
  // `gate` before each child it starts.
  virtual platform::Status Install(const std::string& downloadPath, PackageGate& gate) const = 0;
  // True when the user is asked before the item is installed.
  virtual bool IsOptional() const = 0;
};

// Records never change once built, so every copy of a section shares them.
using InstallerPtr = std::shared_ptr<const Installer>;

// The kinds of installable item. Each is one row of the kinds' table
// (installers.cpp), which names it: its key, format error and label in the
// version table, its roles and their places in the installation order, its
// texts and the children it starts. The numbers are never stored: only the
// order of the rows follows them, and that order is the order a version
// section's keys are read in.
enum class InstallerKindId { kDeb, kExec, kApt, kSnap, kPreinst };

// The rows of the kinds' table; kPreinst stays last.
inline constexpr std::size_t kInstallerKindCount = static_cast<std::size_t>(InstallerKindId::kPreinst) + 1;

}  // namespace kelvo::entity
