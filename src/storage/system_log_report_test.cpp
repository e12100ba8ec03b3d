/*
 * Checks the exact messages a SystemLogReport writes, by running short call sequences against a
 * sink that stores them in memory. Each case gets a fresh sink and report, so no version or proxy
 * carries over from the case before.
 */
#include "storage/system_log_report.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kelvo::storage {
namespace {

using platform::SystemLogLevel;
using Message = std::pair<SystemLogLevel, std::string>;

class RecordingSink : public platform::SystemLogSink {
 public:
  void Write(SystemLogLevel level, const std::string& text) override { Messages.emplace_back(level, text); }
  std::vector<Message> Messages;
};

TEST(SystemLogReportTest, OneMessagePerRecordedVersionAndPerFailedRun) {
  // The line break shows that a multi-line error stays within one message, unchanged.
  const platform::Error err = platform::Error::New("exit status 1\nвторая строка");
  struct Case {
    std::string What;
    // A plain function pointer is enough because the lambdas capture nothing; the report and the
    // error come in as arguments.
    void (*Run)(SystemLogReport&, const platform::Error&);
    std::vector<Message> Messages;
  } cases[] = {
      {"a start-up failure names no version",
       [](SystemLogReport& r, const platform::Error& e) { r.RunFailed(e); },
       {{SystemLogLevel::kError, "Запуск завершился ошибкой: exit status 1\nвторая строка"}}},
      {"a failure while a version is in progress names it",
       [](SystemLogReport& r, const platform::Error& e) {
         r.SetVersionInProgress("v1.1.0_d01.02.24");
         r.RunFailed(e);
       },
       {{SystemLogLevel::kError, "Обновление до v1.1.0_d01.02.24 не удалось: exit status 1\nвторая строка"}}},
      {"a recorded version, then a failure after it is done",
       [](SystemLogReport& r, const platform::Error& e) {
         r.SetVersionInProgress("v1.1.0_d01.02.24");
         r.VersionRecorded("v1.1.0_d01.02.24");
         // Recording a version does not end its progress. Without this call the failure below
         // would start with "Обновление до v1.1.0_d01.02.24".
         r.SetVersionInProgress("");
         r.RunFailed(e);
       },
       {{SystemLogLevel::kInfo, "Установлена версия v1.1.0_d01.02.24"},
        {SystemLogLevel::kError, "Запуск завершился ошибкой: exit status 1\nвторая строка"}}},
      {"the proxy in use is named",
       [](SystemLogReport& r, const platform::Error& e) {
         // Set before the version here, yet its line comes last: the message has a fixed order,
         // whatever the order of the setters.
         r.SetProxy("http://***@proxy.lan:3128");
         r.SetVersionInProgress("v1.1.0_d01.02.24");
         r.RunFailed(e);
       },
       {{SystemLogLevel::kError,
         "Обновление до v1.1.0_d01.02.24 не удалось: exit status 1\nвторая строка\n"
         "Прокси: http://***@proxy.lan:3128"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    RecordingSink sink;
    SystemLogReport report(sink);

    c.Run(report, err);

    // Comparing whole vectors also catches an extra message, a wrong level or a wrong order.
    EXPECT_EQ(sink.Messages, c.Messages);
  }
}

}  // namespace
}  // namespace kelvo::storage
