/*
 * Walks the version table for the last entry numbered above the installed version, turns it into a
 * two-line notice, and judges from such a text whether it is still news. A failed read or parse
 * ends the search at once, its sentence joined to the cause by Details. The table's number decides
 * what is newer.
 */
#include "service/update_check.h"

#include <fmt/format.h>

#include "helpers/version_adaptor.h"
#include "service/dialogue_texts.h"
#include "service/version_name.h"

namespace kelvo::service {

platform::Result<std::optional<FoundUpdate>> FindUpdate(const config::Config& cfg, LocalStorage& localStorage,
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

  std::optional<FoundUpdate> last;
  for (const entity::VersionSection& section : *versionList) {
    // After is true when its argument is the later version: installed 1.0.0 lets 1.1.0 through and
    // skips an equal 1.0.0.
    if (!installed->Version.After(section.Version)) continue;
    KELVO_TRY(CheckVersionName(cfg.DownloadVersionDir, section.Name));
    last = FoundUpdate{section.Name, section.Version};
  }
  return last;
}

std::string UpdateNoticeText(const FoundUpdate& found) {
  return fmt::format("{}\n{}.{}.{}\n", found.Name, found.Version.Major, found.Version.Minor, found.Version.Patch);
}

bool NoticeNamesANewerVersion(const std::string& noticeText, const std::string& installedName) {
  const std::size_t nameEnd = noticeText.find('\n');
  // Without this return, npos + 1 would wrap to 0 and the whole text would be read as the number.
  if (nameEnd == std::string::npos) return false;
  std::string number = noticeText.substr(nameEnd + 1);
  if (!number.empty() && number.back() == '\n') number.pop_back();
  auto offered = helpers::GetVersion(number);
  auto installed = helpers::GetVersionAndDate(installedName);
  return offered && installed && installed->Version.After(*offered);
}

}  // namespace kelvo::service
