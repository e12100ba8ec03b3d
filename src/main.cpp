// Start-up and shut-down of kelvo-os-update: fixed configuration, the
// operation log, developer mode, wiring, one update dialogue, exit status.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/config.h"
#include "platform/curl_http_client.h"
#include "platform/error.h"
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

config::Config BuildTimeConfig() {
  config::Config cfg;
  cfg.KelvoOsUpdateUrl = KELVO_OS_UPDATE_URL;
  return cfg;
}

// The client of the whole run. The end-to-end build alone defines
// KELVO_E2E_STALL_LIMIT_MS, so that its fault cases wait seconds rather than
// minutes for a server that has gone quiet; the updater is built without it.
platform::HttpClient& RunHttpClient() {
#ifdef KELVO_E2E_STALL_LIMIT_MS
  static platform::HttpClient* const client = [] {
    platform::HttpClientOptions options;
    options.StallLimit = std::chrono::milliseconds(KELVO_E2E_STALL_LIMIT_MS);
    return platform::NewCurlHttpClient(options).release();
  }();
  return *client;
#else
  return platform::DefaultHttpClient();
#endif
}

}  // namespace
}  // namespace kelvo

int main() {
  using namespace kelvo;
  config::Config cfg = BuildTimeConfig();

  int logFd = ::open(kOperationLog, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0664);
  if (logFd < 0) Panic(platform::SysError("open", kOperationLog, errno), "the operation log could not be opened");
  platform::Status outcome;
  {
    // The log closes when this block ends, on the normal and the abnormal way out.
    platform::Logger logger(platform::FileLogOutput(logFd));
    whiptail::Whiptail interactiveBox;

    struct stat st {};
    cfg.DevMode = ::stat(kDevModeMarker, &st) == 0;

    auto localStorage = storage::NewLocalStorage(cfg);
    auto remoteStorage = storage::NewRemoteStorage(cfg, logger, RunHttpClient());
    auto service = service::NewKelvoUpdateService(cfg, logger, interactiveBox, *localStorage, *remoteStorage);
    outcome = service.Update();
  }
  if (!outcome) Panic(outcome.error(), "the update dialogue ended with an error");
  return 0;
}
