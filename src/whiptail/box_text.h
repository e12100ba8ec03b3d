// Texts as the tool can take them: one argument of a program may not exceed
// 128 KiB on Linux, and no terminal shows more than a few KiB of a box.
#pragma once

#include <cstddef>
#include <string>

namespace kelvo::whiptail {

inline constexpr std::size_t kMaxBoxText = 4096;

// `text` unchanged up to kMaxBoxText bytes; a longer one cut at the last
// whole UTF-8 character that fits, followed by "…". Without this a huge error
// (a table line of megabytes quoted in it) would leave the user with no box.
std::string FitBoxText(const std::string& text);

}  // namespace kelvo::whiptail
