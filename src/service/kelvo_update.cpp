#include "service/kelvo_update.h"

#include "helpers/version_adaptor.h"
#include "service/dialogue_texts.h"
#include "service/interruption_texts.h"
#include "service/version_name.h"

namespace kelvo::service {

KelvoUpdateService::KelvoUpdateService(const config::Config& cfg, const platform::Logger& logger,
                                       LocalStorage& localStorage, RemoteStorage& remoteStorage,
                                       InteractiveBox& interactiveBox, PackageManager& packageManager,
                                       RunReport& runReport, InstallSession& installSession)
    : cfg_(cfg),
      logger_(logger),
      localStorage_(localStorage),
      remoteStorage_(remoteStorage),
      interactiveBox_(interactiveBox),
      packageManager_(packageManager),
      runReport_(runReport),
      installSession_(installSession) {}

KelvoUpdateService NewKelvoUpdateService(const config::Config& cfg, const platform::Logger& logger,
                                         InteractiveBox& interactiveBox, LocalStorage& localStorage,
                                         RemoteStorage& remoteStorage, PackageManager& packageManager,
                                         RunReport& runReport, InstallSession& installSession) {
  return KelvoUpdateService(cfg, logger, localStorage, remoteStorage, interactiveBox, packageManager, runReport,
                            installSession);
}

// A message box that cannot be shown must not end the dialogue.
void KelvoUpdateService::showMsgBox(const std::string& title, const std::string& text) {
  (void)interactiveBox_.ShowMsgBox(title, text, 0, 0);
}

std::unexpected<platform::Error> KelvoUpdateService::stop(const std::string& title, const std::string& sentence,
                                                          const platform::Error& cause) {
  // A box is drawn on the user's own terminal, never through the relay of
  // the install steps.
  installSession_.End();
  showMsgBox(title, Details(sentence, cause));
  return platform::Fail(cause);
}

std::unexpected<platform::Error> KelvoUpdateService::stop(const std::string& title, const platform::Error& refusal) {
  installSession_.End();
  showMsgBox(title, refusal.Text());
  return platform::Fail(refusal);
}

std::unexpected<platform::Error> KelvoUpdateService::stopInstalling(const std::string& versionName,
                                                                    const std::string& sentence,
                                                                    const platform::Error& cause) {
  installSession_.EndFailed();
  // Nobody is left to see a box, and whiptail on a hung-up terminal has
  // nothing to draw on; a hang-up while the box is up (sshd gone with a
  // shutdown that killed dpkg) ends it, and the run says so too.
  auto lost = [&] { return platform::Error::New(TerminalLostFailedText(versionName, cause.Text())); };
  if (installSession_.TerminalLost()) return platform::Fail(lost());
  auto failed = stop(VersionTitle(versionName), sentence, cause);
  if (installSession_.TerminalLost()) return platform::Fail(lost());
  return failed;
}

platform::Status KelvoUpdateService::stopIfAsked(const std::string& versionName) {
  if (auto signal = installSession_.StopAsked()) {
    return platform::Fail(platform::Error::New(StoppedText(versionName, *signal)));
  }
  return {};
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
    runReport_.SetVersionInProgress(section.Name);

    if (auto usable = CheckVersionName(cfg_.DownloadVersionDir, section.Name); !usable) {
      return stop(title, usable.error());
    }

    // Only a signed release's files outlive a failed attempt: each of them
    // is matched against its signed list before anything of the version runs.
    const bool keeps = !cfg_.ReleaseKeyring.empty() && !section.Sums.empty();
    std::optional<std::string> versionDir;
    if (localStorage_.VersionDirExist(section.Name)) {
      if (keeps) versionDir = localStorage_.KeptVersionDir(section.Name, section.Sums);
      if (versionDir) {
        logger_.Info().Str("version", section.Name).Msg("Файлы прошлой попытки оставлены");
      } else {
        // Left by an attempt at another release, or by a build that checks
        // nothing: it may hold stale files.
        auto removed = localStorage_.RemoveVersionDir(section.Name);
        if (!removed) return stop(title, kRemoveVersionDirFailed, removed.error());
      }
    }
    if (!versionDir) {
      auto created = localStorage_.CreateVersionDir(section.Name);
      if (!created) return stop(title, kCreateVersionDirFailed, created.error());
      versionDir = *created;
      // Before the first download. Without the record the next attempt
      // starts afresh: slower, no less safe.
      if (keeps) {
        if (auto recorded = localStorage_.RecordKeptVersion(section.Name, section.Sums); !recorded) {
          logger_.Info()
              .Str("version", section.Name)
              .Str("error", recorded.error().Text())
              .Msg("Файлы версии не будут оставлены для следующей попытки");
        }
      }
    }

    // updateVersion begins the install session before the version's first
    // install step; it ends once the scratch directory is gone, on every
    // way out.
    struct SessionEnd {
      InstallSession& Session;
      ~SessionEnd() { Session.End(); }
    } sessionEnd{installSession_};
    auto updated = updateVersion(section, *versionDir);
    if (!updated) return stopInstalling(section.Name, kUpdateVersionFailed, updated.error());

    // Recorded only once every item is installed.
    auto recorded = localStorage_.SetCurrentVersion(section.Name);
    if (!recorded) return stopInstalling(section.Name, kSetCurrentVersionFailed, recorded.error());
    runReport_.VersionRecorded(section.Name);
    installedAny_ = true;

    auto wallpaper = localStorage_.ChangeWallpaper();
    if (!wallpaper) return stopInstalling(section.Name, kChangeWallpaperFailed, wallpaper.error());

    auto removed = localStorage_.RemoveVersionDir(section.Name);
    if (!removed) return stopInstalling(section.Name, kRemoveVersionDirFailed, removed.error());
    installSession_.End();
    runReport_.SetVersionInProgress("");
    // The version is whole; nothing more is offered to a user who is gone
    // or who asked to stop.
    if (installSession_.TerminalLost()) {
      return platform::Fail(platform::Error::New(TerminalLostFinishedText(section.Name)));
    }
    if (auto signal = installSession_.StopAsked()) {
      return stop(kGeneralTitle, platform::Error::New(StoppedAfterRecordText(section.Name, *signal)));
    }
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
  // A version's package (a kernel, dbus) may have asked the Debian way.
  if (installedAny_) {
    if (auto packages = localStorage_.RebootRequired()) {
      auto answer =
          interactiveBox_.ShowYesNoBox(kGeneralTitle, RebootRequiredText(*packages), kRebootButton, kLaterButton, 0, 0);
      rebootAsked_ = answer && *answer;
    }
  }
  return {};
}

}  // namespace kelvo::service
