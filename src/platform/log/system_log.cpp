#include "platform/log/system_log.h"

#include <syslog.h>

#include <utility>

namespace kelvo::platform {
namespace {

class SyslogSink final : public SystemLogSink {
 public:
  explicit SyslogSink(std::string ident) : ident_(std::move(ident)) {
    // openlog keeps the pointer: ident_ lives as long as this sink.
    ::openlog(ident_.c_str(), LOG_PID, LOG_USER);
  }
  ~SyslogSink() override { ::closelog(); }

  void Write(SystemLogLevel level, const std::string& text) override {
    // The text as an argument, never as the format.
    ::syslog(level == SystemLogLevel::kError ? LOG_ERR : LOG_INFO, "%s", text.c_str());
  }

 private:
  std::string ident_;
};

}  // namespace

std::unique_ptr<SystemLogSink> NewSyslogSink(std::string ident) {
  return std::make_unique<SyslogSink>(std::move(ident));
}

}  // namespace kelvo::platform
