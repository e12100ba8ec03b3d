// Any bytes split into a base and one element, joined as a URL and as a path
// below a directory, with what must hold for each answer: the check of the
// url_join harness and of its corpus replay.
#pragma once

#include <string>
#include <string_view>

#include "platform/http/url_join.h"
#include "platform/name_rule.h"

namespace kelvo::fuzz {

// Empty when both joins returned and their answers are sound; otherwise what
// broke. The first NUL byte separates base and element (no element without one).
inline std::string CheckUrlJoin(std::string_view bytes) {
  using platform::CleanPath;
  using platform::JoinUrlPath;
  using platform::ParseUrl;
  using platform::PathBelow;
  const size_t nul = bytes.find('\0');
  const std::string base(bytes.substr(0, nul));
  const std::string element(nul == std::string_view::npos ? std::string_view() : bytes.substr(nul + 1));

  if (auto joined = JoinUrlPath(base, element)) {
    auto before = ParseUrl(base);
    auto after = ParseUrl(*joined);
    if (!before || !after) return "a joined URL does not parse again";
    // Host, query and fragment stay as the base wrote them; the path is ours.
    for (unsigned char c : after->Path) {
      if (c <= 0x20 || c >= 0x7f) return "a joined path holds a byte that may not stand in a URL";
    }
    // An empty authority ("//" alone) reads back as none, as in Go.
    const bool sameAuthority = before->Authority.empty() ? after->Authority.empty()
                                                         : after->HasAuthority && after->Authority == before->Authority;
    if (after->Scheme != before->Scheme || !sameAuthority || after->HasQuery != before->HasQuery ||
        after->Query != before->Query || after->Fragment != before->Fragment) {
      return "joining changed more than the path";
    }
  }

  for (const std::string* path : {&base, &element}) {
    const std::string clean = CleanPath(*path);
    if (CleanPath(clean) != clean) return "CleanPath is not stable";
  }

  if (auto below = PathBelow(base, element)) {
    // Strictly below: the cleaned directory, then at least one element that
    // neither stays in place nor climbs.
    const std::string dir = CleanPath(base);
    if (*below != CleanPath(*below)) return "PathBelow gave an unclean path";
    std::string rest;
    if (dir == ".") {
      rest = *below;
    } else {
      const std::string prefix = dir == "/" ? "/" : dir + "/";
      if (!below->starts_with(prefix)) return "PathBelow gave a path outside the directory";
      rest = below->substr(prefix.size());
    }
    if (rest.empty() || rest.starts_with("/")) return "PathBelow gave the directory itself";
    for (size_t i = 0; i <= rest.size();) {
      size_t end = rest.find('/', i);
      if (end == std::string::npos) end = rest.size();
      const std::string_view part = std::string_view(rest).substr(i, end - i);
      if (part.empty() || part == "." || part == "..") return "PathBelow gave a path that leaves the directory";
      i = end + 1;
    }
  }
  return {};
}

}  // namespace kelvo::fuzz
