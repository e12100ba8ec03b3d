/*
 * Parses a Content-Range value from left to right: the unit is matched first, then Count takes one
 * number after another off the front of the same view, each with the character that must follow
 * it. The first mismatch ends the parse with nothing, so no partly filled range gets out.
 */
#include "platform/http/content_range.h"

#include <charconv>

namespace kelvo::platform {
namespace {

// A decimal count that ends at `stop` (or at the text's end when `stop` is 0).
std::optional<std::int64_t> Count(std::string_view& text, char stop) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [at, err] = std::from_chars(text.data(), end, value);
  // A number too large for 64 bits sets err, so it is refused rather than clipped.
  if (err != std::errc() || at == text.data() || value < 0) return std::nullopt;
  // from_chars takes a sign; a count has none.
  if (text.front() < '0' || text.front() > '9') return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(at - text.data()));
  if (stop != '\0') {
    if (text.empty() || text.front() != stop) return std::nullopt;
    text.remove_prefix(1);
  } else if (!text.empty()) {
    return std::nullopt;
  }
  return value;
}

bool StartsWithBytesUnit(std::string_view text) {
  constexpr std::string_view kUnit = "bytes ";
  if (text.size() < kUnit.size()) return false;
  for (std::size_t i = 0; i < kUnit.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kUnit[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view text) {
  if (!StartsWithBytesUnit(text)) return std::nullopt;
  text.remove_prefix(6);
  ContentRange range;
  auto first = Count(text, '-');
  if (!first) return std::nullopt;
  // For "bytes 5-9/10" the view is now "9/10"; this call leaves "10".
  auto last = Count(text, '/');
  if (!last || *last < *first) return std::nullopt;
  range.First = *first;
  range.Last = *last;
  if (text == "*") return range;
  auto complete = Count(text, '\0');
  // Last is inclusive, so a file of 1000 bytes ends at 999 and "100-1000/1000" is refused.
  if (!complete || *complete <= range.Last) return std::nullopt;
  range.Complete = *complete;
  return range;
}

}  // namespace kelvo::platform
