/*
 * Builds the Russian sentences for an interrupted run by inserting version, signal and cause
 * strings into fixed wording, keeping no state.
 */
#include "service/interruption_texts.h"

#include <fmt/format.h>

namespace kelvo::service {

std::string StoppedText(const std::string& versionName, const std::string& signal) {
  return fmt::format(
      "установка версии {} остановлена по сигналу {} после шага, который выполнялся; "
      "следующие шаги не выполнялись, версия не записана",
      versionName, signal);
}

// The signal fills the first placeholder here, unlike in StoppedText; both arguments are strings,
// so a swapped order would still compile.
std::string StoppedAfterRecordText(const std::string& versionName, const std::string& signal) {
  return fmt::format(
      "обновление остановлено по сигналу {}: версия {} установлена и записана, "
      "следующие версии не предлагались",
      signal, versionName);
}

std::string InterruptedBeforeInstallText(const std::string& signal) {
  // Only the exact name "SIGHUP" gets the lost-terminal wording; "SIGINT", for example, falls
  // through to the general sentence.
  if (signal == "SIGHUP") return "терминал потерян (SIGHUP) до начала установки: обновление прервано";
  return fmt::format("обновление прервано сигналом {} до начала установки", signal);
}

std::string TerminalLostFinishedText(const std::string& versionName) {
  return fmt::format(
      "терминал потерян во время установки версии {}: установка доведена до конца, версия записана; "
      "следующие версии не предлагались",
      versionName);
}

// The cause is passed as an argument, not as part of the format, so braces in an error's text stay
// literal.
std::string TerminalLostFailedText(const std::string& versionName, const std::string& cause) {
  return fmt::format("терминал потерян во время установки версии {}; установка не удалась: {}", versionName, cause);
}

std::string InstallingWhy(const std::string& versionName) { return "Установка версии " + versionName; }

}  // namespace kelvo::service
