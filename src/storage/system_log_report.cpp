#include "storage/system_log_report.h"

namespace kelvo::storage {

std::string RunFailureMessage(const RunFailure& failure) {
  std::string text =
      failure.Version.empty() ? "Запуск завершился ошибкой: " : "Обновление до " + failure.Version + " не удалось: ";
  text += failure.ErrorText;
  if (!failure.Proxy.empty()) text += "\nПрокси: " + failure.Proxy;
  return text;
}

std::string VersionRecordedMessage(const std::string& version) { return "Установлена версия " + version; }

void SystemLogReport::VersionRecorded(const std::string& version) {
  sink_.Write(platform::SystemLogLevel::kInfo, VersionRecordedMessage(version));
}

void SystemLogReport::RunFailed(const platform::Error& err) {
  std::lock_guard lock(mutex_);
  sink_.Write(platform::SystemLogLevel::kError, RunFailureMessage({versionInProgress_, err.Text(), proxy_}));
}

}  // namespace kelvo::storage
