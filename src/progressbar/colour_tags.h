// Colour tags such as "[green]" turned into terminal colour sequences.
#pragma once

#include <string>
#include <string_view>

namespace kelvo::progressbar {

// Replaces every bracketed run of [a-zA-Z0-9_-]+ that is exactly a known
// colour name (case-sensitive) with ESC "[" code "m"; other runs stay as
// written. When anything was replaced, ESC "[0m" is appended.
std::string ConvertColourTags(std::string_view line);

}  // namespace kelvo::progressbar
