#include "platform/http/proxy_choice.h"

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kelvo::platform {
namespace {

using Source = ProxyChoice::Source;

constexpr const char* kUpdateUrl = "https://Updates.Kelvo.ru:8443/kelvo-os/";

struct ChoiceCase {
  const char* Name;
  std::map<std::string, std::string> Env;
  std::optional<std::string> AptDump;  // nullopt: apt-config must not be run
  std::string Url;                     // the proxy chosen; empty: none
  Source From = Source::kNone;
  std::string Setting = "";
};

std::vector<ChoiceCase> ChoiceCases() {
  const std::string general = "Acquire::https::Proxy \"http://general:3128/\";\n";
  return {
      // The environment, read as libcurl reads it; apt is not asked then.
      {"HttpsProxyVariable",
       {{"https_proxy", "http://env:1"}},
       std::nullopt,
       "http://env:1",
       Source::kEnvironment,
       "https_proxy"},
      {"UpperCaseVariable",
       {{"HTTPS_PROXY", "http://env:1"}},
       std::nullopt,
       "http://env:1",
       Source::kEnvironment,
       "HTTPS_PROXY"},
      {"LowerCaseFirst",
       {{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:1"}, {"all_proxy", "http://all:1"}},
       std::nullopt,
       "http://lower:1",
       Source::kEnvironment,
       "https_proxy"},
      {"AllProxyVariable",
       {{"ALL_PROXY", "socks5h://all:1080"}},
       std::nullopt,
       "socks5h://all:1080",
       Source::kEnvironment,
       "ALL_PROXY"},
      // libcurl stops at the first variable that is set: an empty one means
      // no proxy, and the all_proxy behind it is not looked at.
      {"EmptyVariableBeforeAnother", {{"https_proxy", ""}, {"ALL_PROXY", "http://all:1"}}, std::nullopt, ""},
      // http_proxy is for plain HTTP only.
      {"HttpProxyVariableIsNotForHttps", {{"http_proxy", "http://plain:1"}}, "", ""},

      // apt, when the four variables are unset or empty.
      {"EmptyVariablesLeaveItToApt",
       {{"https_proxy", ""}, {"HTTPS_PROXY", ""}},
       general,
       "http://general:3128/",
       Source::kApt,
       "Acquire::https::Proxy"},
      {"DebianInstallersSetting",
       {},
       "Acquire::http::Proxy \"http://installer:3128/\";\n",
       "http://installer:3128/",
       Source::kApt,
       "Acquire::http::Proxy"},
      {"HttpsBeforeHttp",
       {},
       "Acquire::http::Proxy \"http://plain:1/\";\nAcquire::https::Proxy \"http://tls:1/\";\n",
       "http://tls:1/",
       Source::kApt,
       "Acquire::https::Proxy"},
      {"HostEntryBeforeGeneral",
       {},
       "Acquire::https::Proxy \"http://general:1/\";\nAcquire::https::Proxy::updates.kelvo.ru \"http://host:1/\";\n",
       "http://host:1/",
       Source::kApt,
       "Acquire::https::Proxy::updates.kelvo.ru"},
      {"HttpHostEntryBeforeHttpsGeneral",
       {},
       "Acquire::https::Proxy \"http://general:1/\";\nAcquire::http::Proxy::updates.kelvo.ru \"http://host:1/\";\n",
       "http://host:1/",
       Source::kApt,
       "Acquire::http::Proxy::updates.kelvo.ru"},
      {"KeysWithoutRegardToCase",
       {},
       "ACQUIRE::HTTPS::proxy::UPDATES.kelvo.RU \"http://host:1/\";\n",
       "http://host:1/",
       Source::kApt,
       "ACQUIRE::HTTPS::proxy::UPDATES.kelvo.RU"},
      {"AnotherHostsEntryIsIgnored",
       {},
       "Acquire::https::Proxy \"\";\nAcquire::https::Proxy::mirror.example \"http://mirror:1/\";\n",
       ""},
      // A scope with only host entries prints an empty value: not a setting.
      {"EmptyValueCountsAsUnset",
       {},
       "Acquire::https::Proxy \"\";\nAcquire::https::Proxy::mirror.example \"DIRECT\";\n"
       "Acquire::http::Proxy \"http://plain:1/\";\n",
       "http://plain:1/",
       Source::kApt,
       "Acquire::http::Proxy"},
      {"DirectForTheHost", {}, "Acquire::https::Proxy::updates.kelvo.ru \"DIRECT\";\n" + general, ""},
      {"DirectWinsAsTheFirstSetValue",
       {},
       "Acquire::https::Proxy \"DIRECT\";\nAcquire::http::Proxy \"http://plain:1/\";\n",
       ""},
      {"AptWithoutProxy", {}, "APT::Architecture \"arm64\";\n", ""},
      {"AptConfigFailed", {}, "", ""},
      // apt prints values unescaped; the value ends at the line's `";`.
      {"QuoteInsideAValue",
       {},
       "Acquire::https::Proxy \"http://a\"b:1/\";\n",
       "http://a\"b:1/",
       Source::kApt,
       "Acquire::https::Proxy"},

      // no_proxy exempts the host from whichever proxy was chosen.
      {"NoProxyExemptsTheEnvironmentsProxy",
       {{"https_proxy", "http://env:1"}, {"no_proxy", "kelvo.ru"}},
       std::nullopt,
       ""},
      {"NoProxyExemptsAptsProxy", {{"NO_PROXY", "localhost,.kelvo.ru"}}, general, ""},
      {"NoProxyForAnotherDomain",
       {{"no_proxy", "lvo.ru,example.com"}},
       general,
       "http://general:3128/",
       Source::kApt,
       "Acquire::https::Proxy"},
      // As in libcurl, a lower-case no_proxy hides NO_PROXY, even empty.
      {"EmptyNoProxyHidesUpperCase",
       {{"no_proxy", ""}, {"NO_PROXY", "*"}},
       general,
       "http://general:3128/",
       Source::kApt,
       "Acquire::https::Proxy"},
  };
}

TEST(ChooseProxyTest, EnvironmentThenAptThenNone) {
  for (const auto& c : ChoiceCases()) {
    SCOPED_TRACE(c.Name);
    int aptRuns = 0;
    const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.Env.find(name);
      if (it == c.Env.end()) return std::nullopt;
      return it->second;
    };
    const auto readApt = [&] {
      ++aptRuns;
      return ParseAptConfigDump(c.AptDump.value_or(""));
    };

    const ProxyChoice choice = ChooseProxy(env, readApt, kUpdateUrl);

    EXPECT_EQ(choice.Url, c.Url);
    EXPECT_EQ(choice.From, c.From);
    EXPECT_EQ(choice.Setting, c.Setting);
    EXPECT_EQ(aptRuns, c.AptDump ? 1 : 0);
  }
}

TEST(NoProxyMatchesTest, LibcurlsRules) {
  struct Case {
    const char* Host;
    const char* List;
    bool Exempt;
  } cases[] = {
      {"updates.kelvo.ru", "*", true},
      {"updates.kelvo.ru", "", false},
      // A name or any domain above it, with or without its dots at the ends.
      {"updates.kelvo.ru", "updates.kelvo.ru", true},
      {"updates.kelvo.ru", "kelvo.ru", true},
      {"updates.kelvo.ru", ".kelvo.ru", true},
      {"updates.kelvo.ru", "kelvo.ru.", true},
      {"updates.kelvo.ru.", "KELVO.RU", true},
      {"updates.kelvo.ru", "lvo.ru", false},
      {"updates.kelvo.ru", "other.updates.kelvo.ru", false},
      // Commas separate, with blanks around them; a blank alone ends the list.
      {"updates.kelvo.ru", "localhost , ,kelvo.ru", true},
      {"updates.kelvo.ru", "localhost kelvo.ru", false},
      // "*" only as the whole list.
      {"updates.kelvo.ru", "localhost,*", false},
      // Addresses and CIDR ranges.
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.3", "10.0.0.0/8", true},
      {"10.1.2.3", "10.1.2.0/30", true},
      {"10.1.2.3", "10.1.2.4", false},
      {"10.1.2.3", "11.0.0.0/8", false},
      {"10.1.2.3", "1.2.3", false},
      {"[fd00::1]", "fd00::/8", true},
      {"[fd00::1]", "fd00::1", true},
      {"[fd00::1]", "fe80::/10", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NoProxyMatches(c.Host, c.List), c.Exempt) << c.Host << " in " << c.List;
  }
}

TEST(ProxyChoiceTest, TheProxyIsShownWithoutItsUserNameAndPassword) {
  struct Case {
    const char* Url;
    const char* Shown;
  } cases[] = {
      {"http://proxy.lan:3128", "http://proxy.lan:3128"},
      {"http://kelvo:s3cret@proxy.lan:3128/", "http://***@proxy.lan:3128/"},
      {"http://kelvo@proxy.lan:3128", "http://***@proxy.lan:3128"},
      {"kelvo:s3cret@proxy.lan:3128", "***@proxy.lan:3128"},
      // Unescaped "@" and "/" in a password.
      {"http://kelvo:s3@c/r@t@proxy.lan:3128", "http://***@proxy.lan:3128"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactProxyUrl(c.Url), c.Shown);

  EXPECT_EQ((ProxyChoice{"http://kelvo:s3cret@proxy.lan:3128", Source::kApt, "Acquire::https::Proxy"}.Description()),
            "http://***@proxy.lan:3128 из настроек apt");
  EXPECT_EQ((ProxyChoice{"http://proxy.lan:3128", Source::kEnvironment, "HTTPS_PROXY"}.Description()),
            "http://proxy.lan:3128 из переменной окружения HTTPS_PROXY");
  EXPECT_EQ(ProxyChoice{}.Description(), "");
}

}  // namespace
}  // namespace kelvo::platform
