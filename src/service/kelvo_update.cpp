#include "service/kelvo_update.h"

#include "helpers/version_adaptor.h"
#include "service/dialogue_texts.h"
#include "service/version_name.h"

namespace kelvo::service {

KelvoUpdateService::KelvoUpdateService(const config::Config& cfg, const platform::Logger& logger,
                                       LocalStorage& localStorage, RemoteStorage& remoteStorage,
                                       InteractiveBox& interactiveBox, PackageManager& packageManager)
    : cfg_(cfg),
      logger_(logger),
      localStorage_(localStorage),
      remoteStorage_(remoteStorage),
      interactiveBox_(interactiveBox),
      packageManager_(packageManager) {}

KelvoUpdateService NewKelvoUpdateService(const config::Config& cfg, const platform::Logger& logger,
                                         InteractiveBox& interactiveBox, LocalStorage& localStorage,
                                         RemoteStorage& remoteStorage, PackageManager& packageManager) {
  return KelvoUpdateService(cfg, logger, localStorage, remoteStorage, interactiveBox, packageManager);
}

// A message box that cannot be shown must not end the dialogue.
void KelvoUpdateService::showMsgBox(const std::string& title, const std::string& text) {
  (void)interactiveBox_.ShowMsgBox(title, text, 0, 0);
}

std::unexpected<platform::Error> KelvoUpdateService::stop(const std::string& title, const std::string& sentence,
                                                          const platform::Error& cause) {
  showMsgBox(title, Details(sentence, cause));
  return platform::Fail(cause);
}

std::unexpected<platform::Error> KelvoUpdateService::stop(const std::string& title, const platform::Error& refusal) {
  showMsgBox(title, refusal.Text());
  return platform::Fail(refusal);
}

platform::Status KelvoUpdateService::Update() {
  auto currentName = localStorage_.GetCurrentVersion();
  if (!currentName) return stop(kGeneralTitle, kGetCurrentVersionFailed, currentName.error());

  // The reference for every section, also after a version has been applied.
  auto installed = helpers::GetVersionAndDate(*currentName);
  if (!installed) return stop(kGeneralTitle, kParseVersionFailed, installed.error());
  const entity::Version currentVersion = installed->Version;

  // A run cut off between recording a version and removing its scratch
  // directory (a power cut, a failing wallpaper script) leaves that
  // directory behind, and no later run offers the recorded version again to
  // clear it. Only a name that is one entry of the download directory is
  // looked at (VersionDirExist says no to any other).
  if (localStorage_.VersionDirExist(*currentName)) {
    auto removed = localStorage_.RemoveVersionDir(*currentName);
    if (!removed) return stop(VersionTitle(*currentName), kRemoveVersionDirFailed, removed.error());
  }

  auto versionList = remoteStorage_.GetVersionList();
  if (!versionList) return stop(kGeneralTitle, kGetVersionListFailed, versionList.error());

  for (const entity::VersionSection& section : *versionList) {
    if (!currentVersion.After(section.Version)) continue;

    auto nowInstalled = localStorage_.GetCurrentVersion();
    if (!nowInstalled) return stop(kGeneralTitle, kGetCurrentVersionFailed, nowInstalled.error());

    // A question that cannot be asked counts as declined.
    auto answer = interactiveBox_.ShowYesNoBox(kGeneralTitle, OfferText(*nowInstalled, section.Name), kInstallButton,
                                               kSkipButton, 0, 0);
    if (!answer || !*answer) return {};

    const std::string title = VersionTitle(section.Name);

    if (auto usable = CheckVersionName(cfg_.DownloadVersionDir, section.Name); !usable) {
      return stop(title, usable.error());
    }

    // A directory left by an earlier failed attempt may hold stale files.
    if (localStorage_.VersionDirExist(section.Name)) {
      auto removed = localStorage_.RemoveVersionDir(section.Name);
      if (!removed) return stop(title, kRemoveVersionDirFailed, removed.error());
    }

    auto versionDir = localStorage_.CreateVersionDir(section.Name);
    if (!versionDir) return stop(title, kCreateVersionDirFailed, versionDir.error());

    auto updated = updateVersion(section, *versionDir);
    if (!updated) return stop(title, kUpdateVersionFailed, updated.error());

    // Recorded only once every item is installed.
    auto recorded = localStorage_.SetCurrentVersion(section.Name);
    if (!recorded) return stop(title, kSetCurrentVersionFailed, recorded.error());

    auto wallpaper = localStorage_.ChangeWallpaper();
    if (!wallpaper) return stop(title, kChangeWallpaperFailed, wallpaper.error());

    auto removed = localStorage_.RemoveVersionDir(section.Name);
    if (!removed) return stop(title, kRemoveVersionDirFailed, removed.error());
  }

  // The walk reached the end of the table: nothing newer is left to offer,
  // so a login notice of a newer version is out of date. Only that line at
  // login is at stake should it stay, so the run goes on.
  if (auto cleared = localStorage_.RemoveUpdateNotice(); !cleared) {
    logger_.Info().Str("error", cleared.error().Text()).Msg("Уведомление о новой версии не удалено");
  }

  auto finalName = localStorage_.GetCurrentVersion();
  if (!finalName) return platform::Fail(finalName.error());
  showMsgBox(kGeneralTitle, LatestInstalledText(*finalName));
  return {};
}

}  // namespace kelvo::service
