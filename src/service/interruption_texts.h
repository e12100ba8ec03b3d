// What the run says of an interruption (a hang-up, Ctrl-C, a shutdown), on
// the terminal, in the panic line and in the system log.
#pragma once

#include <string>

namespace kelvo::service {

// On the terminal, once, when SIGINT or SIGTERM arrives during the install
// steps (the terminal is raw then: the line ends are written out).
inline const std::string kStopNotice =
    "\r\nkelvo-os-update: установка будет остановлена после текущего шага, дождитесь его окончания.\r\n";

// Why a stopped version ends the run: `signal` is "SIGINT" or "SIGTERM".
std::string StoppedText(const std::string& versionName, const std::string& signal);
// A stop asked after `versionName` was recorded (while its wallpaper script
// ran): the version is whole, no later one is offered.
std::string StoppedAfterRecordText(const std::string& versionName, const std::string& signal);
// A signal before the first install step: nothing was installed.
std::string InterruptedBeforeInstallText(const std::string& signal);
// The terminal hung up while `versionName` installed; it was finished and
// recorded, and no later version was offered.
std::string TerminalLostFinishedText(const std::string& versionName);
// The same, but the version failed (its step ended with an error, or a
// shutdown's SIGTERM killed it): `cause` is its error's text.
std::string TerminalLostFailedText(const std::string& versionName, const std::string& cause);
// Why shutdown is held off (logind's inhibitor "why").
std::string InstallingWhy(const std::string& versionName);

}  // namespace kelvo::service
