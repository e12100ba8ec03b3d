// What the package's two programs, the updater (main.cpp) and the check for
// a login notice (check_main.cpp), set up alike at their start. Included by
// each program's main file alone: the functions read the build-time
// definitions (KELVO_OS_UPDATE_URL, KELVO_RELEASE_KEYRING, KELVO_BUILD_TIME
// and the end-to-end build's KELVO_E2E_* limits) that CMake gives the
// program being compiled, so that both fetch the table exactly alike.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "config/config.h"
#include "platform/error.h"
#include "platform/http/curl_http_client.h"
#include "platform/http/http_client.h"
#include "platform/http/proxy_choice.h"

namespace kelvo::program {

// Developer mode: test versions are offered, and checked for, too.
inline constexpr const char* kDevModeMarker = "/etc/kelvo-os-update/dev_mode";

// A standard stream that was closed when we were started would otherwise be
// handed to the next file we open: the log could become standard error.
inline platform::Status EnsureStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened != fd) return platform::Fail(platform::SysError("open", "/dev/null", opened < 0 ? errno : EBADF));
  }
  return {};
}

inline config::Config BuildTimeConfig() {
  config::Config cfg;
  cfg.KelvoOsUpdateUrl = KELVO_OS_UPDATE_URL;
  cfg.ReleaseKeyring = KELVO_RELEASE_KEYRING;
  cfg.BuildTime = std::chrono::sys_seconds(std::chrono::seconds(KELVO_BUILD_TIME));
  return cfg;
}

// Anything at the marker's name turns developer mode on.
inline bool DevModeOn() {
  struct stat st {};
  return ::stat(kDevModeMarker, &st) == 0;
}

// The options of the run's one client. The end-to-end build alone defines
// the KELVO_E2E_*_LIMIT_MS and KELVO_E2E_BODY_WINDOW_* values, so that its
// fault cases wait seconds rather than minutes for a server that has gone
// quiet, dribbles out a head or trickles a body; the programs are built
// without them.
inline platform::HttpClientOptions RunHttpClientOptions(const config::Config& cfg, const platform::ProxyChoice& proxy) {
  platform::HttpClientOptions options;
  options.BuildTime = cfg.BuildTime;
  options.Proxy = proxy;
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

}  // namespace kelvo::program
