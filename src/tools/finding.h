// One thing a maker has to change before boards get the table right: where
// it is, what boards will do with it, and how to fix it. Shared by every
// check of the maker's checker, printed as a line for the maker or as a
// JSON object for a maker's CI.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelvo::tools {

struct Finding {
  // Which rule found it: stable words a script may match ("unknown-key",
  // "stray-file", ...).
  std::string Rule{};
  int Line = 0;                       // the table's line, 1-based; 0 when no line of the table is at fault
  std::string Section{};              // the version, "DEFAULT", or empty for the table or its signature
  std::string Key{};                  // the table's key it is about, if any
  std::optional<std::string> Item{};  // the item or file it is about, if any (an empty name too)
  std::string What{};                 // what is wrong and what boards do with it
  std::string Fix{};                  // what to do about it
  // Signing writes what it is about (the signature, Valid-Until, Sums, Size,
  // SHA256SUMS): scripts/sign-release does not wait for it.
  bool SettledBySigning = false;
};

// "FILE:LINE: SECTION: KEY ITEM: WHAT; fix: FIX", the parts that are empty
// left out; `table` names the table file.
std::string FindingLine(const Finding& f, const std::string& table);

// The finding as one JSON object on one line, with the table file.
std::string FindingJson(const Finding& f, const std::string& table);

// Adds `f` unless the same finding is there already: one problem met twice
// (in both modes, say) is said once.
void AddFinding(std::vector<Finding>& findings, Finding f);

}  // namespace kelvo::tools
