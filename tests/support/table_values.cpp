/*
 * Parses the text afresh for each lookup and folds a parse fault, a lookup error and a value into
 * one string, so a case can expect a failure just as it expects a value.
 */
#include "support/table_values.h"

#include <gtest/gtest.h>

#include "version_table/version_table.h"

namespace kelvo::testing {

std::string ValueOf(const std::string& text, const std::string& section, const std::string& key) {
  auto table = version_table::VersionTable::Read(text);
  if (!table) return "<fault: " + table.error().Text() + ">";
  auto value = table->GetString(section, key);
  if (!value) return "<error: " + value.error().Text() + ">";
  return *value;
}

void ExpectValues(const std::vector<ValueCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(ValueOf(c.Text, c.Section, c.Key), c.Want);
  }
}

}  // namespace kelvo::testing
