// Any bytes through every version-name parser, with what must hold for each
// answer: the check of the version_names harness and of its corpus replay.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "helpers/version_adaptor.h"

namespace kelvo::fuzz {

// Empty when every parser returned and every answer is sound; otherwise what broke.
inline std::string CheckVersionNames(std::string_view bytes) {
  using namespace std::chrono;
  using helpers::GetVersion;
  using helpers::GetVersionAndDate;
  using helpers::ParseDay;
  constexpr sys_days kFirstDay = year{1969} / January / 1;
  constexpr sys_days kLastDay = year{2068} / December / 31;
  auto dayOk = [&](sys_seconds t) {
    const sys_days d = floor<days>(t);
    return sys_seconds(d) == t && d >= kFirstDay && d <= kLastDay;
  };
  auto numbersOk = [](const entity::Version& v) { return v.Major >= 0 && v.Minor >= 0 && v.Patch >= 0; };

  if (auto named = GetVersionAndDate(bytes)) {
    const bool old = named->Version == entity::Version{} && named->Date == sys_seconds{};
    if (!old && !numbersOk(named->Version)) return "GetVersionAndDate: negative version number";
    if (!old && !dayOk(named->Date)) return "GetVersionAndDate: release day out of range or not at midnight";
  }

  if (auto version = GetVersion(bytes)) {
    if (!numbersOk(*version)) return "GetVersion: negative version number";
    // Written back without leading zeros, the text must be the input without them.
    std::string stripped;
    bool leading = true;
    for (size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      const bool lastDigit = i + 1 == bytes.size() || bytes[i + 1] == '.';
      if (c == '.') {
        leading = true;
      } else if (leading && c == '0' && !lastDigit) {
        continue;
      } else {
        leading = false;
      }
      stripped += c;
    }
    if (fmt::format("{}.{}.{}", version->Major, version->Minor, version->Patch) != stripped) {
      return "GetVersion: numbers differ from the text";
    }
  }

  if (auto day = ParseDay(bytes)) {
    if (!dayOk(*day)) return "ParseDay: day out of range or not at midnight";
    const year_month_day ymd{floor<days>(*day)};
    const std::string back = fmt::format("{:02}.{:02}.{:02}", static_cast<unsigned>(ymd.day()),
                                         static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()) % 100);
    if (back != bytes) return "ParseDay: day differs from the text";
  }
  return {};
}

}  // namespace kelvo::fuzz
