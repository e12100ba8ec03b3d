/*
 * Turns the raw text of table values into booleans, byte counts, lists and names with an install
 * flag. The parsers do not call each other and share no changing state. Text that breaks a rule
 * comes back as a failed result, except in SplitList, which accepts any text.
 */
#include "version_table/table_values.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>
#include <re2/re2.h>

#include "platform/text/go_quote.h"
#include "version_table/white_space.h"

namespace kelvo::version_table {
namespace {

using platform::Error;
using platform::Fail;

// The bar inside the brackets is a plain character of the class, so "x{|}" matches too and the
// flag needs its own check afterwards. The pattern is compiled once, on first use.
const RE2& FlagPartRegex() {
  // Read byte by byte, so a byte that is not UTF-8 still counts as a
  // character that is not white space.
  static const RE2 re(R"(\S+{[1|0]})", RE2::Latin1);
  return re;
}

}  // namespace

platform::Result<bool> ParseBool(std::string_view text) {
  static constexpr std::array<std::string_view, 13> kTrue = {"1",    "t",    "T",    "y",  "yes", "Yes", "YES",
                                                             "true", "True", "TRUE", "on", "On",  "ON"};
  static constexpr std::array<std::string_view, 13> kFalse = {"0",     "f",     "F",     "n",   "no",  "No", "NO",
                                                              "false", "False", "FALSE", "off", "Off", "OFF"};
  for (std::string_view form : kTrue) {
    if (text == form) return true;
  }
  for (std::string_view form : kFalse) {
    if (text == form) return false;
  }
  return Fail(Error::New(fmt::format("parsing \"{}\": invalid syntax", text)));
}

platform::Result<std::int64_t> ParseByteCount(std::string_view text) {
  std::int64_t value = 0;
  // from_chars alone would take a leading minus, so "-5" is refused by this check; a number above
  // the 64-bit range, such as 9223372036854775808, is refused through ec.
  const bool digits =
      !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (!digits || ec != std::errc() || end != text.data() + text.size()) {
    return Fail(Error::New(fmt::format("{} не является числом байт в десятичной записи", platform::GoQuote(text))));
  }
  return value;
}

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> elements;
  std::string element;
  bool escaped = false;
  for (char c : text) {
    if (escaped) {
      escaped = false;
      // The backslash was held back until this character came: it is put back for "\x", but left
      // out for "\," and "\\". An escaped comma therefore never reaches the branch that splits.
      if (c != '\\' && c != ',') element += '\\';
      element += c;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == ',') {
      elements.emplace_back(TrimSpace(element));
      element.clear();
    } else {
      element += c;
    }
  }
  // Text after the last comma is an element even when it is only white space.
  if (!element.empty()) elements.emplace_back(TrimSpace(element));
  return elements;
}

platform::Result<FlaggedName> ParseFlaggedName(std::string_view element, const Error& formatError) {
  if (!RE2::PartialMatch(element, FlagPartRegex())) return Fail(formatError);
  // The flag part survives trimming, so at least "{x}" is left.
  std::string_view trimmed = TrimSpace(element);
  // In "curl{1}", seven bytes long, this is index 5, the "1", and the name is the first four
  // bytes. The pattern may match anywhere, so in "htop{0}x" this byte is "}" and the flag check
  // fails.
  const char flag = trimmed[trimmed.size() - 2];
  if (flag != '0' && flag != '1') return Fail(MandatoryInstallIncorrectValue);
  return FlaggedName{std::string(trimmed.substr(0, trimmed.size() - 3)), flag == '0'};
}

}  // namespace kelvo::version_table
