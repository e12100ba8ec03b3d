// Reading one value of a version table text, for tests of the table's rules.
#pragma once

#include <string>
#include <vector>

namespace kelvo::testing {

// The value as read, or "<fault: ...>" / "<error: ...>" with the error text.
std::string ValueOf(const std::string& text, const std::string& section, const std::string& key);

struct ValueCase {
  std::string Text;
  std::string Section;
  std::string Key;
  std::string Want;
};

// Expects each case's value, the case's text naming a mismatch.
void ExpectValues(const std::vector<ValueCase>& cases);

}  // namespace kelvo::testing
