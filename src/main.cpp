// Start-up and shut-down of kelvo-os-update: fixed configuration, the
// operation log, developer mode, wiring, one update dialogue, exit status.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
#include "platform/process/spawn_setup.h"
#include "platform/run_lock.h"
#include "program_setup.h"
#include "service/kelvo_update.h"
#include "storage/dpkg_package_manager.h"
#include "storage/local_storage.h"
#include "storage/remote_storage.h"
#include "whiptail/whiptail.h"

namespace kelvo {
namespace {

constexpr const char* kOperationLog = "kelvo-os-update.log";

// The abnormal end: the error text with continuation lines indented by a
// tab, a short note of where the run stopped, exit status 2.
[[noreturn]] void Panic(const platform::Error& err, const char* where) {
  std::string text = "panic: ";
  for (char c : err.Text()) {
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

int main() {
  using namespace kelvo;
  program::EnsureStandardStreams();
  // A closed pipe on standard error or a reset connection must come back as
  // an error value, not end the run silently half-way. Children get the
  // default back (RunChild).
  std::signal(SIGPIPE, SIG_IGN);
  config::Config cfg = program::BuildTimeConfig();

  // Children (dpkg above all, which needs ldconfig and start-stop-daemon)
  // find their tools whatever environment we were started with.
  platform::CompleteSearchPath();
  if (auto locked = platform::TakeRunLock(); !locked) Panic(locked.error(), "the run lock was not taken");
  auto logFile = platform::OpenLogFile(kOperationLog, 0664);
  if (!logFile) Panic(logFile.error(), "the operation log could not be opened");
  platform::Status outcome;
  // The proxy of the run; proxy.Description() names it, its password
  // replaced, for any report of how the run ended.
  platform::ProxyChoice proxy;
  {
    // The log closes when this block ends, on the normal and the abnormal way out.
    platform::Logger logger(platform::FileLogOutput(std::move(*logFile)));
    whiptail::Whiptail interactiveBox;

    cfg.DevMode = program::DevModeOn();

    // Chosen once, before the first request: the environment's proxy as
    // libcurl reads it, else apt's (one apt-config run), else none.
    proxy = platform::ChooseProxy(platform::ProcessEnvironment(), platform::ReadAptConfig, cfg.KelvoOsUpdateUrl);
    // The one client of the run: the version table and every download.
    auto httpClient = platform::NewCurlHttpClient(program::RunHttpClientOptions(cfg, proxy));
    auto localStorage = storage::NewLocalStorage(cfg);
    auto remoteStorage = storage::NewRemoteStorage(cfg, logger, *httpClient);
    auto packageManager = storage::NewDpkgPackageManager(logger, DpkgWaitLimit());
    auto service =
        service::NewKelvoUpdateService(cfg, logger, interactiveBox, *localStorage, *remoteStorage, *packageManager);
    outcome = service.Update();
  }
  if (!outcome) Panic(outcome.error(), "the update dialogue ended with an error");
  return 0;
}
