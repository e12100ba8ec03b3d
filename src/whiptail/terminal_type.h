// Whether whiptail's terminal library (S-Lang) can drive the terminal that
// TERM names. With a name it finds no entry for (alacritty, foot, wezterm,
// … on a board with ncurses-base only: ssh passes the client's TERM on)
// whiptail prints "Unknown terminal" and ends with status 1, and with one
// that cannot clear the screen or place the cursor (dumb) likewise: both
// would read as "Пропустить". The library's own search is mirrored here,
// not guessed at, so that a name whiptail takes is never refused.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::whiptail {

enum class TermSupport {
  kUsable,
  kNoEntry,     // no terminfo entry, no TERMCAP, no built-in one
  kCannotDraw,  // its entry can neither clear the screen nor place the cursor
};

// What the search reads: the environment and the files.
struct TerminfoLookup {
  std::function<std::optional<std::string>(const std::string& name)> Env;
  // The first bytes of a file (enough for an entry's header, its flags,
  // numbers and string offsets), or nullopt when there is none to read.
  std::function<std::optional<std::string>(const std::string& path)> Read;
  // The library's fixed directories, after TERMINFO_DIRS, TERMINFO and
  // $HOME/.terminfo, in its order.
  std::vector<std::string> SystemDirs = {
      "/usr/local/etc/terminfo", "/usr/local/share/terminfo", "/usr/local/lib/terminfo", "/etc/terminfo",
      "/usr/share/terminfo",     "/usr/lib/terminfo",         "/usr/share/lib/terminfo", "/lib/terminfo"};
};

// The process's environment and files.
TerminfoLookup BoardTerminfo();

// Looks for `term` as the library does: an entry "<dir>/<first letter>/<name>"
// or "<dir>/<hex of the first letter>/<name>" in each directory in turn (the
// first found decides), then TERMCAP when set, then the library's built-in
// entries (names beginning with xterm, rxvt, Eterm, linux, con, or vt and a
// digit 1 to 9 but vt52, and exactly screen).
TermSupport FindTermSupport(const std::string& term, const TerminfoLookup& lookup);

// Whether a compiled terminfo entry (legacy or 32-bit format) has the
// strings clear_screen and cursor_address; nullopt when `entry` is not one.
std::optional<bool> EntryCanDraw(const std::string& entry);

}  // namespace kelvo::whiptail
