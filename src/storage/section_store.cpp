/*
 * Keeps named sections with their keys and finds a key by walking from a section up through its
 * parents. AddSection turns a name into an index, which SetKey and Lookup then take. LinkParents
 * has to run after the sections are added, because Lookup follows only the parent links stored by
 * then.
 */
#include "storage/section_store.h"

#include <utility>

namespace kelvo::storage {
namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

std::uint64_t FnvStep(std::uint64_t hash, char c) {
  // Without the cast a negative char would be sign-extended and change the upper bits of the hash
  // too.
  return (hash ^ static_cast<unsigned char>(c)) * kFnvPrime;
}

std::uint64_t Fnv(std::string_view text) {
  std::uint64_t hash = kFnvOffset;
  for (char c : text) hash = FnvStep(hash, c);
  return hash;
}

}  // namespace

SectionStore::SectionStore() { AddSection(kDefaultName); }

std::size_t SectionStore::AddSection(std::string_view name) {
  // The size before the push is the new section's index; a repeated name gets its first index back
  // and adds nothing.
  auto [it, added] = sectionIndex_.try_emplace(NameKey{Fnv(name), name}, sections_.size());
  if (added) sections_.push_back(Section{name, std::nullopt});
  return it->second;
}

void SectionStore::SetKey(std::size_t section, std::string_view name, std::string_view value) {
  keys_.insert_or_assign(KeyId{Fnv(name), section, name}, value);
}

std::string_view SectionStore::Keep(std::string value) { return kept_.emplace_back(std::move(value)); }

void SectionStore::LinkParents() {
  for (auto& section : sections_) section.parent = ParentOf(section.name);
}

std::optional<std::size_t> SectionStore::FindSection(std::string_view name) const {
  auto it = sectionIndex_.find(NameKey{Fnv(name), name});
  if (it == sectionIndex_.end()) return std::nullopt;
  return it->second;
}

// For "a.b.c" the cuts are "a" and "a.b", tried longest first, so the nearest existing ancestor
// wins. With none found the result is nullopt, not the default section.
std::optional<std::size_t> SectionStore::ParentOf(std::string_view name) const {
  // Hashes of the prefixes that end before each full stop, left to right.
  std::vector<std::pair<std::size_t, std::uint64_t>> cuts;
  std::uint64_t hash = kFnvOffset;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '.') cuts.emplace_back(i, hash);
    // Stepping after the cut keeps the full stop out of the prefix hash, which must equal
    // Fnv(prefix) to match the index.
    hash = FnvStep(hash, name[i]);
  }
  for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
    if (it->first == 0) return kDefault;  // an empty name stands for the default section
    auto found = sectionIndex_.find(NameKey{it->second, name.substr(0, it->first)});
    if (found != sectionIndex_.end()) return found->second;
  }
  return std::nullopt;
}

std::optional<SectionStore::Found> SectionStore::Lookup(std::size_t section, std::string_view key) const {
  const std::uint64_t hash = Fnv(key);
  for (std::optional<std::size_t> s = section; s; s = sections_[*s].parent) {
    auto it = keys_.find(KeyId{hash, *s, key});
    if (it != keys_.end()) return Found{*s, it->second};
  }
  return std::nullopt;
}

}  // namespace kelvo::storage
