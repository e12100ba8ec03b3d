// The update dialogue's titles, buttons and sentences, word for word: the
// update service shows them, and the maker's checker quotes what boards show.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace kelvo::service {

inline const std::string kGeneralTitle = "Обновление Kelvo OS";
inline const std::string kInstallButton = "Установить";
inline const std::string kSkipButton = "Пропустить";

// What each failing step puts above its cause (see Details).
inline const std::string kGetCurrentVersionFailed = "При получении текущей версии произошла ошибка.";
inline const std::string kParseVersionFailed = "При преобразовании версии произошла ошибка.";
inline const std::string kGetVersionListFailed = "При получении списка версий произошла ошибка.";
inline const std::string kRemoveVersionDirFailed = "При удалении директории для хранения файлов версии.";
inline const std::string kCreateVersionDirFailed = "При создании директории для хранения файлов версии.";
inline const std::string kUpdateVersionFailed = "Во время обновления произошла ошибка.";
inline const std::string kSetCurrentVersionFailed = "Во время указания новой версии произошла ошибка.";
inline const std::string kChangeWallpaperFailed =
    "Во время обноавления версии на обоях рабочего стола произошла ошибка.";

// The title of every box about one version.
std::string VersionTitle(const std::string& versionName);
// The offer of a newer version.
std::string OfferText(const std::string& installedName, const std::string& offeredName);
// The question about one optional package.
std::string InstallPackageQuestion(const std::string& package);
// The last box of a run that ends well.
std::string LatestInstalledText(const std::string& installedName);
// The box after it when the board asks for a reboot (/run/reboot-required)
// and the run installed a version: `packages` those that asked, if any.
std::string RebootRequiredText(const std::vector<std::string>& packages);
inline const std::string kRebootButton = "Перезагрузить";
inline const std::string kLaterButton = "Позже";
// Above the cause when the reboot could not be started.
inline const std::string kRebootFailed = "Не удалось перезагрузить плату.";
// The box of a failed step: the step's sentence, then the cause.
std::string Details(const std::string& sentence, const platform::Error& cause);
// The refusal of a version whose name the next run could not read back as
// the installed version; `cause` is why it cannot.
std::string UnreadableVersionNameText(const std::string& versionName, const platform::Error& cause);
// The refusal of a version whose name is not one entry of the scratch
// directories' parent; `cause` says why.
std::string VersionNameIsAPathText(const std::string& versionName, const platform::Error& cause);

}  // namespace kelvo::service
