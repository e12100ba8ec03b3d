// Lets the service tests link while the operation logger's definitions are
// not yet part of the library. Weak, so the real constructor wins as soon as
// it is linked in; delete this file once platform/logger.cpp has landed.
#include "platform/logger.h"

namespace kelvo::platform {

[[gnu::weak]] Logger::Logger() {}

}  // namespace kelvo::platform
