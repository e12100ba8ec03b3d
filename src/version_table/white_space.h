// White space as the version table's rules see it: the ASCII spaces and the
// Unicode space characters (no-break space and the like) that editors slip in.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvo::version_table {

// Byte length of the white-space character that `text` starts / ends with, 0 if none.
std::size_t SpaceAtStart(std::string_view text);
std::size_t SpaceAtEnd(std::string_view text);

std::string_view TrimLeftSpace(std::string_view text);
std::string_view TrimRightSpace(std::string_view text);
std::string_view TrimSpace(std::string_view text);

}  // namespace kelvo::version_table
