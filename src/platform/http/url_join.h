// URLs as the updater builds them: a base URL and one path element joined
// the way Go's url.JoinPath does it.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace kelvo::platform {

// A URL split into its parts, each kept in the escaped form it was written in.
struct Url {
  std::string Scheme;  // lower case; empty for a relative reference
  bool HasAuthority = false;
  std::string Authority;  // userinfo@host:port, as written
  std::string Path;       // escaped
  bool HasQuery = false;
  std::string Query;
  std::string Fragment;  // written out only when not empty
};

// Parses `raw` as a URL (or relative reference). Fails with a text naming the
// URL on control characters, a bad "%" escape, a malformed scheme, host or
// port, or a scheme without "//" and without a rooted path ("mailto:x").
Result<Url> ParseUrl(std::string_view raw);

// The URL written out again; a path that does not begin with "/" gets one
// when the URL has a host.
std::string FormatUrl(const Url& url);

// `base` with `element` appended to its path: the escaped path and the element
// are joined with "/" and cleaned ("." dropped, ".." removes the segment before
// it, runs of "/" become one); the result ends with "/" only if the element
// does. The element counts as already escaped ("%XX" is that byte); what may
// not stand in a path (a space, "?", "#", non-ASCII) is escaped on output.
// Scheme, host, query and fragment carry over. Fails when `base` does not
// parse or the element holds a "%" not followed by two hexadecimal digits.
Result<std::string> JoinUrlPath(const std::string& base, const std::string& element);

}  // namespace kelvo::platform
