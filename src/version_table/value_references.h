// Replaces "%(name)s" references in a value with the values they name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "version_table/section_store.h"

namespace kelvo::version_table {

// A value may not grow past this while its references are replaced: values
// that double at every pass would otherwise outgrow any board's memory.
inline constexpr std::size_t kMaxReferencedValue = 1 << 20;

// The bytes that value reads over one table may still handle. References and
// parent sections let a small table ask for far more than its size; this
// keeps every table's reads in proportion to it.
class ReadBudget {
 public:
  explicit ReadBudget(std::size_t tableSize) : left_((64u << 20) + 32 * tableSize) {}
  // False, and nothing spent, once `bytes` are more than is left.
  bool Spend(std::size_t bytes);

 private:
  std::size_t left_;
};

// The value of the key `key` as written in section `holder`, with its
// references replaced: up to 99 passes, each replacing every copy of the
// leftmost reference with the value it names (looked up from `holder`, or
// from the default section when not found there or when it names the key
// itself), stopping at the first name found nowhere. Fails, naming the
// section and the key, when the value grows past kMaxReferencedValue or the
// budget runs out.
platform::Result<std::string> ReplaceReferences(const SectionStore& store, std::size_t holder, std::string_view key,
                                                std::string_view value, ReadBudget& budget);

}  // namespace kelvo::version_table
