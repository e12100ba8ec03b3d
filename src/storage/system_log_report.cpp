#include "storage/system_log_report.h"

#include "platform/text/control_bytes.h"

namespace kelvo::storage {

std::string RunFailureMessage(const RunFailure& failure) {
  std::string text =
      failure.Version.empty() ? "Запуск завершился ошибкой: " : "Обновление до " + failure.Version + " не удалось: ";
  text += failure.ErrorText;
  if (!failure.Proxy.empty()) text += "\nПрокси: " + failure.Proxy;
  return text;
}

std::string VersionRecordedMessage(const std::string& version) { return "Установлена версия " + version; }

// Names and errors come from the table and the server: no control byte of
// theirs may forge a journal line or reach a terminal that shows it.
void SystemLogReport::VersionRecorded(const std::string& version) {
  sink_.Write(platform::SystemLogLevel::kInfo, platform::EscapeControls(VersionRecordedMessage(version)));
}

void SystemLogReport::RunFailed(const platform::Error& err) {
  std::lock_guard lock(mutex_);
  sink_.Write(platform::SystemLogLevel::kError,
              platform::EscapeControls(RunFailureMessage({versionInProgress_, err.Text(), proxy_})));
}

}  // namespace kelvo::storage
