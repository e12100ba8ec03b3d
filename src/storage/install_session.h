// The board's side of a version's install steps (service::InstallSession):
// the terminal of the program's own that its children run on, relayed to the
// user's (platform/process/child_terminal.h), the transcript of what they
// print, the logind lock that holds off a shutdown, and the run's signals
// switched to "let the step end".
#pragma once

#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/log/logger.h"  // Rfc3339Local
#include "platform/process/child_terminal.h"
#include "platform/run_signals.h"
#include "service/ports.h"

namespace kelvo::storage {

// Where the children's output is kept, as apt keeps dpkg's in
// /var/log/apt/term.log.
inline constexpr const char* kTranscriptPath = "/var/log/kelvo-os-update/term.log";

class BoardInstallSession final : public service::InstallSession, public platform::ChildTerminal {
 public:
  // Takes the shutdown inhibitor lock, `why` being the reason logind shows;
  // an error (no logind, no D-Bus) lets the install go on without one.
  using Inhibit = std::function<platform::Result<platform::File>(const std::string& why)>;

  struct Options {
    std::string TranscriptPath = kTranscriptPath;
    Inhibit TakeInhibitor;
    int UserInput = STDIN_FILENO;
    int UserOutput = STDOUT_FILENO;
    // Local time of the transcript's headers; defaults to the system clock.
    std::function<std::chrono::system_clock::time_point()> Now;
  };

  BoardInstallSession(platform::RunSignals& signals, Options options);
  ~BoardInstallSession() override;
  BoardInstallSession(const BoardInstallSession&) = delete;
  BoardInstallSession& operator=(const BoardInstallSession&) = delete;

  void Begin(const std::string& version) override;
  void End() override;
  void EndFailed() override;
  std::optional<std::string> StopAsked() override;
  bool TerminalLost() override { return signals_.TerminalLost(); }

  int UserInput() const override { return options_.UserInput; }
  int UserOutput() const override { return options_.UserOutput; }
  int WakeFd() const override { return signals_.WakeFd(); }
  void Woken() override { signals_.ClearWake(); }
  bool Lost() const override { return signals_.TerminalLost(); }
  void MarkLost() override { signals_.MarkTerminalLost(); }
  void ChildStarts(const std::string& program, const std::vector<std::string>& args) override;
  void ChildPrinted(std::string_view bytes) override;

 private:
  void openTranscript();
  void header(const std::string& what);
  void endSteps();

  platform::RunSignals& signals_;
  Options options_;
  bool begun_ = false;
  std::string version_;
  bool transcriptTried_ = false;
  platform::File transcript_;
  platform::File inhibitor_;
};

// The transcript's header of one step: "PROGRAM ARG...", each word that is
// not plain quoted in Go's %q form.
std::string CommandLine(const std::string& program, const std::vector<std::string>& args);

}  // namespace kelvo::storage
