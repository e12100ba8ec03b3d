/*
 * Turns one fixed text form of a UTC moment into a time point and back. ParseUtcTime checks the
 * length and separators, has Digits read each field at its fixed place, then rejects values out of
 * range; each failure ends in the same error. FormatUtcTime splits a moment into its day and the
 * time within it.
 */
#include "platform/utc_time.h"

#include <fmt/format.h>

#include "platform/text/go_quote.h"

namespace kelvo::platform {
namespace {

// Does no bounds check: the caller makes sure that `at + count` lies within `text`. `value` is
// written only on success.
bool Digits(std::string_view text, std::size_t at, std::size_t count, int* value) {
  int v = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = v;
  return true;
}

}  // namespace

Result<std::chrono::sys_seconds> ParseUtcTime(std::string_view text) {
  using namespace std::chrono;
  const auto refused = [&] {
    return Fail(
        Error::New(fmt::format("{} не является моментом вида ГГГГ-ММ-ДДTЧЧ:ММ:ССZ", GoQuote(std::string(text)))));
  };
  // The size comes first because it guards the indexing here and in Digits.
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text[19] != 'Z') {
    return refused();
  }
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!Digits(text, 0, 4, &y) || !Digits(text, 5, 2, &mo) || !Digits(text, 8, 2, &d) || !Digits(text, 11, 2, &h) ||
      !Digits(text, 14, 2, &mi) || !Digits(text, 17, 2, &s)) {
    return refused();
  }
  const year_month_day day{year(y), month(static_cast<unsigned>(mo)), std::chrono::day(static_cast<unsigned>(d))};
  // Month 13 or 29 February 2023 can be constructed, and only ok() tells them from real days.
  if (!day.ok() || h > 23 || mi > 59 || s > 59) return refused();
  return sys_days(day) + hours(h) + minutes(mi) + seconds(s);
}

std::string FormatUtcTime(std::chrono::sys_seconds t) {
  using namespace std::chrono;
  // floor goes to the earlier midnight, so one second before 1970 gives 1969-12-31 and 23:59:59,
  // not a negative time of day.
  const sys_days days = floor<std::chrono::days>(t);
  const year_month_day day(days);
  const hh_mm_ss<seconds> time(t - days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(day.year()),
                     static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

}  // namespace kelvo::platform
