// The sections of a version table and their keys, with the key lookup that
// falls back to parent sections ("v1.4.0_d15.03.24" -> "v1.4.0_d15.03" -> ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvo::version_table {

class SectionStore {
 public:
  static constexpr std::size_t kDefault = 0;  // "DEFAULT", always present and first
  static constexpr std::string_view kDefaultName = "DEFAULT";

  SectionStore();
  SectionStore(const SectionStore&) = delete;
  SectionStore& operator=(const SectionStore&) = delete;

  // The section of that name, added at the end if new. Names and values are
  // views that must outlive the store (see Keep).
  std::size_t AddSection(std::string_view name);
  // Sets a key of a section; a later value replaces an earlier one.
  void SetKey(std::size_t section, std::string_view name, std::string_view value);
  // Stores a value built from several lines and returns a view of it.
  std::string_view Keep(std::string value);
  // Links every section to its nearest existing parent; call once all are added.
  void LinkParents();

  std::size_t SectionCount() const { return sections_.size(); }
  std::string_view SectionName(std::size_t section) const { return sections_[section].Name; }
  std::optional<std::size_t> FindSection(std::string_view name) const;
  // The nearest existing section that a section of this name falls back to.
  std::optional<std::size_t> ParentOf(std::string_view name) const;

  struct Found {
    std::size_t Section;  // the section that holds the key
    std::string_view Value;
  };
  // The key in `section` or else in its parents, nearest first.
  std::optional<Found> Lookup(std::size_t section, std::string_view key) const;

 private:
  // Names are hashed once, with FNV-1a, whose running value over a name gives
  // the hash of every prefix: a parent is found without hashing it again.
  struct NameKey {
    std::uint64_t Hash;
    std::string_view Name;
  };
  struct KeyId {
    std::uint64_t Hash;
    std::size_t Section;
    std::string_view Name;
  };
  struct NameKeyHash {
    std::size_t operator()(const NameKey& k) const noexcept { return k.Hash; }
    std::size_t operator()(const KeyId& k) const noexcept { return k.Hash ^ (k.Section * 0x9E3779B97F4A7C15ULL); }
  };
  struct NameKeyEqual {
    bool operator()(const NameKey& a, const NameKey& b) const noexcept { return a.Hash == b.Hash && a.Name == b.Name; }
    bool operator()(const KeyId& a, const KeyId& b) const noexcept {
      return a.Hash == b.Hash && a.Section == b.Section && a.Name == b.Name;
    }
  };
  struct Section {
    std::string_view Name;
    std::optional<std::size_t> Parent;
  };

  std::vector<Section> sections_;
  std::unordered_map<NameKey, std::size_t, NameKeyHash, NameKeyEqual> sectionIndex_;
  std::unordered_map<KeyId, std::string_view, NameKeyHash, NameKeyEqual> keys_;
  std::deque<std::string> kept_;
};

}  // namespace kelvo::version_table
