// The size check and the size arguments shared by both boxes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"

namespace kelvo::whiptail {

// NegativeValueWidth or NegativeValueHeight (width tested first), else
// nothing.
platform::Status CheckBoxSize(std::int64_t width, std::int64_t height);

// Appends height, then width, as plain decimal numbers: the tool's order.
void AppendBoxSize(std::vector<std::string>& args, std::int64_t width, std::int64_t height);

}  // namespace kelvo::whiptail
