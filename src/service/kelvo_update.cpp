#include "service/kelvo_update.h"

#include <fmt/format.h>

#include "helpers/version_adaptor.h"
#include "platform/go_quote.h"

namespace kelvo::service {

namespace {

const std::string kGeneralTitle = "Обновление Kelvo OS";

std::string versionTitle(const entity::VersionSection& section) {
  return fmt::format("Обновление Kelvo OS до {}", section.Name);
}

// The box shows the step's sentence with the cause; the caller still hands
// back the cause itself.
std::string details(const std::string& sentence, const platform::Error& err) {
  return fmt::format("{}\n Подробнее: {}", sentence, err.Text());
}

const std::string kGetCurrentVersionFailed = "При получении текущей версии произошла ошибка.";
const std::string kParseVersionFailed = "При преобразовании версии произошла ошибка.";
const std::string kGetVersionListFailed = "При получении списка версий произошла ошибка.";
const std::string kRemoveVersionDirFailed = "При удалении директории для хранения файлов версии.";
const std::string kCreateVersionDirFailed = "При создании директории для хранения файлов версии.";
const std::string kUpdateVersionFailed = "Во время обновления произошла ошибка.";
const std::string kSetCurrentVersionFailed = "Во время указания новой версии произошла ошибка.";
const std::string kChangeWallpaperFailed =
    "Во время обноавления версии на обоях рабочего стола произошла ошибка.";

}  // namespace

KelvoUpdateService::KelvoUpdateService(const config::Config& cfg, const platform::Logger& logger,
                                       LocalStorage& localStorage, RemoteStorage& remoteStorage,
                                       InteractiveBox& interactiveBox)
    : cfg(cfg),
      logger(logger),
      localStorage(localStorage),
      remoteStorage(remoteStorage),
      interactiveBox(interactiveBox) {}

KelvoUpdateService NewKelvoUpdateService(const config::Config& cfg, const platform::Logger& logger,
                                         InteractiveBox& interactiveBox, LocalStorage& localStorage,
                                         RemoteStorage& remoteStorage) {
  return KelvoUpdateService(cfg, logger, localStorage, remoteStorage, interactiveBox);
}

// A message box that cannot be shown must not end the dialogue.
void KelvoUpdateService::showMsgBox(const std::string& title, const std::string& text) {
  (void)interactiveBox.ShowMsgBox(title, text, 0, 0);
}

platform::Status KelvoUpdateService::Update() {
  auto currentName = localStorage.GetCurrentVersion();
  if (!currentName) {
    showMsgBox(kGeneralTitle, details(kGetCurrentVersionFailed, currentName.error()));
    return platform::Fail(currentName.error());
  }

  // The reference for every section, also after a version has been applied.
  auto installed = helpers::GetVersionAndDate(*currentName);
  if (!installed) {
    showMsgBox(kGeneralTitle, details(kParseVersionFailed, installed.error()));
    return platform::Fail(installed.error());
  }
  const entity::Version currentVersion = installed->Version;

  auto versionList = remoteStorage.GetVersionList();
  if (!versionList) {
    showMsgBox(kGeneralTitle, details(kGetVersionListFailed, versionList.error()));
    return platform::Fail(versionList.error());
  }

  for (const entity::VersionSection& section : *versionList) {
    if (!currentVersion.After(section.Version)) continue;

    auto nowInstalled = localStorage.GetCurrentVersion();
    if (!nowInstalled) {
      showMsgBox(kGeneralTitle, details(kGetCurrentVersionFailed, nowInstalled.error()));
      return platform::Fail(nowInstalled.error());
    }

    // A question that cannot be asked counts as declined.
    auto answer = interactiveBox.ShowYesNoBox(
        kGeneralTitle,
        fmt::format("Текущая версия Kelvo OS: {}\nДоступна новая версия Kelvo OS: {}", *nowInstalled, section.Name),
        "Установить", "Пропустить", 0, 0);
    if (!answer || !*answer) return {};

    const std::string title = versionTitle(section);

    // The name is what the next run reads back as the installed version; one
    // that it cannot read would stop every later run for good. Nor may such
    // a name (bin, scripts, ...) reach the scratch-directory steps below.
    if (auto readable = helpers::GetVersionAndDate(section.Name); !readable) {
      const platform::Error refused = platform::Error::New(fmt::format(
          "Версия {} не будет установлена: её имя нельзя будет прочитать как установленную версию: {}",
          platform::GoQuote(section.Name), readable.error().Text()));
      showMsgBox(title, refused.Text());
      return platform::Fail(refused);
    }

    // A directory left by an earlier failed attempt may hold stale files.
    if (localStorage.VersionDirExist(section.Name)) {
      if (auto removed = localStorage.RemoveVersionDir(section.Name); !removed) {
        showMsgBox(title, details(kRemoveVersionDirFailed, removed.error()));
        return removed;
      }
    }

    auto versionDir = localStorage.CreateVersionDir(section.Name);
    if (!versionDir) {
      showMsgBox(title, details(kCreateVersionDirFailed, versionDir.error()));
      return platform::Fail(versionDir.error());
    }

    if (auto updated = updateVersion(section, *versionDir); !updated) {
      showMsgBox(title, details(kUpdateVersionFailed, updated.error()));
      return updated;
    }

    // Recorded only once every item is installed.
    if (auto recorded = localStorage.SetCurrentVersion(section.Name); !recorded) {
      showMsgBox(title, details(kSetCurrentVersionFailed, recorded.error()));
      return recorded;
    }

    if (auto wallpaper = localStorage.ChangeWallpaper(); !wallpaper) {
      showMsgBox(title, details(kChangeWallpaperFailed, wallpaper.error()));
      return wallpaper;
    }

    if (auto removed = localStorage.RemoveVersionDir(section.Name); !removed) {
      showMsgBox(title, details(kRemoveVersionDirFailed, removed.error()));
      return removed;
    }
  }

  auto finalName = localStorage.GetCurrentVersion();
  if (!finalName) return platform::Fail(finalName.error());
  showMsgBox(kGeneralTitle, fmt::format("У вас установлена самая актуальная версия: {}", *finalName));
  return {};
}

}  // namespace kelvo::service
