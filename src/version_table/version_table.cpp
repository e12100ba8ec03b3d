/*
 * Scans a table's bytes once into a section store and answers each typed read from that store on
 * demand. A text read finds the section or, if the table lacks it, a parent, looks the key up and
 * then replaces the references in its value. The boolean and list reads parse that text, and the
 * flagged names parse the list's elements. Copies of a table share one store and one budget, so
 * even a const read changes shared state.
 */
#include "version_table/version_table.h"

#include <optional>

#include "version_table/ini_scanner.h"
#include "version_table/section_store.h"
#include "version_table/value_references.h"

namespace kelvo::version_table {

using platform::Fail;
using platform::Result;

struct VersionTable::Impl {
  explicit Impl(std::string_view bytes) : Text(bytes), Budget(bytes.size()) {}
  const std::string Text;  // the store's names and values point into it
  SectionStore Store;
  ReadBudget Budget;
};

Result<VersionTable> VersionTable::Read(std::string_view bytes) {
  // The text reaches its final heap address before the scan, so the views kept in the store stay
  // valid when the table is moved or copied.
  auto impl = std::make_shared<Impl>(bytes);
  auto scanned = ScanIni(impl->Text, impl->Store);
  if (!scanned) return Fail(scanned.error());
  return VersionTable(std::move(impl));
}

std::vector<std::string> VersionTable::SectionNames() const {
  std::vector<std::string> names;
  names.reserve(impl_->Store.SectionCount());
  for (std::size_t i = 0; i < impl_->Store.SectionCount(); ++i) names.emplace_back(impl_->Store.SectionName(i));
  return names;
}

Result<std::string> VersionTable::GetString(std::string_view section, std::string_view key) const {
  const SectionStore& store = impl_->Store;
  // A section the table lacks has no keys of its own but still its parents.
  std::optional<std::size_t> start = store.FindSection(section);
  if (!start) start = store.ParentOf(section);
  if (!start) return std::string();
  auto found = store.Lookup(*start, key);
  if (!found) return std::string();
  // The section that holds the value is passed, not the one asked for: an inherited "%(x)s" takes
  // the parent's x even if the child sets its own.
  return ReplaceReferences(store, found->Section, key, found->Value, impl_->Budget);
}

Result<bool> VersionTable::GetBool(std::string_view section, std::string_view key) const {
  auto text = GetString(section, key);
  if (!text) return Fail(text.error());
  return ParseBool(*text);
}

Result<std::vector<std::string>> VersionTable::GetList(std::string_view section, std::string_view key) const {
  auto text = GetString(section, key);
  if (!text) return Fail(text.error());
  return SplitList(*text);
}

Result<std::vector<FlaggedName>> VersionTable::GetFlaggedNames(std::string_view section, std::string_view key,
                                                               const platform::Error& formatError) const {
  auto elements = GetList(section, key);
  if (!elements) return Fail(elements.error());
  std::vector<FlaggedName> names;
  names.reserve(elements->size());
  for (const std::string& element : *elements) {
    auto name = ParseFlaggedName(element, formatError);
    if (!name) return Fail(name.error());
    names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace kelvo::version_table
