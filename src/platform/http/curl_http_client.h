// The HTTPS client over libcurl, with the knobs tests need to reach a
// loopback server; the updater builds its one client in main.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/http_client.h"
#include "platform/http/proxy_choice.h"

namespace kelvo::platform {

struct HttpClientOptions {
  // PEM file of the only trusted CAs; empty: the system trust store.
  std::string CaFile;
  // Ignore the proxy settings of the environment.
  bool BypassProxy = false;
  // The run's proxy, chosen once (ChooseProxy): its URL, or none at all
  // whatever the environment holds. A failed transfer names it (redacted);
  // with none, a server that cannot be resolved or reached gets a sentence
  // on where a proxy is set. Unset: libcurl reads the environment itself.
  std::optional<ProxyChoice> Proxy;
  // A connection (TLS handshake included) must be made within this time.
  std::chrono::milliseconds ConnectTimeout{30'000};
  // A transfer that receives nothing for this long fails; time the caller
  // spends between reads does not count.
  std::chrono::milliseconds StallLimit{120'000};
  // The final answer's head must be in within this time of the request's
  // start, connection and redirects included, however the server dribbles it
  // out meanwhile (a header line at a time, informational answers).
  std::chrono::milliseconds HeadLimit{60'000};
  // A body that brings fewer than BodyWindowMinBytes in any BodyWindow fails
  // as a trickle; like the stall limit, time the caller spends between reads
  // does not count. The default passes a link of about 1.1 KiB/s or faster.
  std::chrono::milliseconds BodyWindow{120'000};
  std::int64_t BodyWindowMinBytes = 120 * 1024;
  // When the board's clock (Now) is earlier than the program's build time, a
  // certificate that is not yet valid or has expired is most likely the
  // clock's fault, and the error says so. The default build time, the
  // epoch, never suspects the clock.
  std::chrono::sys_seconds BuildTime{};
  std::function<std::chrono::system_clock::time_point()> Now = [] { return std::chrono::system_clock::now(); };
};

// GET only; TLS 1.2 or later, certificates verified on every request and
// redirect; at most 10 redirects, to HTTPS URLs only; the chosen proxy, or
// else proxies as libcurl reads them from the environment, unless bypassed. The requests of one client
// share a kept-alive connection where the server allows it, and a connection
// the server closed while idle is replaced without an error; no socket of the
// client is inherited by a child process.
std::unique_ptr<HttpClient> NewCurlHttpClient(HttpClientOptions options = {});

}  // namespace kelvo::platform
