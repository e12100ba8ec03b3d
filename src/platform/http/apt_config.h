// apt's merged configuration as `apt-config dump` prints it: the board's
// proxy lives there.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::platform {

// Keys and values of apt's configuration; keys compare without regard to
// case, as apt compares them.
class AptConfig {
 public:
  AptConfig() = default;
  explicit AptConfig(std::vector<std::pair<std::string, std::string>> entries) : entries_(std::move(entries)) {}

  // The value of `key`, nothing when the key is absent. The key as written
  // in the configuration comes back in *writtenKey when asked for.
  std::optional<std::string> Find(std::string_view key, std::string* writtenKey = nullptr) const;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// Reads the lines `Key "value";` of `apt-config dump`. The value is what lies
// between the first `"` after the key and the `";` that ends the line (apt
// prints it unescaped); a line of any other form is skipped.
AptConfig ParseAptConfigDump(std::string_view dump);

// Whether apt's configuration under `etcApt` could name a proxy at all:
// `aptConfigSet` (APT_CONFIG names a file of its own), or apt.conf or a file
// of apt.conf.d mentions "proxy", "#include" or "dir" in any case (an
// include or a Dir::Etc setting can bring one from elsewhere). A file apt
// would ignore only costs an apt-config run; one that cannot be read counts
// as one that could.
bool AptConfigMayNameProxy(const std::string& etcApt, bool aptConfigSet);

// Runs `apt-config dump` (found on PATH, standard input and error on
// /dev/null, at most 30 s) and reads what it printed; nothing is run where
// apt's configuration cannot name a proxy (AptConfigMayNameProxy of
// /etc/apt): a board without one is spared the run, and apt-config's own
// dpkg run, before its first box. A missing apt-config or
// one that fails (exit status 100 on a syntax error in apt's files) gives an
// empty configuration: nothing here may stop a run.
AptConfig ReadAptConfig();

}  // namespace kelvo::platform
