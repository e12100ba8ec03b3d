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
#include "platform/curl_http_client.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/logger.h"
#include "service/kelvo_update.h"
#include "storage/local_storage.h"
#include "storage/remote_storage.h"
#include "whiptail/whiptail.h"

namespace kelvo {
namespace {

constexpr const char* kOperationLog = "kelvo-os-update.log";
constexpr const char* kDevModeMarker = "/etc/kelvo-os-update/dev_mode";
// Held for the whole run; the kernel lets go of it when the process ends,
// however it ends, so nothing stale can stop a later run.
constexpr const char* kRunLock = "/run/lock/kelvo-os-update.lock";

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

// A standard stream that was closed when we were started would otherwise be
// handed to the next file we open: the log could become standard error.
void EnsureStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened != fd) std::_Exit(2);  // nothing sane to report on, or with
  }
}

// One run at a time: two runs would remove each other's scratch
// directories and install each other's half-written files. Returns without
// closing the descriptor, so the lock lasts as long as the process.
void TakeRunLock() {
  auto lock = platform::CreateFile(kRunLock, O_RDWR | O_NOFOLLOW | O_NOCTTY, 0600);
  if (!lock) Panic(lock.error(), "the run lock could not be taken");
  const int fd = lock->Release();
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return;
  if (errno == EWOULDBLOCK) {
    Panic(platform::Error::New(fmt::format(
              "другой запуск kelvo-os-update уже выполняется (блокировка {} занята); дождитесь его окончания",
              kRunLock)),
          "another run is in progress");
  }
  Panic(platform::SysError("flock", kRunLock, errno), "the run lock could not be taken");
}

config::Config BuildTimeConfig() {
  config::Config cfg;
  cfg.KelvoOsUpdateUrl = KELVO_OS_UPDATE_URL;
  cfg.ReleaseKeyring = KELVO_RELEASE_KEYRING;
  cfg.BuildTime = std::chrono::sys_seconds(std::chrono::seconds(KELVO_BUILD_TIME));
  return cfg;
}

// The options of the run's one client. The end-to-end build alone defines
// the KELVO_E2E_*_LIMIT_MS and KELVO_E2E_BODY_WINDOW_* values, so that its
// fault cases wait seconds rather than minutes for a server that has gone
// quiet, dribbles out a head or trickles a body; the updater is built
// without them.
platform::HttpClientOptions RunHttpClientOptions(const config::Config& cfg) {
  platform::HttpClientOptions options;
  options.BuildTime = cfg.BuildTime;
#ifdef KELVO_E2E_STALL_LIMIT_MS
  options.StallLimit = std::chrono::milliseconds(KELVO_E2E_STALL_LIMIT_MS);
#endif
#ifdef KELVO_E2E_HEAD_LIMIT_MS
  options.HeadLimit = std::chrono::milliseconds(KELVO_E2E_HEAD_LIMIT_MS);
#endif
#ifdef KELVO_E2E_BODY_WINDOW_MS
  options.BodyWindow = std::chrono::milliseconds(KELVO_E2E_BODY_WINDOW_MS);
  options.BodyWindowMinBytes = KELVO_E2E_BODY_WINDOW_MIN_BYTES;
#endif
  return options;
}

}  // namespace
}  // namespace kelvo

int main() {
  using namespace kelvo;
  EnsureStandardStreams();
  // A closed pipe on standard error or a reset connection must come back as
  // an error value, not end the run silently half-way. Children get the
  // default back (RunChild).
  std::signal(SIGPIPE, SIG_IGN);
  config::Config cfg = BuildTimeConfig();

  TakeRunLock();
  auto logFile = platform::OpenLogFile(kOperationLog, 0664);
  if (!logFile) Panic(logFile.error(), "the operation log could not be opened");
  platform::Status outcome;
  {
    // The log closes when this block ends, on the normal and the abnormal way out.
    platform::Logger logger(platform::FileLogOutput(std::move(*logFile)));
    whiptail::Whiptail interactiveBox;

    struct stat st {};
    cfg.DevMode = ::stat(kDevModeMarker, &st) == 0;

    // The one client of the run: the version table and every download.
    auto httpClient = platform::NewCurlHttpClient(RunHttpClientOptions(cfg));
    auto localStorage = storage::NewLocalStorage(cfg);
    auto remoteStorage = storage::NewRemoteStorage(cfg, logger, *httpClient);
    auto service = service::NewKelvoUpdateService(cfg, logger, interactiveBox, *localStorage, *remoteStorage);
    outcome = service.Update();
  }
  if (!outcome) Panic(outcome.error(), "the update dialogue ended with an error");
  return 0;
}
