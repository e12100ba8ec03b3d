// Moments written as YYYY-MM-DDTHH:MM:SSZ, the one form a signed table's
// expiry takes and every message about signature times shows.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kelvo::platform {

// Exactly 20 characters "YYYY-MM-DDTHH:MM:SSZ", a real calendar day (leap
// years counted), hours 00-23, minutes and seconds 00-59; anything else
// (another zone, a fraction, spaces) is refused with an error quoting the text.
Result<std::chrono::sys_seconds> ParseUtcTime(std::string_view text);

// The same form, for any moment from year 0 to 9999.
std::string FormatUtcTime(std::chrono::sys_seconds t);

}  // namespace kelvo::platform
