/*
 * Reads the installed version, then the server's list, and walks the list to its end, keeping the
 * latest match. The first failure ends the check, so an installed name that cannot be parsed means
 * the list is never requested.
 */
#include "service/update_check.h"

#include "helpers/version_adaptor.h"
#include "service/dialogue_texts.h"
#include "service/version_name.h"

namespace kelvo::service {

platform::Result<std::optional<std::string>> FindUpdate(const config::Config& cfg, LocalStorage& localStorage,
                                                        RemoteStorage& remoteStorage) {
  auto failed = [](const std::string& sentence, const platform::Error& cause) {
    return platform::Fail(platform::Error::New(Details(sentence, cause)));
  };
  auto currentName = localStorage.GetCurrentVersion();
  if (!currentName) return failed(kGetCurrentVersionFailed, currentName.error());
  auto installed = helpers::GetVersionAndDate(*currentName);
  if (!installed) return failed(kParseVersionFailed, installed.error());

  auto versionList = remoteStorage.GetVersionList();
  if (!versionList) return failed(kGetVersionListFailed, versionList.error());

  std::optional<std::string> last;
  for (const entity::VersionSection& section : *versionList) {
    // True when the argument is newer: installed 1.0.0 lets 1.1.0 through and skips 1.0.0 and
    // 0.9.0.
    if (!installed->Version.After(section.Version)) continue;
    // Runs for each newer section, so one refused name fails the check even if a good one follows.
    KELVO_TRY(CheckVersionName(cfg.DownloadVersionDir, section.Name));
    last = section.Name;
  }
  return last;
}

}  // namespace kelvo::service
