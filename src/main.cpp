// Start-up and shut-down of kelvo-os-update: fixed configuration, the
// operation log, developer mode, the terminal check, wiring, one update
// dialogue, the system log's message of an abnormal end, exit status.
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "config/config.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/http/curl_http_client.h"
#include "platform/http/http_client.h"
#include "platform/http/proxy_choice.h"
#include "platform/log/logger.h"
#include "platform/log/system_log.h"
#include "platform/process/child_terminal.h"
#include "platform/process/spawn_setup.h"
#include "platform/run_lock.h"
#include "platform/run_signals.h"
#include "platform/shutdown_inhibitor.h"
#include "platform/text/control_bytes.h"
#include "program_setup.h"
#include "service/dialogue_texts.h"
#include "service/interruption_texts.h"
#include "service/kelvo_update.h"
#include "storage/board_reboot.h"
#include "storage/dpkg_package_manager.h"
#include "storage/install_session.h"
#include "storage/local_storage.h"
#include "storage/remote_storage.h"
#include "storage/system_log_report.h"
#include "whiptail/box_terminal.h"
#include "whiptail/whiptail.h"

namespace kelvo {
namespace {

constexpr const char* kOperationLog = "kelvo-os-update.log";

// The abnormal end: one message to the system log (the version being
// installed, if any, and the error's text), then the error on standard
// error with continuation lines indented by a tab and a short note of where
// the run stopped, exit status 2.
[[noreturn]] void Panic(storage::SystemLogReport& report, const platform::Error& err, const char* where) {
  // The thread that takes the run's signals may end the run as well: one
  // panic line, one message, whichever comes first.
  static std::atomic<bool> panicking{false};
  if (panicking.exchange(true)) {
    for (;;) ::pause();
  }
  // _Exit skips every destructor, the relay's among them: the user's
  // terminal gets its mode back here.
  platform::RestoreUserTerminal();
  report.RunFailed(err);
  std::string text = "panic: ";
  // A control byte from the table or a server must not drive the terminal;
  // the tab of a continuation line is ours.
  for (char c : platform::EscapeControls(err.Text())) {
    text += c;
    if (c == '\n') text += '\t';
  }
  text += "\n\nkelvo-os-update: ";
  text += where;
  text += "\n";
  (void)!::write(STDERR_FILENO, text.data(), text.size());
  std::_Exit(2);
}

// How long the run waits for another process that installs packages. The
// end-to-end build alone defines KELVO_E2E_DPKG_WAIT_LIMIT_MS, so that a case
// gone wrong ends in seconds; the updater waits the full limit.
std::chrono::milliseconds DpkgWaitLimit() {
#ifdef KELVO_E2E_DPKG_WAIT_LIMIT_MS
  return std::chrono::milliseconds(KELVO_E2E_DPKG_WAIT_LIMIT_MS);
#else
  return storage::kDpkgWaitLimit;
#endif
}

}  // namespace
}  // namespace kelvo

