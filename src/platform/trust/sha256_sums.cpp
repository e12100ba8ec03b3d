/*
 * Turns the text of a checksum list into a map from file name to lower-case sum, and compares
 * computed sums with it. ParseSha256Sums cuts the text into lines and hands those that hold an
 * entry to ParseLine, which splits off the digest and undoes escapes in the name. The first bad
 * line ends the parse, and no partial map is returned.
 */
#include "platform/trust/sha256_sums.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "platform/text/go_quote.h"

namespace kelvo::platform {
namespace {

constexpr size_t kHexDigits = 64;

Error LineError(size_t line, std::string_view cause) { return Error::New(fmt::format("строка {}: {}", line, cause)); }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char Lower(char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; }

Result<std::string> Unescape(std::string_view name, size_t line) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '\\') {
      out.push_back(name[i]);
      continue;
    }
    // A backslash at the very end of the name gets '\0' here, which no case accepts, so it is
    // refused like an unknown escape.
    const char next = i + 1 < name.size() ? name[i + 1] : '\0';
    switch (next) {
      case '\\':
        out.push_back('\\');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      default:
        return Fail(LineError(line, fmt::format("в имени файла {} неизвестная экранированная последовательность; "
                                                "допустимы только \\\\, \\n и \\r",
                                                GoQuote(name))));
    }
    ++i;
  }
  return out;
}

struct Entry {
  std::string Name;
  std::string Hex;
};

Result<Entry> ParseLine(std::string_view text, size_t line) {
  // The mark stands before the digest and is removed first, so the offsets below are the same for
  // both kinds of line.
  const bool escaped = text.starts_with('\\');
  if (escaped) text.remove_prefix(1);
  size_t digits = 0;
  while (digits < text.size() && IsHexDigit(text[digits])) ++digits;
  // Counting runs past 64, so 65 digits are refused rather than cut. A line that ends right after
  // its 64 digits passes here and is refused by the next check.
  if (digits != kHexDigits || (digits < text.size() && text[digits] != ' ')) {
    return Fail(LineError(line,
                          "контрольная сумма должна состоять ровно из 64 шестнадцатеричных цифр, "
                          "за которыми идёт пробел"));
  }
  // The digits fill 0 to 63, the space is at 64, the mark at 65 and the name starts at 66; the
  // size test comes first to keep index 65 inside the line.
  if (text.size() < kHexDigits + 2 || (text[kHexDigits + 1] != ' ' && text[kHexDigits + 1] != '*')) {
    return Fail(LineError(line, "после контрольной суммы должны идти пробел, затем пробел или «*», затем имя файла"));
  }
  std::string_view rawName = text.substr(kHexDigits + 2);
  if (rawName.empty()) return Fail(LineError(line, "нет имени файла"));
  Entry entry;
  if (escaped) {
    auto name = Unescape(rawName, line);
    if (!name) return Fail(name.error());
    entry.Name = std::move(*name);
  } else {
    entry.Name = rawName;
  }
  if (entry.Name.find('\0') != std::string::npos) {
    return Fail(LineError(line, fmt::format("имя файла {} содержит нулевой байт", GoQuote(entry.Name))));
  }
  entry.Hex.reserve(kHexDigits);
  for (size_t i = 0; i < kHexDigits; ++i) entry.Hex.push_back(Lower(text[i]));
  return entry;
}

bool IsBlank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

}  // namespace

Result<Sha256Sums> ParseSha256Sums(std::string_view text) {
  Sha256Sums sums;
  // Remembers where each name was first listed, which the result map has no room for, so that a
  // duplicate can be reported with both line numbers.
  std::map<std::string, size_t> firstLine;
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Done before the blank test, since IsBlank does not count a carriage return as white space.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (IsBlank(line) || line.starts_with('#')) continue;

    auto entry = ParseLine(line, number);
    if (!entry) return Fail(entry.error());
    // The name is copied here because it is moved into the sums only after the duplicate test.
    auto [seen, fresh] = firstLine.emplace(entry->Name, number);
    if (!fresh) {
      return Fail(LineError(number, fmt::format("файл {} уже указан в строке {}", GoQuote(entry->Name), seen->second)));
    }
    sums.emplace(std::move(entry->Name), std::move(entry->Hex));
  }
  return sums;
}

std::optional<std::string> ParseSha256Hex(std::string_view text) {
  if (text.size() != 64 || !std::all_of(text.begin(), text.end(), IsHexDigit)) return std::nullopt;
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

Result<std::string> LookupSha256(const Sha256Sums& sums, const std::string& name, std::string_view listName) {
  auto it = sums.find(name);
  if (it == sums.end()) {
    return Fail(Error::New(fmt::format("файла {} нет в списке контрольных сумм {}", GoQuote(name), listName)));
  }
  return it->second;
}

Status MatchSha256(const Sha256Sums& sums, const std::string& name, const std::string& actualHex,
                   std::string_view listName) {
  auto expected = LookupSha256(sums, name, listName);
  if (!expected) return Fail(expected.error());
  // Plain string comparison: a parsed list holds lower case, so an upper-case actualHex would
  // count as a mismatch.
  if (*expected != actualHex) {
    return Fail(
        Error::New(fmt::format("контрольная сумма SHA-256 файла {} не совпадает со списком {}: "
                               "ожидалась {}, получена {}",
                               GoQuote(name), listName, *expected, actualHex)));
  }
  return {};
}

}  // namespace kelvo::platform
