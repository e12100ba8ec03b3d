/*
 * Reads and writes a text file that maps key fingerprints to times, one "<fingerprint> <seconds>"
 * line per key. Loading is strict: one bad line refuses the whole file, and the error gives its
 * number. Saving formats the whole map and replaces the file in one step, so what it writes has to
 * satisfy the same parser.
 */
#include "storage/table_signatures.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "platform/files.h"
#include "storage/atomic_file.h"

namespace kelvo::storage {
namespace {

using platform::Error;
using platform::Fail;

// One line per key the board ever trusted: a few dozen bytes each.
constexpr std::size_t kMaxStateFile = 64 * 1024;

// Lower-case digits are refused, so one key cannot appear under two spellings.
bool IsFingerprint(std::string_view s) {
  // v4 keys have 40 digits, v5 and v6 keys 64.
  return (s.size() == 40 || s.size() == 64) &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

}  // namespace

// Empty text gives an empty map. Line numbers in errors count from 1.
platform::Result<TableSignatureTimes> ParseTableSignatures(std::string_view text) {
  TableSignatureTimes times;
  int lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t end = text.find('\n');
    // A last line without its line break may have been cut short: "1700" left of "1700000000"
    // would otherwise pass as a valid time.
    if (end == std::string_view::npos) {
      return Fail(Error::New(fmt::format("строка {}: нет конца строки", lineNumber)));
    }
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const std::size_t space = line.find(' ');
    const std::string_view fingerprint = line.substr(0, space);
    const std::string_view digits = space == std::string_view::npos ? "" : line.substr(space + 1);
    long long seconds = -1;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    // The whole rest of the line must be the number: "12x" stops the parse before the "x" and is
    // refused, as is a value too large for long long. A line without a space has empty digits and
    // fails here too.
    if (!IsFingerprint(fingerprint) || digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() ||
        seconds < 0 || digits.front() == '+') {
      return Fail(Error::New(fmt::format("строка {}: ожидались отпечаток ключа и число секунд", lineNumber)));
    }
    if (!times.emplace(std::string(fingerprint), std::chrono::sys_seconds(std::chrono::seconds(seconds))).second) {
      return Fail(Error::New(fmt::format("строка {}: ключ {} указан дважды", lineNumber, fingerprint)));
    }
  }
  return times;
}

std::string FormatTableSignatures(const TableSignatureTimes& times) {
  std::string text;
  for (const auto& [fingerprint, time] : times) {
    text += fmt::format("{} {}\n", fingerprint, time.time_since_epoch().count());
  }
  return text;
}

platform::Result<TableSignatureTimes> LoadTableSignatures(const std::string& path) {
  struct stat st {};
  // Only a missing file means no times yet. lstat does not follow links, so a link with no target
  // is not taken for a missing file and goes on to the read.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return TableSignatureTimes{};
  auto text = platform::ReadFileUpTo(path, kMaxStateFile);
  if (!text) return Fail(text.error());
  auto times = ParseTableSignatures(*text);
  if (!times) return Fail(Error::New(fmt::format("{}: {}", path, times.error().Text())));
  return times;
}

platform::Status SaveTableSignatures(const std::string& path, const TableSignatureTimes& times) {
  const std::string dir = path.substr(0, path.rfind('/'));
  // A file directly under the root, such as "/state", leaves dir empty, and there is nothing to
  // create.
  if (!dir.empty()) {
    if (auto made = platform::MakeDirUnlessPresent(dir, 0755); !made) return Fail(made.error());
  }
  return ReplaceFileAtomically(path, FormatTableSignatures(times), 0644);
}

}  // namespace kelvo::storage
