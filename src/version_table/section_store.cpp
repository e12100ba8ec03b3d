/*
 * Keeps sections in a vector whose indexes serve as section ids, and finds sections and keys
 * through hash maps keyed by FNV-1a hashes. Sections and keys go in first, then LinkParents stores
 * each section's parent, and Lookup follows those links. Until LinkParents has run the links are
 * empty, so Lookup sees just the section it was given.
 */
#include "version_table/section_store.h"

#include <utility>

namespace kelvo::version_table {
namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

std::uint64_t FnvStep(std::uint64_t hash, char c) { return (hash ^ static_cast<unsigned char>(c)) * kFnvPrime; }

// The prime is odd, so each step can be undone: the hash of every prefix is
// found from the whole name's, right to left, without storing them.
constexpr std::uint64_t InverseOf(std::uint64_t odd) {
  // An odd number is its own inverse modulo 8, so three bits are right at the start and six rounds
  // more than cover 64.
  std::uint64_t inverse = odd;  // Newton's iteration doubles the correct low bits
  for (int i = 0; i < 6; ++i) inverse *= 2 - odd * inverse;
  return inverse;
}
constexpr std::uint64_t kFnvPrimeInverse = InverseOf(kFnvPrime);
static_assert(kFnvPrime * kFnvPrimeInverse == 1);

std::uint64_t FnvUndo(std::uint64_t hash, char c) { return (hash * kFnvPrimeInverse) ^ static_cast<unsigned char>(c); }

std::uint64_t Fnv(std::string_view text) {
  std::uint64_t hash = kFnvOffset;
  for (char c : text) hash = FnvStep(hash, c);
  return hash;
}

}  // namespace

SectionStore::SectionStore() { AddSection(kDefaultName); }

std::size_t SectionStore::AddSection(std::string_view name) {
  // The size is taken before the push, so a new section's id is its place in the vector; a
  // repeated name gets the first one's id.
  auto [it, added] = sectionIndex_.try_emplace(NameKey{Fnv(name), name}, sections_.size());
  if (added) sections_.push_back(Section{name, std::nullopt});
  return it->second;
}

void SectionStore::SetKey(std::size_t section, std::string_view name, std::string_view value) {
  keys_.insert_or_assign(KeyId{Fnv(name), section, name}, value);
}

// A deque does not move its elements when it grows at the end, so views handed out earlier stay
// valid.
std::string_view SectionStore::Keep(std::string value) { return kept_.emplace_back(std::move(value)); }

void SectionStore::LinkParents() {
  for (auto& section : sections_) section.Parent = ParentOf(section.Name);
}

std::optional<std::size_t> SectionStore::FindSection(std::string_view name) const {
  auto it = sectionIndex_.find(NameKey{Fnv(name), name});
  if (it == sectionIndex_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::size_t> SectionStore::ParentOf(std::string_view name) const {
  std::uint64_t hash = Fnv(name);
  // For "a.b.c" this tries "a.b", then "a".
  for (std::size_t end = name.size(); end > 0; --end) {
    hash = FnvUndo(hash, name[end - 1]);  // now the hash of name[0, end - 1)
    if (name[end - 1] != '.') continue;
    if (end == 1) return kDefault;  // an empty name stands for the default section
    auto found = sectionIndex_.find(NameKey{hash, name.substr(0, end - 1)});
    if (found != sectionIndex_.end()) return found->second;
  }
  return std::nullopt;
}

std::optional<SectionStore::Found> SectionStore::Lookup(std::size_t section, std::string_view key) const {
  const std::uint64_t hash = Fnv(key);
  // The walk ends because a parent has a shorter name or is the default section, whose own name
  // has no dot and so no parent.
  for (std::optional<std::size_t> s = section; s; s = sections_[*s].Parent) {
    auto it = keys_.find(KeyId{hash, *s, key});
    if (it != keys_.end()) return Found{*s, it->second};
  }
  return std::nullopt;
}

}  // namespace kelvo::version_table
