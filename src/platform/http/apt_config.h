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

// Runs `apt-config dump` (found on PATH, standard input and error on
// /dev/null, at most 30 s) and reads what it printed. A missing apt-config or
// one that fails (exit status 100 on a syntax error in apt's files) gives an
// empty configuration: nothing here may stop a run.
AptConfig ReadAptConfig();

}  // namespace kelvo::platform
