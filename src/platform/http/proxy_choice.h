// Which proxy, if any, carries the requests to the update server. A board's
// proxy usually lives in apt's configuration, where Debian's installer puts
// it, and `sudo` drops the proxy variables of the caller's environment: so
// apt's setting is the fallback when the environment names none.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/apt_config.h"

namespace kelvo::platform {

// The proxy of a run, decided once before its first request.
struct ProxyChoice {
  enum class Source { kNone, kEnvironment, kApt };

  // The proxy as it was set (libcurl reads it as is); empty: none, direct.
  std::string Url;
  // Where Url came from; kNone with an empty Url.
  Source From = Source::kNone;
  // The variable ("https_proxy") or apt's key, as apt-config printed it
  // ("Acquire::https::Proxy"), that set Url.
  std::string Setting;

  bool InUse() const { return !Url.empty(); }
  // Url with its user name and password replaced by one "***".
  std::string RedactedUrl() const;
  // "http://***@proxy.lan:3128 из настроек apt", "http://proxy.lan:3128 из
  // переменной окружения https_proxy"; empty when no proxy is in use. The
  // only form in which a proxy is ever shown or written.
  std::string Description() const;
};

// The value of an environment variable, nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The process's own environment.
EnvLookup ProcessEnvironment();

// The proxy for `serverUrl`, in this order:
//  1. the variables libcurl reads for an HTTPS URL, as libcurl reads them:
//     https_proxy, else HTTPS_PROXY, else all_proxy, else ALL_PROXY (the
//     first one set wins, and an empty one means no proxy);
//  2. when none of the four is set to a non-empty value, apt's settings
//     (`readApt` is called then only): Acquire::https::Proxy::<host>,
//     Acquire::http::Proxy::<host>, Acquire::https::Proxy,
//     Acquire::http::Proxy; the first non-empty value wins, and "DIRECT"
//     means no proxy;
//  3. otherwise none.
// no_proxy (else NO_PROXY) exempts the host from whichever was chosen, with
// libcurl's rules: "*", a name or a domain suffix, an address or CIDR range.
ProxyChoice ChooseProxy(const EnvLookup& env, const std::function<AptConfig()>& readApt, std::string_view serverUrl);

// Whether a no_proxy list exempts `host` (a name, an IPv4 address, or an
// IPv6 address with or without brackets), as libcurl decides it.
bool NoProxyMatches(std::string_view host, std::string_view noProxy);

// `url` with everything between its scheme and the last "@" of the rest
// replaced by "***"; unchanged when it holds no "@".
std::string RedactProxyUrl(std::string_view url);

}  // namespace kelvo::platform
