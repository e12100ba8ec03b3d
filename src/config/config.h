// The one configuration of a run; copied into each user once developer mode is known.
#pragma once

#include <chrono>
#include <string>

#include "config/release_files.h"

namespace kelvo::config {

struct Config {
  std::string KelvoOsUpdateUrl;  // HTTPS base URL of the update directory, ends in "/"
  std::string VersionListFile = "kelvo-os-version-table";
  std::string KelvoOsVersionPath = "/usr/local/kelvo-os-version";
  std::string DownloadVersionDir = "/usr/local";
  // Binary OpenPGP keyring that signs releases; empty: signatures and sums
  // are never looked at.
  std::string ReleaseKeyring;
  // Where a signed build remembers the newest table signature of each key.
  std::string TableSignaturesPath{kRelease.TableSignaturesPath};
  // Where a signed build records the release of each scratch directory it
  // keeps after a failure.
  std::string KeptVersionsDir{kRelease.KeptVersionsDir};
  // The name of the newest version the server offers, for the login notice:
  // the check for updates writes it, the updater removes it once nothing
  // newer is left. /run, so that no notice outlives a reboot unchecked.
  std::string UpdateNoticePath = "/run/kelvo-os-update/available";
  // Debian's way for a board to ask for a reboot: the file exists, and the
  // ".pkgs" beside it names the packages that asked (one per line).
  std::string RebootRequiredPath = "/run/reboot-required";
  // No earlier than the program was built: a board clock before it is wrong.
  std::chrono::sys_seconds BuildTime{};
  bool DevMode = false;
};

}  // namespace kelvo::config
