/*
 * Reads a name such as v1.4.0_d15.03.24 into a version and a day, and gives a name of the old
 * scheme zeros and no date. GetVersionAndDate tries the old scheme first; parseNewFormat then puts
 * the name through a loose test, searches for the version and the date separately and hands the
 * pieces to getVersion and ParseDay. Those two also serve outside callers, so they check their
 * input in full. A failure is either one of the header's named errors or a text from the number
 * and day parsers.
 */
#include "helpers/version_adaptor.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <re2/re2.h>

namespace kelvo::helpers {
namespace {

using platform::Error;
using platform::Fail;
using platform::Result;

// Compiled on the first call and kept, as are the patterns below, because building an RE2 costs
// far more than matching with it.
const RE2& OldFormatRegex() {
  static const RE2 re(R"(Kelvo-OS-\d{2}\.\d{2}\.\d{2})");
  return re;
}
// Only the first separator of the version must be a full stop here; the
// published names have always been checked this loosely.
const RE2& ValidNewFormatRegex() {
  static const RE2 re(R"(v\d+\.\d+.\d+_d\d{2}.\d{2}.\d{2})");
  return re;
}
const RE2& VersionRegex() {
  static const RE2 re(R"(v(\d+\.\d+\.\d+)_)");
  return re;
}
const RE2& DateRegex() {
  static const RE2 re(R"(d(\d{2}\.\d{2}\.\d{2}))");
  return re;
}
const RE2& ThreeNumbersRegex() {
  static const RE2 re(R"(\d+\.\d+\.\d+)");
  return re;
}

// Leftmost match of the whole pattern, or nothing.
bool FindFirst(const RE2& re, std::string_view text, std::string_view* match) {
  // The piece points into the caller's text, so the match is valid only as long as that text is.
  re2::StringPiece piece;
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, &piece, 1)) {
    return false;
  }
  *match = std::string_view(piece.data(), piece.size());
  return true;
}

// Expects decimal digits only, which getVersion's pattern ensures; a sign or a letter would be
// counted as a digit.
Result<std::int64_t> ParseInt64(std::string_view digits) {
  std::int64_t value = 0;
  for (char c : digits) {
    int d = c - '0';
    // Tested before multiplying, because signed overflow is undefined. With value
    // 922337203685477580 a next digit 7 still fits and gives INT64_MAX; for 8 the limit drops to
    // 922337203685477579 and the number is refused.
    if (value > (INT64_MAX - d) / 10) {
      return Fail(Error::New(fmt::format("strconv.ParseInt: parsing \"{}\": value out of range", digits)));
    }
    value = value * 10 + d;
  }
  return value;
}

Result<entity::Version> getVersion(std::string_view versionStr) {
  // The whole text must match, so a space, a sign or a trailing newline is refused here, and the
  // parts below are non-empty runs of digits.
  if (!RE2::FullMatch(versionStr, ThreeNumbersRegex())) return Fail(IncorrectVersionFormat);
  std::string_view parts[3];
  size_t count = 0, start = 0;
  while (true) {
    size_t dot = versionStr.find('.', start);
    if (count == 3) return Fail(WrongLengthAfterSplitVersion);
    parts[count++] = versionStr.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != 3) return Fail(WrongLengthAfterSplitVersion);
  entity::Version v;
  std::int64_t* fields[3] = {&v.Major, &v.Minor, &v.Patch};
  for (int i = 0; i < 3; ++i) {
    auto n = ParseInt64(parts[i]);
    if (!n) return Fail(n.error());
    *fields[i] = *n;
  }
  return v;
}

Result<VersionAndDate> parseNewFormat(std::string_view text) {
  if (!RE2::PartialMatch(text, ValidNewFormatRegex())) return Fail(IncorrectSectionNameFormat);

  std::string_view versionMatch;
  // A name can pass the loose test above without a well-formed version
  // ("v1.2x3_d15.03.24"): that is a malformed name, not a crash.
  if (!FindFirst(VersionRegex(), text, &versionMatch)) return Fail(IncorrectSectionNameFormat);
  // Cuts off the leading "v" and the closing "_": "v1.4.0_" has 7 characters, and 5 from position
  // 1 give "1.4.0".
  auto version = getVersion(versionMatch.substr(1, versionMatch.size() - 2));
  if (!version) return Fail(version.error());

  std::string_view dateMatch;
  // The loose test takes any character between the date's numbers, so "v1.2.3_d15-03-24" gets this
  // far and is refused for want of a date.
  if (!FindFirst(DateRegex(), text, &dateMatch)) return Fail(IsNotExistDate);
  auto day = ParseDay(dateMatch.substr(1));
  if (!day) return Fail(day.error());
  return VersionAndDate{*version, *day};
}

bool TwoDigits(std::string_view s, size_t at, int* out) {
  if (at + 2 > s.size()) return false;
  char a = s[at], b = s[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  *out = (a - '0') * 10 + (b - '0');
  return true;
}

}  // namespace

Result<VersionAndDate> GetVersionAndDate(std::string_view versionSectionStr) {
  // Matches anywhere in the name and is tried first, so a name that holds both schemes counts as
  // old.
  if (RE2::PartialMatch(versionSectionStr, OldFormatRegex())) return VersionAndDate{};
  return parseNewFormat(versionSectionStr);
}

Result<entity::Version> GetVersion(std::string_view versionStr) { return getVersion(versionStr); }

Result<std::chrono::sys_seconds> ParseDay(std::string_view text) {
  int day = 0, month = 0, year = 0;
  // The length is tested first, which keeps the fixed positions that follow inside the text.
  if (text.size() != 8 || !TwoDigits(text, 0, &day) || text[2] != '.' || !TwoDigits(text, 3, &month) ||
      text[5] != '.' || !TwoDigits(text, 6, &year)) {
    return Fail(Error::New(fmt::format("parsing time \"{}\": expected a day as dd.mm.yy", text)));
  }
  // Tested apart from the day so that the error names the right part; ok() below would not tell
  // which one is wrong.
  if (month < 1 || month > 12) {
    return Fail(Error::New(fmt::format("parsing time \"{}\": month out of range", text)));
  }
  // 69 becomes 1969 and 68 becomes 2068.
  const std::chrono::year_month_day ymd{std::chrono::year{year >= 69 ? 1900 + year : 2000 + year},
                                        std::chrono::month{static_cast<unsigned>(month)},
                                        std::chrono::day{static_cast<unsigned>(day)}};
  // Knows leap years and month lengths: 29.02.24 passes, while 29.02.23, 31.04.24 and day 00 are
  // refused. It must come before the conversion, which would turn a day past the month's end into
  // one of the next month.
  if (!ymd.ok()) return Fail(Error::New(fmt::format("parsing time \"{}\": day out of range", text)));
  return std::chrono::sys_seconds{std::chrono::sys_days{ymd}};
}

}  // namespace kelvo::helpers
