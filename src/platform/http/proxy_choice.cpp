#include "platform/http/proxy_choice.h"

#include <arpa/inet.h>
#include <strings.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/http/url_join.h"

namespace kelvo::platform {
namespace {

// The variables libcurl reads for an HTTPS URL, in its order; it takes the
// first that is set, even to an empty value (which then means no proxy).
constexpr std::array<const char*, 4> kProxyVariables = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The host of `url` as written: brackets kept around an IPv6 address; empty
// when the URL does not parse.
std::string UrlHost(std::string_view url) {
  auto parsed = ParseUrl(url);
  if (!parsed) return "";
  std::string_view host = parsed->Authority;
  if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (host.starts_with('[')) return std::string(host.substr(0, host.find(']') + 1));
  return std::string(host.substr(0, host.find(':')));
}

enum class HostKind { kName, kIPv4, kIPv6 };

// `address` inside the range `network`/`bits`; bits 0 means the whole
// address, as in libcurl.
template <size_t N>
bool InRange(const unsigned char (&address)[N], const unsigned char (&network)[N], unsigned bits) {
  if (bits == 0) bits = N * 8;
  if (bits > N * 8) return false;
  const unsigned whole = bits / 8, rest = bits % 8;
  if (std::memcmp(address, network, whole) != 0) return false;
  if (rest == 0) return true;
  const unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
  return ((address[whole] ^ network[whole]) & mask) == 0;
}

bool AddressMatches(HostKind kind, const std::string& host, std::string_view token) {
  std::string network(token.substr(0, token.find('/')));
  unsigned bits = 0;
  if (const size_t slash = token.find('/'); slash != std::string_view::npos) {
    const auto digits = token.substr(slash + 1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
    if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  }
  if (kind == HostKind::kIPv4) {
    unsigned char a[4], n[4];
    return ::inet_pton(AF_INET, host.c_str(), a) == 1 && ::inet_pton(AF_INET, network.c_str(), n) == 1 &&
           InRange(a, n, bits);
  }
  unsigned char a[16], n[16];
  return ::inet_pton(AF_INET6, host.c_str(), a) == 1 && ::inet_pton(AF_INET6, network.c_str(), n) == 1 &&
         InRange(a, n, bits);
}

bool NameMatches(std::string_view name, std::string_view token) {
  if (token.ends_with('.')) token.remove_suffix(1);
  if (token.starts_with('.')) token.remove_prefix(1);
  if (token.size() == name.size()) return EqualNoCase(token, name);
  // A domain: "example.com" covers "www.example.com", not "notexample.com".
  return token.size() < name.size() && name[name.size() - token.size() - 1] == '.' &&
         EqualNoCase(token, name.substr(name.size() - token.size()));
}

ProxyChoice Exempted(ProxyChoice choice, const EnvLookup& env, const std::string& host) {
  auto noProxy = env("no_proxy");
  if (!noProxy) noProxy = env("NO_PROXY");
  if (choice.InUse() && noProxy && NoProxyMatches(host, *noProxy)) return {};
  return choice;
}

ProxyChoice FromApt(const AptConfig& apt, const std::string& host) {
  // apt's own order for an https URL: the host's entry before the general
  // one, https's before http's at each level.
  const std::array<std::string, 4> keys = {"Acquire::https::Proxy::" + host, "Acquire::http::Proxy::" + host,
                                           "Acquire::https::Proxy", "Acquire::http::Proxy"};
  for (size_t i = 0; i < keys.size(); ++i) {
    // Without a host the host keys would name the general ones' children.
    if (i < 2 && host.empty()) continue;
    std::string written;
    auto value = apt.Find(keys[i], &written);
    // A scope with only host entries prints as `Acquire::https::Proxy "";`.
    if (!value || value->empty()) continue;
    if (*value == "DIRECT") return {};
    return {*value, ProxyChoice::Source::kApt, written};
  }
  return {};
}

}  // namespace

std::string RedactProxyUrl(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  // The last "@": a password may hold an unescaped "@" or "/" of its own.
  const size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(url);
  return fmt::format("{}***{}", url.substr(0, start), url.substr(at));
}

std::string ProxyChoice::RedactedUrl() const { return RedactProxyUrl(Url); }

std::string ProxyChoice::Description() const {
  switch (From) {
    case Source::kApt:
      return fmt::format("{} из настроек apt", RedactedUrl());
    case Source::kEnvironment:
      return fmt::format("{} из переменной окружения {}", RedactedUrl(), Setting);
    case Source::kNone:
      break;
  }
  return "";
}

EnvLookup ProcessEnvironment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

bool NoProxyMatches(std::string_view host, std::string_view noProxy) {
  if (host.empty() || noProxy.empty()) return false;
  if (noProxy == "*") return true;
  HostKind kind = HostKind::kName;
  std::string name(host);
  unsigned char ignored[16];
  if (name.starts_with('[')) {
    const size_t close = name.find(']');
    if (close == std::string::npos) return false;
    name = name.substr(1, close - 1);
    kind = HostKind::kIPv6;
  } else if (::inet_pton(AF_INET, name.c_str(), ignored) == 1) {
    kind = HostKind::kIPv4;
  } else if (name.ends_with('.')) {
    name.pop_back();
  }

  // Patterns are separated by commas, with blanks around them; anything but
  // a comma after a pattern's blanks ends the list, as in libcurl.
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t p = 0;
  while (p < noProxy.size()) {
    while (p < noProxy.size() && blank(noProxy[p])) ++p;
    const size_t start = p;
    while (p < noProxy.size() && !blank(noProxy[p]) && noProxy[p] != ',') ++p;
    const std::string_view token = noProxy.substr(start, p - start);
    if (!token.empty()) {
      const bool match = kind == HostKind::kName ? NameMatches(name, token) : AddressMatches(kind, name, token);
      if (match) return true;
    }
    while (p < noProxy.size() && blank(noProxy[p])) ++p;
    if (p >= noProxy.size() || noProxy[p] != ',') break;
    while (p < noProxy.size() && noProxy[p] == ',') ++p;
  }
  return false;
}

ProxyChoice ChooseProxy(const EnvLookup& env, const std::function<AptConfig()>& readApt, std::string_view serverUrl) {
  const std::string host = UrlHost(serverUrl);
  bool anySet = false;
  std::optional<ProxyChoice> fromEnv;
  for (const char* name : kProxyVariables) {
    auto value = env(name);
    if (!value) continue;
    if (!value->empty()) anySet = true;
    if (!fromEnv)
      fromEnv = value->empty() ? ProxyChoice{} : ProxyChoice{*value, ProxyChoice::Source::kEnvironment, name};
  }
  if (anySet) return Exempted(*fromEnv, env, host);
  return Exempted(FromApt(readApt(), host), env, host);
}

}  // namespace kelvo::platform
