#include "platform/http/apt_config.h"

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "platform/files.h"
#include "platform/process/child_process.h"

namespace kelvo::platform {

std::optional<std::string> AptConfig::Find(std::string_view key, std::string* writtenKey) const {
  // apt-config prints each key once; should one come twice, the later wins,
  // as a later setting does in apt's files.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->first.size() != key.size() || ::strncasecmp(it->first.data(), key.data(), key.size()) != 0) continue;
    if (writtenKey != nullptr) *writtenKey = it->first;
    return it->second;
  }
  return std::nullopt;
}

AptConfig ParseAptConfigDump(std::string_view dump) {
  std::vector<std::pair<std::string, std::string>> entries;
  while (!dump.empty()) {
    const size_t end = dump.find('\n');
    std::string_view line = dump.substr(0, end);
    dump.remove_prefix(end == std::string_view::npos ? dump.size() : end + 1);
    // `Key "value";`: the key holds no blank, the value anything, a `"` too.
    const size_t space = line.find(' ');
    if (space == 0 || space == std::string_view::npos) continue;
    std::string_view rest = line.substr(space + 1);
    if (rest.size() < 3 || rest.front() != '"' || !rest.ends_with("\";")) continue;
    entries.emplace_back(std::string(line.substr(0, space)), std::string(rest.substr(1, rest.size() - 3)));
  }
  return AptConfig(std::move(entries));
}

namespace {

bool MentionsAProxySource(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.find("proxy") != std::string::npos || text.find("#include") != std::string::npos ||
         text.find("dir") != std::string::npos;
}

// A configuration file of apt's, read up to a limit no real one comes near.
bool FileMayNameProxy(const std::string& path) {
  auto text = ReadFileUpTo(path, 1 << 20);
  if (!text) return text.error().Errno() != ENOENT;
  return MentionsAProxySource(*text);
}

}  // namespace

bool AptConfigMayNameProxy(const std::string& etcApt, bool aptConfigSet) {
  if (aptConfigSet) return true;
  if (FileMayNameProxy(etcApt + "/apt.conf")) return true;
  const std::string parts = etcApt + "/apt.conf.d";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(parts.c_str()), ::closedir);
  if (!dir) return errno != ENOENT;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (FileMayNameProxy(parts + "/" + std::string(name))) return true;
  }
  return false;
}

AptConfig ReadAptConfig() {
  if (!AptConfigMayNameProxy("/etc/apt", std::getenv("APT_CONFIG") != nullptr)) return {};
  std::string out;
  ChildOptions options;
  // apt's own warnings about its files are not ours to show.
  options.Quiet = true;
  options.StatusFd = STDOUT_FILENO;
  options.StatusText = &out;
  options.TimeLimit = std::chrono::seconds(30);
  if (!RunChild("apt-config", {"dump"}, options)) return {};
  return ParseAptConfigDump(out);
}

}  // namespace kelvo::platform
