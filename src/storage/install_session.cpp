#include "storage/install_session.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/text/go_quote.h"
#include "service/interruption_texts.h"

namespace kelvo::storage {
namespace {

// The directory and the file as apt keeps its own: the directory readable
// by all, the file by root and the adm group, who read the system's logs.
constexpr mode_t kTranscriptDirMode = 0755;
constexpr mode_t kTranscriptMode = 0640;

gid_t AdmGroup() {
  group entry{};
  group* found = nullptr;
  char buffer[1024];
  if (::getgrnam_r("adm", &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->gr_gid;
  return 0;
}

bool Plain(const std::string& word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '\'';
  });
}

}  // namespace

std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = Plain(program) ? program : platform::GoQuote(program);
  for (const auto& a : args) line += " " + (Plain(a) ? a : platform::GoQuote(a));
  return line;
}

BoardInstallSession::BoardInstallSession(platform::RunSignals& signals, Options options)
    : signals_(signals), options_(std::move(options)) {
  if (!options_.Now) options_.Now = [] { return std::chrono::system_clock::now(); };
}

BoardInstallSession::~BoardInstallSession() { End(); }

void BoardInstallSession::Begin(const std::string& version) {
  if (begun_) return;
  begun_ = true;
  version_ = version;
  const int out = options_.UserOutput;
  signals_.EnterInstall([this, out](int) {
    if (!signals_.TerminalLost()) (void)platform::WriteAll(out, service::kStopNotice, "standard output");
  });
  if (options_.TakeInhibitor) {
    // Without logind (a board with no D-Bus) the install goes on unguarded,
    // as it did before there was a lock to take.
    if (auto lock = options_.TakeInhibitor(service::InstallingWhy(version))) inhibitor_ = std::move(*lock);
  }
  openTranscript();
  header("установка версии " + version);
  platform::UseChildTerminal(this);
}

void BoardInstallSession::End() {
  if (!begun_) return;
  endSteps();
  signals_.LeaveInstall();
}

void BoardInstallSession::EndFailed() {
  if (begun_) endSteps();
}

void BoardInstallSession::endSteps() {
  begun_ = false;
  platform::UseChildTerminal(nullptr);
  header("конец установки версии " + version_);
  inhibitor_ = platform::File();
}

std::optional<std::string> BoardInstallSession::StopAsked() {
  const int sig = signals_.StopSignal();
  if (sig == 0) return std::nullopt;
  return platform::SignalName(sig);
}

void BoardInstallSession::ChildStarts(const std::string& program, const std::vector<std::string>& args) {
  header(version_ + ": " + CommandLine(program, args));
}

void BoardInstallSession::ChildPrinted(std::string_view bytes) {
  if (transcript_.IsOpen()) (void)platform::WriteAll(transcript_.Fd(), bytes, options_.TranscriptPath);
}

// Opened once a run, at its first install, and kept; a board whose /var/log
// cannot take it installs all the same, standard error saying why.
void BoardInstallSession::openTranscript() {
  if (transcriptTried_) return;
  transcriptTried_ = true;
  const std::string& path = options_.TranscriptPath;
  const auto slash = path.rfind('/');
  platform::Status ready;
  if (slash != std::string::npos && slash > 0) {
    if (auto made = platform::MakeDirUnlessPresent(path.substr(0, slash), kTranscriptDirMode); !made) {
      ready = platform::Fail(made.error());
    }
  }
  if (ready) {
    // Never through a link planted under the name.
    auto file = platform::CreateFile(path, O_WRONLY | O_APPEND | O_NOFOLLOW, kTranscriptMode);
    if (file) {
      transcript_ = std::move(*file);
      (void)!::fchown(transcript_.Fd(), 0, AdmGroup());
      (void)!::fchmod(transcript_.Fd(), kTranscriptMode);
    } else {
      ready = platform::Fail(file.error());
    }
  }
  if (!ready) {
    // Not in the operation log, which holds download and install steps only.
    const std::string notice = "kelvo-os-update: журнал вывода установки не открыт: " + ready.error().Text() + "\n";
    (void)platform::WriteAll(STDERR_FILENO, notice, "standard error");
  }
}

void BoardInstallSession::header(const std::string& what) {
  if (!transcript_.IsOpen()) return;
  const std::string line = "\n=== " + platform::Rfc3339Local(options_.Now()) + " " + what + " ===\n";
  (void)platform::WriteAll(transcript_.Fd(), line, options_.TranscriptPath);
}

}  // namespace kelvo::storage
