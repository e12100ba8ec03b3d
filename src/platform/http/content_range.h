// The Content-Range of an answer to a request for part of a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvo::platform {

struct ContentRange {
  std::int64_t First = 0;      // the body's first byte in the whole file
  std::int64_t Last = 0;       // and its last, inclusive
  std::int64_t Complete = -1;  // the whole file's length; -1 when the server wrote "*"
};

// "bytes <first>-<last>/<complete>" or "bytes <first>-<last>/*", the unit in
// either case, decimal counts with first <= last < complete; nothing for any
// other text ("bytes */<complete>", the form of a refusal, included).
std::optional<ContentRange> ParseContentRange(std::string_view text);

}  // namespace kelvo::platform
