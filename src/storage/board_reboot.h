// Restarts the board when the user asks for it after an update that left
// /run/reboot-required: `systemctl reboot` where systemd runs the board
// (its runtime directory exists, as sd_booted(3) looks), else `reboot`.
#pragma once

#include <string>

#include "platform/error.h"

namespace kelvo::storage {

// Starts the reboot and waits for the command to return; an error when it
// could not be started or ended with another status than 0.
platform::Status RebootBoard(const std::string& systemdRuntimeDir = "/run/systemd/system");

}  // namespace kelvo::storage
