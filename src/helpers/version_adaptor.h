// Turns version names and version texts into version numbers and days.
#pragma once

#include <chrono>
#include <string_view>

#include "entity/version.h"
#include "platform/error.h"

namespace kelvo::helpers {

inline const platform::Error IncorrectVersionFormat = platform::Error::New("некорректный формат версии");
inline const platform::Error WrongLengthAfterSplitVersion =
    platform::Error::New("длина массива из частей версии должна быть равна 3");
inline const platform::Error IncorrectSectionNameFormat = platform::Error::New("некорректный формат названия секции");
inline const platform::Error IsNotExistDate = platform::Error::New("не обнаружено даты при парсинге названия секции");

struct VersionAndDate {
  entity::Version Version;
  std::chrono::sys_seconds Date{};  // 00:00 UTC of the release day
};

// An installed version name: "Kelvo-OS-yy.mm.dd" anywhere gives 0.0.0 with
// no date; otherwise "v<major>.<minor>.<patch>_d<dd>.<mm>.<yy>" somewhere.
platform::Result<VersionAndDate> GetVersionAndDate(std::string_view versionSectionStr);

// Exactly three decimal numbers separated by full stops.
platform::Result<entity::Version> GetVersion(std::string_view versionStr);

// Exactly "dd.mm.yy": years 69-99 are 19xx, 00-68 are 20xx; the day must
// exist in its month. 00:00 UTC of that day.
platform::Result<std::chrono::sys_seconds> ParseDay(std::string_view text);

}  // namespace kelvo::helpers