// The start-up order (docs/ARCHITECTURE.md keeps it too): standard streams,
// SIGPIPE, the run's signals, the configuration, the search path completed,
// the run lock, the operation log, the developer-mode marker, the terminal
// and whiptail, the proxy choice, then the dialogue. An abnormal end sends
// its message to the system log first, then writes its panic line.
int main() {
  using namespace kelvo;
  auto streams = program::EnsureStandardStreams();
  // A closed pipe on standard error or a reset connection must come back as
  // an error value, not end the run silently half-way. Children get the
  // default back (RunChild).
  std::signal(SIGPIPE, SIG_IGN);
  // Connected at its first message, so it never takes a standard stream's
  // number.
  auto systemLog = platform::NewSyslogSink("kelvo-os-update");
  storage::SystemLogReport report(*systemLog);
  if (!streams) {
    report.RunFailed(streams.error());
    std::_Exit(2);  // no standard error to write a panic line to
  }
  // Before any other thread exists, so that every one inherits the blocked
  // signals. Until a version's install steps begin, nothing is installed: a
  // hang-up, Ctrl-C or SIGTERM ends the run at once, as a failure does
  // (what a failure leaves stays, a signed build's kept files included).
  platform::RunSignals signals([&report](int sig) {
    Panic(report, platform::Error::New(service::InterruptedBeforeInstallText(platform::SignalName(sig))),
          "a signal ended the run before anything was installed");
  });
  config::Config cfg = program::BuildTimeConfig();

  // Children (dpkg above all, which needs ldconfig and start-stop-daemon)
  // find their tools whatever environment we were started with.
  platform::CompleteSearchPath();
  // Only a dpkg that we start under our own hold of dpkg's frontend lock may
  // skip that lock; a claim inherited from whoever started us is not ours.
  ::unsetenv(storage::kDpkgFrontendLockedName);
  if (auto locked = platform::TakeRunLock(); !locked) Panic(report, locked.error(), "the run lock was not taken");
  auto logFile = platform::OpenLogFile(kOperationLog, 0664);
  if (!logFile) Panic(report, logFile.error(), "the operation log could not be opened");
  cfg.DevMode = program::DevModeOn();
  // Before any request: without a terminal every box would fail and read as
  // "Пропустить", and the run would end with 0 having done nothing. whiptail
  // is looked up on the completed search path, as the boxes start it.
  if (auto boxes = whiptail::CheckBoxTerminal(whiptail::ProbeBoxTerminal()); !boxes) {
    Panic(report, boxes.error(), "the dialogue has no terminal");
  }

  // Chosen once, before the first request: the environment's proxy as
  // libcurl reads it, else apt's (one apt-config run), else none. The system
  // log's message of a failed run names it, its password replaced.
  const platform::ProxyChoice proxy =
      platform::ChooseProxy(platform::ProcessEnvironment(), platform::ReadAptConfig, cfg.KelvoOsUpdateUrl);
  if (proxy.InUse()) report.SetProxy(proxy.Description());

  platform::Status outcome;
  bool reboot = false;
  {
    // The log closes when this block ends, on the normal and the abnormal way out.
    platform::Logger logger(platform::FileLogOutput(std::move(*logFile)));
    whiptail::Whiptail interactiveBox;

    // The one client of the run: the version table and every download.
    auto httpClient = platform::NewCurlHttpClient(program::RunHttpClientOptions(cfg, proxy));
    auto localStorage = storage::NewLocalStorage(cfg);
    auto remoteStorage = storage::NewRemoteStorage(cfg, logger, *httpClient);
    auto packageManager = storage::NewDpkgPackageManager(logger, DpkgWaitLimit());
    storage::BoardInstallSession::Options sessionOptions;
    sessionOptions.TakeInhibitor = [](const std::string& why) {
      platform::InhibitorRequest request;
      request.Who = "kelvo-os-update";
      request.Why = why;
      return platform::TakeInhibitorLock(request);
    };
    storage::BoardInstallSession installSession(signals, std::move(sessionOptions));
    auto service = service::NewKelvoUpdateService(cfg, logger, interactiveBox, *localStorage, *remoteStorage,
                                                  *packageManager, report, installSession);
    outcome = service.Update();
    reboot = outcome && service.RebootAsked();
  }
  if (!outcome) Panic(report, outcome.error(), "the update dialogue ended with an error");
  // The user chose "Перезагрузить": only now, with the log closed.
  if (reboot) {
    // The shutdown's SIGTERM may reach us before we return: the reboot the
    // user chose is not a failed run.
    signals.Stop();
    if (auto rebooted = storage::RebootBoard(); !rebooted) {
      whiptail::Whiptail box;
      (void)box.ShowMsgBox(service::kGeneralTitle, service::Details(service::kRebootFailed, rebooted.error()), 0, 0);
      Panic(report, rebooted.error(), "the reboot could not be started");
    }
  }
  return 0;
}
