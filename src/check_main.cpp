// check-for-update: started by kelvo-os-update-check.timer, it fetches the
// version table as the updater does and leaves the name of the newest
// version the updater would offer in /run/kelvo-os-update/available, for the
// line that /etc/update-motd.d/90-kelvo-os-update shows at login.
//
// It must never stand in a person's way: it installs, asks and downloads
// nothing else, takes neither the updater's run lock nor dpkg's (nor probes
// them: a probe of an flock takes it, and a run started in that instant
// would end with "another run in progress"), and records no signature time,
// which only the updater, when it is shown the table, may do. Events and
// failures go to standard error, which is the journal under systemd.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/http/apt_config.h"
#include "platform/http/curl_http_client.h"
#include "platform/http/proxy_choice.h"
#include "platform/log/logger.h"
#include "platform/process/spawn_setup.h"
#include "program_setup.h"
#include "service/update_check.h"
#include "storage/local_storage.h"
#include "storage/remote_storage.h"
#include "storage/update_notice.h"

namespace kelvo {
namespace {

// The check's events as JSON lines on standard error, like the updater's log.
platform::Logger StandardErrorLogger() {
  const int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return platform::Logger();
  return platform::Logger(platform::FileLogOutput(platform::File(fd), "standard error"));
}

// The notice as the table says: written when a newer version is offered,
// removed when none is.
platform::Result<std::optional<service::FoundUpdate>> Check(const config::Config& cfg, const platform::Logger& logger) {
  // The updater's proxy rule: the environment's proxy, else apt's, else none.
  const platform::ProxyChoice proxy =
      platform::ChooseProxy(platform::ProcessEnvironment(), platform::ReadAptConfig, cfg.KelvoOsUpdateUrl);
  auto httpClient = platform::NewCurlHttpClient(program::RunHttpClientOptions(cfg, proxy));
  auto localStorage = storage::NewLocalStorage(cfg);
  auto remoteStorage = storage::NewRemoteStorage(cfg, logger, *httpClient, storage::SignatureTimes::kReadOnly);
  auto found = service::FindUpdate(cfg, *localStorage, *remoteStorage);
  if (!found) return found;
  if (*found) {
    KELVO_TRY(storage::WriteUpdateNotice(cfg.UpdateNoticePath, service::UpdateNoticeText(**found)));
  } else {
    KELVO_TRY(storage::RemoveUpdateNotice(cfg.UpdateNoticePath));
  }
  return found;
}

}  // namespace
}  // namespace kelvo

int main(int argc, char** argv) {
  using namespace kelvo;
  // The login script's question: does the notice still name a version newer
  // than the installed one? Exit status 0 for yes, 1 for no; nothing else is
  // read, written or fetched.
  if (argc == 2 && std::string_view(argv[1]) == "--notice-is-newer") {
    const config::Config cfg = program::BuildTimeConfig();
    auto notice = platform::ReadFileUpTo(cfg.UpdateNoticePath, 4096);
    auto installed = platform::ReadFileUpTo(cfg.KelvoOsVersionPath, 4096);
    return notice && installed && service::NoticeNamesANewerVersion(*notice, *installed) ? 0 : 1;
  }
  if (argc > 1) {
    constexpr std::string_view kUsage = "usage: check-for-update [--notice-is-newer]\n";
    (void)!::write(STDERR_FILENO, kUsage.data(), kUsage.size());
    return 2;
  }
  // With no standard error there is no journal line to leave either.
  if (!program::EnsureStandardStreams()) std::_Exit(2);
  // A closed standard error must come back as an error value, not end the
  // check half-way. Children get the default back (RunChild).
  std::signal(SIGPIPE, SIG_IGN);
  config::Config cfg = program::BuildTimeConfig();
  cfg.DevMode = program::DevModeOn();
  // apt-config and gpgv are found whatever environment we were started with.
  platform::CompleteSearchPath();

  const platform::Logger logger = StandardErrorLogger();
  auto found = Check(cfg, logger);
  if (!found) {
    // The notice stays as it was: a board offline for a while keeps what
    // it knew.
    logger.Info().Str("error", found.error().Text()).Msg("Проверка новых версий не удалась");
    return 1;
  }
  if (*found) {
    logger.Info().Str("version", (*found)->Name).Str("file", cfg.UpdateNoticePath).Msg("Доступна новая версия");
  } else {
    logger.Info().Str("file", cfg.UpdateNoticePath).Msg("Новых версий нет");
  }
  return 0;
}
