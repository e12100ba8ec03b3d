// Reading one value of a table text, for tests of the table's rules.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "version_table/version_table.h"

namespace kelvo::version_table::testing {

// The value as read, or "<fault: ...>" / "<error: ...>" with the error text.
inline std::string ValueOf(const std::string& text, const std::string& section, const std::string& key) {
  auto table = VersionTable::Read(text);
  if (!table) return "<fault: " + table.error().Text() + ">";
  auto value = table->GetString(section, key);
  if (!value) return "<error: " + value.error().Text() + ">";
  return *value;
}

struct ValueCase {
  std::string text;
  std::string section;
  std::string key;
  std::string want;
};

inline void ExpectValues(const std::vector<ValueCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ValueOf(c.text, c.section, c.key), c.want);
  }
}

}  // namespace kelvo::version_table::testing
