// A real terminal for tests: a program in a detached session of a private
// tmux server, whose screen can be read and to which keys can be sent.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kelvo::testing {

struct TmuxOptions {
  int Width = 100;
  int Height = 30;
  // NAME=value pairs for the program (and the tmux server). whiptail needs
  // a UTF-8 locale for Cyrillic; C.UTF-8 is the only one on these machines.
  std::vector<std::string> Env = {"LANG=C.UTF-8"};
  std::string Workdir;  // empty: the test's working directory
};

class TmuxSession {
 public:
  // Starts `argv` directly (no shell; use {"sh", "-c", ...} for one) on a
  // server whose socket lies in a fresh temporary directory, so parallel
  // tests never meet and nothing is left behind.
  explicit TmuxSession(const std::vector<std::string>& argv, TmuxOptions options = {});
  ~TmuxSession();  // kills the server and whatever still runs in it
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Empty when the session started; otherwise what tmux said.
  const std::string& StartError() const { return startError_; }

  // tmux key names ("Enter", "Escape", "Tab", "Down") or literal text.
  bool SendKeys(const std::vector<std::string>& keys);
  // The visible screen, one line per row.
  std::string Capture();
  // Polls the screen until it holds `text`; false when the time runs out.
  bool WaitForText(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void Kill();

 private:
  TempDir dir_;
  std::string socket_;
  std::string startError_;
  std::vector<std::string> env_;
  bool alive_ = false;
};

// Polls until `path` exists and is not empty, then returns its content.
std::optional<std::string> WaitForFile(const std::string& path,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace kelvo::testing
