// The run's record in the board's system log: the version each abnormal end
// was installing and each version recorded, so that a board remembers why
// a run failed after the terminal that showed it has closed.
#pragma once

#include <mutex>
#include <string>

#include "platform/error.h"
#include "platform/log/system_log.h"
#include "service/ports.h"

namespace kelvo::storage {

// What the message of a failed run says.
struct RunFailure {
  std::string Version;    // the version being installed; empty: none
  std::string ErrorText;  // the error as the panic line gives it
  std::string Proxy;      // the proxy the run's requests went through, its
                          // password already hidden; empty: none named
};

// "Обновление до <version> не удалось: <error>", or without a version
// "Запуск завершился ошибкой: <error>"; a proxy adds a line naming it.
std::string RunFailureMessage(const RunFailure& failure);

// "Установлена версия <version>".
std::string VersionRecordedMessage(const std::string& version);

// The dialogue's RunReport, and the one LOG_ERR message of an abnormal end
// for the start-up to send. Writes to the sink it borrows.
class SystemLogReport final : public service::RunReport {
 public:
  explicit SystemLogReport(platform::SystemLogSink& sink) : sink_(sink) {}

  void SetVersionInProgress(const std::string& version) override {
    std::lock_guard lock(mutex_);
    versionInProgress_ = version;
  }
  // One message at level info.
  void VersionRecorded(const std::string& version) override;

  // The proxy in use, for the message of a failed run (the start-up sets it
  // once it has chosen one).
  void SetProxy(const std::string& proxy) {
    std::lock_guard lock(mutex_);
    proxy_ = proxy;
  }

  // One message at level error: the version in progress, if any, and `err`.
  // Also from the thread that takes the run's signals (platform/run_signals).
  void RunFailed(const platform::Error& err);

 private:
  platform::SystemLogSink& sink_;
  std::mutex mutex_;
  std::string versionInProgress_;
  std::string proxy_;
};

}  // namespace kelvo::storage
