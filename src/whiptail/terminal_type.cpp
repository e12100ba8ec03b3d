/*
 * Decides from a terminal's name whether boxes can be drawn on it. The search builds a list of
 * directories, reads candidate files through the lookup it is given, and lets the entry parser
 * judge their bytes. It touches the environment and the disk only through that lookup, so tests
 * can swap in a made-up board. The parser reads just the header and two string offsets, which is
 * why a file's first bytes are enough.
 */
#include "whiptail/terminal_type.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/files.h"

namespace kelvo::whiptail {
namespace {

// Header, names, flags, numbers and the string offsets fit in this for any
// entry a board has; the string table itself is never needed.
constexpr std::size_t kEntryHead = 8192;

// Indexes in a compiled entry's string offsets (term(5)).
constexpr std::size_t kClearScreen = 5;
constexpr std::size_t kCursorAddress = 10;

// Reads two bytes, low one first, as a signed number: 1A 01 gives 282 (octal 0432), FF FF gives
// -1. The caller must make sure that both bytes exist.
int Short(const std::string& bytes, std::size_t at) {
  const auto lo = static_cast<unsigned char>(bytes[at]);
  const auto hi = static_cast<unsigned char>(bytes[at + 1]);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
}

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= list.size()) {
    // Clamping "not found" to the list's size lets the last part end the loop; npos + 1 would wrap
    // to 0 and start over. Empty parts are dropped: "::/a" gives just "/a".
    const std::size_t end = std::min(list.find(':', start), list.size());
    if (end > start) parts.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool BuiltIn(const std::string& term) {
  for (const char* prefix : {"xterm", "rxvt", "Eterm", "linux", "con"}) {
    if (term.starts_with(prefix)) return true;
  }
  if (term.size() >= 3 && term.starts_with("vt") && term[2] >= '1' && term[2] <= '9' && term != "vt52") return true;
  return term == "screen";
}

}  // namespace

TerminfoLookup BoardTerminfo() {
  TerminfoLookup lookup;
  lookup.Env = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  lookup.Read = [](const std::string& path) -> std::optional<std::string> {
    // With O_NONBLOCK, opening a FIFO does not wait for a writer.
    auto file = platform::OpenFile(path, O_RDONLY | O_NONBLOCK);
    if (!file) return std::nullopt;
    std::string bytes(kEntryHead, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
      auto n = platform::ReadSome(file->Fd(), bytes.data() + filled, bytes.size() - filled, path);
      // A read error ends the loop like the end of the file does; what was read so far is
      // returned, possibly nothing, and EntryCanDraw turns down anything under 12 bytes.
      if (!n || *n == 0) break;
      filled += *n;
    }
    bytes.resize(filled);
    return bytes;
  };
  return lookup;
}

std::optional<bool> EntryCanDraw(const std::string& entry) {
  if (entry.size() < 12) return std::nullopt;
  const int magic = Short(entry, 0);
  if (magic != 0432 && magic != 01036) return std::nullopt;
  const std::size_t numberSize = magic == 01036 ? 4 : 2;
  const int names = Short(entry, 2), flags = Short(entry, 4), numbers = Short(entry, 6), strings = Short(entry, 8);
  if (names < 0 || flags < 0 || numbers < 0 || strings < 0) return std::nullopt;
  // Finds where the string offsets begin. With 23 bytes of names, 38 flags and 15 two-byte
  // numbers: 12 + 23 + 38 = 73, rounded up to 74, plus 30 is 104; clear_screen's offset is then at
  // 114 and cursor_address's at 124.
  std::size_t at = 12 + static_cast<std::size_t>(names) + static_cast<std::size_t>(flags);
  at += at % 2;  // the numbers start on an even byte
  at += static_cast<std::size_t>(numbers) * numberSize;
  // A negative offset means the terminal lacks the string. An index past the entry's count, or
  // past the bytes read, counts as lacking too, so a truncated entry gives false, not nullopt.
  const auto present = [&](std::size_t index) {
    const std::size_t offset = at + 2 * index;
    return index < static_cast<std::size_t>(strings) && offset + 2 <= entry.size() && Short(entry, offset) >= 0;
  };
  return present(kClearScreen) && present(kCursorAddress);
}

TermSupport FindTermSupport(const std::string& term, const TerminfoLookup& lookup) {
  // Also keeps term[0] below from being taken of an empty name.
  if (term.empty()) return TermSupport::kNoEntry;
  // A name with a "/" would reach outside the directories.
  const bool plainName = term.find('/') == std::string::npos && term != "." && term != "..";
  std::vector<std::string> dirs;
  if (auto list = lookup.Env("TERMINFO_DIRS")) dirs = Split(*list);
  if (auto one = lookup.Env("TERMINFO"); one && !one->empty()) dirs.push_back(*one);
  if (auto home = lookup.Env("HOME"); home && !home->empty()) dirs.push_back(*home + "/.terminfo");
  dirs.insert(dirs.end(), lookup.SystemDirs.begin(), lookup.SystemDirs.end());
  if (plainName) {
    const std::string letter(1, term[0]);
    const std::string hex = fmt::format("{:02x}", static_cast<unsigned char>(term[0]));
    for (const std::string& dir : dirs) {
      for (const std::string& sub : {letter, hex}) {
        auto entry = lookup.Read(dir + "/" + sub + "/" + term);
        if (!entry) continue;
        // A file that is no entry lets the search go on, but a real entry ends it even when it
        // cannot draw and a later directory holds a better one.
        if (auto draws = EntryCanDraw(*entry)) return *draws ? TermSupport::kUsable : TermSupport::kCannotDraw;
      }
    }
  }
  // Reached also by names that are not plain, which skip just the directories. TERMCAP's content
  // is not examined.
  if (auto termcap = lookup.Env("TERMCAP"); termcap && !termcap->empty()) return TermSupport::kUsable;
  return BuiltIn(term) ? TermSupport::kUsable : TermSupport::kNoEntry;
}

}  // namespace kelvo::whiptail
