// The one configuration of a run; copied into each user once developer mode is known.
#pragma once

#include <string>

namespace kelvo::config {

struct Config {
  std::string KelvoOsUpdateUrl;  // HTTPS base URL of the update directory, ends in "/"
  std::string VersionListFile = "kelvo-os-version-table";
  std::string KelvoOsVersionPath = "/usr/local/kelvo-os-version";
  std::string DownloadVersionDir = "/usr/local";
  // Binary OpenPGP keyring that signs releases; empty: signatures and sums
  // are never looked at.
  std::string ReleaseKeyring;
  bool DevMode = false;
};

}  // namespace kelvo::config
