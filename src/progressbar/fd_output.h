// Writing a piece to a file descriptor where a failure must not matter.
#pragma once

#include <string_view>

namespace kelvo::progressbar {

// Writes all of `bytes` to `fd`, going on after partial writes and EINTR;
// gives up silently on any other failure.
void WriteAllIgnoringErrors(int fd, std::string_view bytes);

}  // namespace kelvo::progressbar
