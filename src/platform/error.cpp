/*
 * Formats an errno value as operation, path and strerror's reason, keeping the number beside it.
 */
#include "platform/error.h"

#include <cstring>

#include <fmt/format.h>

namespace kelvo::platform {

Error SysError(const std::string& op, const std::string& path, int errnum) {
  return Error::WithErrno(fmt::format("{} {}: {}", op, path, std::strerror(errnum)), errnum);
}

}  // namespace kelvo::platform
