/*
 * Tests the entry parser on real compiled entries, then the search on made-up boards. The parser's
 * cases need the machine running them to have those entries under /lib/terminfo. For the search,
 * the same real bytes are placed at invented paths, with xterm standing for an entry that can draw
 * and dumb for one that cannot. The result then shows which file decided.
 */
#include "whiptail/terminal_type.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kelvo::whiptail {
namespace {

// Entries of the machine's own ncurses-base: the legacy format (dumb, xterm)
// and the 32-bit one (xterm-256color).
std::string MachineEntry(const std::string& rel) { return kelvo::testing::ReadFile("/lib/terminfo/" + rel); }

// A board whose files are `files` and whose environment is `env`.
TerminfoLookup FakeTerminfo(std::map<std::string, std::string> files, std::map<std::string, std::string> env) {
  TerminfoLookup lookup;
  // Both lambdas hold copies of the maps, because the lookup outlives this function's parameters.
  lookup.Env = [env](const std::string& name) -> std::optional<std::string> {
    auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
  lookup.Read = [files](const std::string& path) -> std::optional<std::string> {
    auto found = files.find(path);
    if (found == files.end()) return std::nullopt;
    return found->second;
  };
  // Two directories are enough to show order: /usr/share/terminfo is searched before
  // /lib/terminfo.
  lookup.SystemDirs = {"/usr/share/terminfo", "/lib/terminfo"};
  return lookup;
}

TEST(TerminalTypeTest, CompiledEntriesTellWhetherTheyCanDraw) {
  // Stops here if the machine's entry is empty, before its bytes are judged below.
  ASSERT_FALSE(MachineEntry("x/xterm-256color").empty());
  EXPECT_EQ(EntryCanDraw(MachineEntry("x/xterm")), true);
  EXPECT_EQ(EntryCanDraw(MachineEntry("x/xterm-256color")), true);
  EXPECT_EQ(EntryCanDraw(MachineEntry("d/dumb")), false);
  // Longer than the 12-byte header, so it is turned down for its first two bytes, not for its
  // length.
  EXPECT_EQ(EntryCanDraw("not a terminfo entry"), std::nullopt);
  // The header survives the cut, so this still counts as an entry, but the offsets lie past the
  // end and read as absent: false, not nullopt.
  EXPECT_EQ(EntryCanDraw(MachineEntry("x/xterm").substr(0, 40)), false) << "cut short: nothing to draw with";
}

// Each directory in the library's order, the first entry found deciding;
// then TERMCAP; then the built-in names.
TEST(TerminalTypeTest, TheSearchMirrorsTheBoxToolsLibrary) {
  const std::string xterm = MachineEntry("x/xterm"), dumb = MachineEntry("d/dumb");
  // Files maps a full path to the file's bytes, and Env a variable to its value; whatever is not
  // listed is missing or unset. In the last case the file sits at exactly the path the search
  // would put together from "." and the name, so kNoEntry shows that such a name is never looked
  // up in the directories.
  struct Case {
    std::string Name, Term;
    std::map<std::string, std::string> Files, Env;
    TermSupport Want;
  } cases[] = {
      {"a system entry", "xterm", {{"/lib/terminfo/x/xterm", xterm}}, {}, TermSupport::kUsable},
      {"dumb", "dumb", {{"/lib/terminfo/d/dumb", dumb}}, {}, TermSupport::kCannotDraw},
      {"no entry", "alacritty", {}, {}, TermSupport::kNoEntry},
      {"a directory named by hex", "foot", {{"/usr/share/terminfo/66/foot", xterm}}, {}, TermSupport::kUsable},
      {"TERMINFO_DIRS first",
       "foot",
       {{"/a/f/foot", dumb}, {"/usr/share/terminfo/f/foot", xterm}},
       {{"TERMINFO_DIRS", "::/a"}},
       TermSupport::kCannotDraw},
      {"TERMINFO", "foot", {{"/t/f/foot", xterm}}, {{"TERMINFO", "/t"}}, TermSupport::kUsable},
      {"HOME's own", "foot", {{"/root/.terminfo/f/foot", xterm}}, {{"HOME", "/root"}}, TermSupport::kUsable},
      {"not a compiled entry: looked further",
       "foot",
       {{"/usr/share/terminfo/f/foot", "junk"}, {"/lib/terminfo/f/foot", xterm}},
       {},
       TermSupport::kUsable},
      {"TERMCAP", "alacritty", {}, {{"TERMCAP", "alacritty:co#80:li#24:cl=\\E[H\\E[J:"}}, TermSupport::kUsable},
      {"an empty TERMCAP", "alacritty", {}, {{"TERMCAP", ""}}, TermSupport::kNoEntry},
      {"a path is no name", "../../x/xterm", {{"/lib/terminfo/./../../x/xterm", xterm}}, {}, TermSupport::kNoEntry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(FindTermSupport(c.Term, FakeTerminfo(c.Files, c.Env)), c.Want);
  }
  // Without an entry, as whiptail draws them all the same (checked with the
  // real one); an entry found would decide first.
  for (const char* builtIn : {"xterm-kitty", "rxvt-unicode-256color", "Eterm-color", "linux-16color", "con132x43",
                              "vt320", "vt100", "screen"}) {
    // With no files and no variables, the name alone can give this answer.
    EXPECT_EQ(FindTermSupport(builtIn, FakeTerminfo({}, {})), TermSupport::kUsable) << builtIn;
  }
  // Near misses of the built-in rules: vt52 is excepted by name, vt05 has a 0 after "vt", screen
  // must match whole, and Xterm differs in case.
  for (const char* none : {"vt52", "vt05", "screen-256color", "tmux-256color", "st-256color", "Xterm"}) {
    EXPECT_EQ(FindTermSupport(none, FakeTerminfo({}, {})), TermSupport::kNoEntry) << none;
  }
}

}  // namespace
}  // namespace kelvo::whiptail
