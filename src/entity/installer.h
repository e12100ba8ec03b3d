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

// The kinds of installable item. A kind is a row in each table indexed by
// it: its record's data, the texts and the children it starts
// (installers.cpp), and its key, format error and label in the version table
// (storage/version_sections.cpp); the item roles place its items in a version
// (version_section.h). So a new kind is an enumerator here, those two rows,
// a role with its list field, and the format error of a flagged key. The
// numbers are never stored: only the order of the tables' rows follows them.
enum class InstallerKindId { kDeb, kExec, kApt, kSnap, kPreinst };

// The rows of every table indexed by InstallerKindId; kPreinst stays last.
inline constexpr std::size_t kInstallerKindCount = static_cast<std::size_t>(InstallerKindId::kPreinst) + 1;

}  // namespace kelvo::entity
