/*
 * Renders a finding as a line for people or as a JSON object for scripts, leaving out parts that
 * are not set, and keeps repeated findings out of a list.
 */
#include "tools/finding.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/log/logger.h"
#include "tools/version_table_report.h"

namespace kelvo::tools {

std::string FindingLine(const Finding& f, const std::string& table) {
  std::string out;
  if (f.Line > 0) out += fmt::format("{}:{}: ", table, f.Line);
  if (!f.Section.empty()) out += Shown(f.Section) + ": ";
  std::string subject = f.Key;
  if (f.Item) subject += (subject.empty() ? "" : " ") + Shown(*f.Item);
  if (!subject.empty()) out += subject + ": ";
  out += f.What;
  if (!f.Fix.empty()) out += "; fix: " + f.Fix;
  return out;
}

std::string FindingJson(const Finding& f, const std::string& table) {
  auto field = [](const char* name, const std::string& value) {
    return fmt::format(",\"{}\":\"{}\"", name, platform::JsonEscape(value));
  };
  // Rule opens the object without a comma; each later member brings its own, so optional ones can
  // be skipped freely.
  std::string out = fmt::format("{{\"rule\":\"{}\"", platform::JsonEscape(f.Rule));
  out += field("table", table);
  if (f.Line > 0) out += fmt::format(",\"line\":{}", f.Line);
  if (!f.Section.empty()) out += field("section", f.Section);
  if (!f.Key.empty()) out += field("key", f.Key);
  if (f.Item) out += field("item", *f.Item);
  out += field("what", f.What);
  if (!f.Fix.empty()) out += field("fix", f.Fix);
  out += fmt::format(",\"settled_by_signing\":{}}}", f.SettledBySigning ? "true" : "false");
  return out;
}

// Fix and SettledBySigning are not compared: the finding added first keeps its own.
void AddFinding(std::vector<Finding>& findings, Finding f) {
  const bool seen = std::any_of(findings.begin(), findings.end(), [&f](const Finding& old) {
    return old.Rule == f.Rule && old.Line == f.Line && old.Section == f.Section && old.Key == f.Key &&
           old.Item == f.Item && old.What == f.What;
  });
  if (!seen) findings.push_back(std::move(f));
}

}  // namespace kelvo::tools
