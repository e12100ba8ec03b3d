/*
 * Builds the text of version tables and puts the files they name into the board's server
 * directory, so that a case's table and its served files agree.
 */
#include "e2e_fixtures.h"

namespace kelvo::e2e {

std::string VersionDirUrl(const std::string& name) { return std::string(KELVO_E2E_URL) + name; }

std::string Section(const std::string& name, const std::string& number, const std::string& keys, bool test) {
  return "[" + name + "]\nTest = " + (test ? "true" : "false") + "\nDate = 01.02.24\nVersion = " + number + "\n" +
         keys + "\n";
}

void ServeFullVersion(BoardSandbox& board, const std::string& name) {
  board.ServeScript(name, "preinst");
  board.ServeScript(name, "postinst");
  board.ServeScript(name, "setup-tool");
  board.ServeTinyDeb(name, "kelvo-hello_1.0_all.deb", "kelvo-hello");
  // extra-snap gets no script here, which leaves one snap of kFullKeys without its file.
  board.ServeScript(name, "hello-snap");
  board.ServeScript(name, "htop");
  board.ServeScript(name, "curl");
}

void ServeScriptsOnly(BoardSandbox& board, const std::string& name) {
  board.ServeScript(name, "preinst");
  board.ServeScript(name, "postinst");
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a `to` that contains `from` still ends: "a" to
  // "aa" turns "aba" into "aabaa".
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace kelvo::e2e
