// What the user is shown, as the whiptail tool receives it: the fixed texts
// of the update dialogue and the argument lists of its boxes.
#pragma once

#include <string>
#include <vector>

namespace kelvo::e2e {

inline const std::string kTitle = "Обновление Kelvo OS";
inline std::string VersionTitle(const std::string& name) { return "Обновление Kelvo OS до " + name; }

inline std::vector<std::string> MsgBox(const std::string& title, const std::string& text) {
  return {"--title", title, "--msgbox", text, "0", "0"};
}

inline std::vector<std::string> YesNoBox(const std::string& title, const std::string& text) {
  return {"--title", title, "--yes-button", "Установить", "--no-button", "Пропустить", "--yesno", text, "0", "0"};
}

inline std::vector<std::string> OfferBox(const std::string& current, const std::string& offered) {
  return YesNoBox(kTitle, "Текущая версия Kelvo OS: " + current + "\nДоступна новая версия Kelvo OS: " + offered);
}

inline std::vector<std::string> PackageBox(const std::string& version, const std::string& package) {
  return YesNoBox(VersionTitle(version), "Устанавливать пакет " + package + "?");
}

inline std::vector<std::string> NewestBox(const std::string& installed) {
  return MsgBox(kTitle, "У вас установлена самая актуальная версия: " + installed);
}

// The sentences that open the dialogue's error boxes; the error's own text
// follows "\n Подробнее: ".
inline const std::string kReadCurrentFailed = "При получении текущей версии произошла ошибка.";
inline const std::string kParseFailed = "При преобразовании версии произошла ошибка.";
inline const std::string kListFailed = "При получении списка версий произошла ошибка.";
inline const std::string kRemoveDirFailed = "При удалении директории для хранения файлов версии.";
inline const std::string kCreateDirFailed = "При создании директории для хранения файлов версии.";
inline const std::string kUpdateFailed = "Во время обновления произошла ошибка.";
inline const std::string kRecordFailed = "Во время указания новой версии произошла ошибка.";
inline const std::string kWallpaperFailed = "Во время обноавления версии на обоях рабочего стола произошла ошибка.";
inline const std::string kDetails = "\n Подробнее: ";

}  // namespace kelvo::e2e
