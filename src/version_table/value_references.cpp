/*
 * Expands "%(name)s" references in a value, pass by pass. A pass takes the leftmost reference,
 * looks up its value and replaces all copies of it at once; references inside the inserted text
 * are left to later passes. The work ends when no reference is left, a name is not found or the
 * passes run out, and it fails when the size limit or the caller's budget is exceeded.
 */
#include "version_table/value_references.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/text/go_quote.h"

namespace kelvo::version_table {
namespace {

using platform::Error;
using platform::Fail;

// Two keys of the default section that refer to each other would never settle; after this many
// passes the text is returned as it stands, without an error.
constexpr int kMaxPasses = 99;

struct Span {
  std::size_t Pos;
  std::size_t Size;
};

// The leftmost "%(", one or more characters other than ")", and ")s". Every
// "%(" before a given ")" shares that ")", so the text is scanned once.
std::optional<Span> FindLeftmostReference(std::string_view text) {
  std::size_t close = std::string_view::npos;
  for (std::size_t open = text.find("%("); open != std::string_view::npos; open = text.find("%(", open + 1)) {
    // A new search is needed only once the opening has moved past the last ")". In "%(a%(b)s" the
    // first opening already succeeds, with the name "a%(b".
    if (close == std::string_view::npos || close < open + 2) {
      close = text.find(')', open + 2);
      if (close == std::string_view::npos) return std::nullopt;
    }
    if (close > open + 2 && close + 1 < text.size() && text[close + 1] == 's') {
      return Span{open, close + 2 - open};
    }
  }
  return std::nullopt;
}

// Start of every non-overlapping copy of `pattern` in `text`, left to right,
// in linear time (Knuth-Morris-Pratt): a name can be long and repetitive.
std::vector<std::size_t> FindAll(std::string_view text, std::string_view pattern) {
  // For each position, the length of the longest proper prefix of the pattern that also ends
  // there: "%(%()s" gives 0, 0, 1, 2, 0, 0. The pattern must not be empty, and a reference has at
  // least five characters.
  std::vector<std::size_t> border(pattern.size(), 0);
  for (std::size_t i = 1, k = 0; i < pattern.size(); ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = border[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    border[i] = k;
  }
  std::vector<std::size_t> starts;
  for (std::size_t i = 0, k = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != pattern[k]) k = border[k - 1];
    if (text[i] == pattern[k]) ++k;
    if (k == pattern.size()) {
      starts.push_back(i + 1 - k);
      k = 0;  // copies do not overlap
    }
  }
  return starts;
}

Error ValueTooLong(const SectionStore& store, std::size_t holder, std::string_view key) {
  return Error::New(fmt::format("значение ключа {} секции {} превысило 1 МиБ при подстановке ссылок",
                                platform::GoQuote(key), platform::GoQuote(store.SectionName(holder))));
}

Error BudgetSpent(const SectionStore& store, std::size_t holder, std::string_view key) {
  return Error::New(
      fmt::format("слишком большой объём значений при чтении таблицы версий, остановлено на ключе {} секции {}",
                  platform::GoQuote(key), platform::GoQuote(store.SectionName(holder))));
}

}  // namespace

bool ReadBudget::Spend(std::size_t bytes) {
  // A refused amount leaves the budget as it was.
  if (bytes > left_) return false;
  left_ -= bytes;
  return true;
}

platform::Result<std::string> ReplaceReferences(const SectionStore& store, std::size_t holder, std::string_view key,
                                                std::string_view value, ReadBudget& budget) {
  if (!budget.Spend(value.size())) return Fail(BudgetSpent(store, holder, key));
  std::string text(value);
  if (text.find('%') == std::string::npos) return text;

  for (int pass = 0; pass < kMaxPasses; ++pass) {
    auto span = FindLeftmostReference(text);
    if (!span) break;
    const std::string reference = text.substr(span->Pos, span->Size);
    const std::string_view name = std::string_view(reference).substr(2, reference.size() - 4);

    std::optional<SectionStore::Found> found;
    // A key that names itself skips its own section and the parents in between, so "%(path)s/bin"
    // under path extends the default section's path.
    if (name != key) found = store.Lookup(holder, name);
    if (!found) found = store.Lookup(SectionStore::kDefault, name);
    // An unknown name stops the whole expansion, so later references stay unexpanded too.
    if (!found) break;

    const std::vector<std::size_t> starts = FindAll(text, reference);
    // Two copies of "%(a)s" in 11 bytes with a 3-byte value give 11 - 10 + 6 = 7.
    const std::size_t grownSize = text.size() - starts.size() * reference.size() + starts.size() * found->Value.size();
    // Only growth is refused: a text already over the limit may still shrink or keep its size.
    if (grownSize > text.size() && grownSize > kMaxReferencedValue) return Fail(ValueTooLong(store, holder, key));
    // Both the text read and the text to be built are charged, before memory for the new one is
    // reserved.
    if (!budget.Spend(text.size() + grownSize)) return Fail(BudgetSpent(store, holder, key));

    std::string replaced;
    replaced.reserve(grownSize);
    std::size_t from = 0;
    for (std::size_t start : starts) {
      replaced.append(text, from, start - from);
      replaced.append(found->Value);
      from = start + reference.size();
    }
    replaced.append(text, from);
    text = std::move(replaced);
  }
  return text;
}

}  // namespace kelvo::version_table
