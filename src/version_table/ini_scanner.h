// Reads the bytes of a version table into sections and keys by the table's
// line rules: comments, section headers, key lines and their values.
#pragma once

#include <string_view>

#include "platform/error.h"
#include "version_table/section_store.h"

namespace kelvo::version_table {

// Fills `store` from `text`, which must outlive it. On a fault the error is the
// first fault's, with the maker-facing text of the rule it breaks, and `store`
// is left part-filled.
platform::Status ScanIni(std::string_view text, SectionStore& store);

}  // namespace kelvo::version_table
