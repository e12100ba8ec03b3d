// The HTTPS client over libcurl, with the knobs tests need to reach a
// loopback server; the updater builds its one client in main.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/http_client.h"

namespace kelvo::platform {

struct HttpClientOptions {
  // PEM file of the only trusted CAs; empty: the system trust store.
  std::string CaFile;
  // Ignore the proxy settings of the environment.
  bool BypassProxy = false;
  // A connection (TLS handshake included) must be made within this time.
  std::chrono::milliseconds ConnectTimeout{30'000};
  // A transfer that receives nothing for this long fails; time the caller
  // spends between reads does not count.
  std::chrono::milliseconds StallLimit{120'000};
};

// GET only; TLS 1.2 or later, certificates verified on every request and
// redirect; at most 10 redirects, to HTTPS URLs only; proxies as libcurl
// reads them from the environment unless bypassed. The requests of one client
// share a kept-alive connection where the server allows it, and a connection
// the server closed while idle is replaced without an error; no socket of the
// client is inherited by a child process.
std::unique_ptr<HttpClient> NewCurlHttpClient(HttpClientOptions options = {});

}  // namespace kelvo::platform
