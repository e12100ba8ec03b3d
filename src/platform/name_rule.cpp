#include "platform/name_rule.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "platform/text/go_quote.h"

namespace kelvo::platform {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view elem = path.substr(i, end - i);
    i = end + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

Result<std::string> PathBelow(const std::string& dir, const std::string& name) {
  const std::string base = CleanPath(dir);
  std::string joined = CleanPath(dir + "/" + name);
  const std::string prefix = base == "/" ? "/" : base + "/";
  // Cleaning keeps ".." only at the front of a relative path: below ".." a
  // name like "../x" still matches the prefix but climbs out of it.
  const std::string_view rest = std::string_view(joined).substr(std::min(prefix.size(), joined.size()));
  const bool climbs = rest == ".." || rest.starts_with("../");
  // Every system call stops at a NUL byte: "./\0" would reach the directory
  // itself, "..\0" its parent. Such a name is never below anything.
  const bool hasNul = name.find('\0') != std::string::npos || dir.find('\0') != std::string::npos;
  if (!hasNul && joined.size() > prefix.size() && joined.compare(0, prefix.size(), prefix) == 0 && !climbs)
    return joined;
  return Fail(Error::New(fmt::format("имя {} недопустимо: путь {} не лежит внутри директории {}", GoQuote(name),
                                     GoQuote(joined), GoQuote(base))));
}

Result<std::string> ChildPath(const std::string& dir, const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return Fail(Error::New(fmt::format("имя {} недопустимо: в имени директории не может быть \"/\"", GoQuote(name))));
  }
  return PathBelow(dir, name);
}

}  // namespace kelvo::platform
