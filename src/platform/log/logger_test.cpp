#include "platform/log/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_state.h"
#include "support/temp_dir.h"

namespace kelvo::platform {
namespace {

using namespace std::chrono;

// A known local offset whatever the machine uses; tzset() reads TZ again
// once the old value is back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) : tz_(std::in_place, "TZ", tz) { ::tzset(); }
  ~ScopedTz() {
    tz_.reset();
    ::tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<testing::ScopedEnv> tz_;
};

class LineRecorder : public LogOutput {
 public:
  Status WriteLine(std::string_view line) override {
    Lines.emplace_back(line);
    return {};
  }
  std::vector<std::string> Lines;
};

// 2024-01-15 10:04:05.75 UTC: winter, so no zone below is on summer time.
const system_clock::time_point kWhen = sys_days{2024y / January / 15} + 10h + 4min + 5s + 750ms;

TEST(JsonEscapeTest, EncodesEveryByteClassExactly) {
  struct Case {
    std::string In;
    std::string Out;
  } cases[] = {
      {"", ""},
      {"plain ~text 09", "plain ~text 09"},
      {"\"q\" \\ /", "\\\"q\\\" \\\\ /"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {std::string("\x00\x01\x1f\x7f", 4), "\\u0000\\u0001\\u001f\\u007f"},
      {"\x0b\x1b", "\\u000b\\u001b"},
      {"Скачивание", "Скачивание"},
      {"\xc2\xa0|\xe2\x82\xac|\xf0\x9f\x98\x80|\xf4\x8f\xbf\xbf",
       "\xc2\xa0|\xe2\x82\xac|\xf0\x9f\x98\x80|\xf4\x8f\xbf\xbf"},
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},  // a real U+FFFD is text like any other
      {"\xff", "\\ufffd"},
      {"a\x80z", "a\\ufffdz"},
      {"\xc0\xaf", "\\ufffd\\ufffd"},                        // overlong "/"
      {"\xc1\xbf", "\\ufffd\\ufffd"},                        // overlong
      {"\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd"},             // overlong 3-byte
      {"\xf0\x80\x80\xaf", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // overlong 4-byte
      {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},             // surrogate U+D800
      {"\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // above U+10FFFF
      {"\xf5\x80", "\\ufffd\\ufffd"},
      // A truncated sequence: each byte is judged on its own, and what
      // follows is decoded afresh.
      {"\xd0"
       "A",
       "\\ufffdA"},
      {"\xe2\x82"
       "\"",
       "\\ufffd\\ufffd\\\""},
      {"\xf0\x9f\x98", "\\ufffd\\ufffd\\ufffd"},
      {"\xd0\xd0\x9f", "\\ufffd\xd0\x9f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.In));
    EXPECT_EQ(JsonEscape(c.In), c.Out);
  }
}

TEST(Rfc3339LocalTest, ZoneIsZOrSignedHoursAndMinutes) {
  struct Case {
    const char* Tz;
    std::string Out;
  } cases[] = {
      {"UTC", "2024-01-15T10:04:05Z"},
      {"Europe/Moscow", "2024-01-15T13:04:05+03:00"},
      {"America/St_Johns", "2024-01-15T06:34:05-03:30"},
      {"Asia/Kathmandu", "2024-01-15T15:49:05+05:45"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Tz);
    ScopedTz tz(c.Tz);
    EXPECT_EQ(Rfc3339Local(kWhen), c.Out);
  }
}

TEST(Rfc3339LocalTest, DropsTheFractionWithoutRoundingUp) {
  ScopedTz tz("UTC");
  EXPECT_EQ(Rfc3339Local(sys_days{1999y / December / 31} + 23h + 59min + 59s + 999ms), "1999-12-31T23:59:59Z");
}

TEST(LoggerTest, WritesOneExactLinePerEvent) {
  ScopedTz tz("Europe/Moscow");
  auto out = std::make_shared<LineRecorder>();
  Logger logger(out, [] { return kWhen; });

  logger.Info()
      .Str("apt_name", "mc \"x\"\t")
      .Str("version_dir_url", "https://h/1.2.3-15.01.24/")
      .Bool("optional", true)
      .Msg("Установка");
  logger.Info().Str("k\n", "\xff").Bool("b", false).Msg("");

  ASSERT_EQ(out->Lines.size(), 2u);
  EXPECT_EQ(out->Lines[0],
            "{\"level\":\"info\",\"apt_name\":\"mc \\\"x\\\"\\t\",\"version_dir_url\":\"https://h/1.2.3-15.01.24/\","
            "\"optional\":true,\"time\":\"2024-01-15T13:04:05+03:00\",\"message\":\"Установка\"}\n");
  EXPECT_EQ(out->Lines[1],
            "{\"level\":\"info\",\"k\\n\":\"\\ufffd\",\"b\":false,\"time\":\"2024-01-15T13:04:05+03:00\"}\n");
}

// What a part gets that is handed no log: events through it or its copies,
// and an event finished after the logger is gone, reach neither standard
// stream, not even as a notice of a failed write.
TEST(LoggerTest, DefaultLoggerWritesNowhere) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::optional<Logger::Event> late;
  {
    const Logger logger;
    const Logger copy = logger;
    copy.Info().Str("a", "b").Msg("m");
    logger.Info().Msg("");
    late.emplace(logger.Info().Bool("late", true));
  }
  late->Msg("after");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(FileLogOutputTest, CopiesAppendToTheOneFile) {
  ScopedTz tz("UTC");
  testing::TempDir dir;
  const std::string path = dir.Sub("kelvo-os-update.log");
  testing::WriteFile(path, "old\n");
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    Logger first(FileLogOutput(File(fd)), [] { return kWhen; });
    Logger second = first;
    first.Info().Str("deb_name", "a.deb").Msg("Скачивание");
    second.Info().Msg("Установка");
  }
  EXPECT_EQ(testing::ReadFile(path),
            "old\n"
            "{\"level\":\"info\",\"deb_name\":\"a.deb\",\"time\":\"2024-01-15T10:04:05Z\",\"message\":\"Скачивание\"}\n"
            "{\"level\":\"info\",\"time\":\"2024-01-15T10:04:05Z\",\"message\":\"Установка\"}\n");
  // The last copy gone, the descriptor is closed.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST(FileLogOutputTest, FailedWriteLosesTheEventWithANoticeAndGoesOn) {
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Logger logger(FileLogOutput(File(fd), "kelvo-os-update.log"));
  ::testing::internal::CaptureStderr();
  logger.Info().Str("exec_name", "run.sh").Msg("Установка");
  logger.Info().Msg("Скачивание");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "kelvo-os-update: событие журнала потеряно: write kelvo-os-update.log: No space left on device\n"
            "kelvo-os-update: событие журнала потеряно: write kelvo-os-update.log: No space left on device\n");
}

// Root appends to the log wherever it was started: a log someone else
// controls would let them forge or erase the record of what was installed.
TEST(OpenLogFileTest, ALogSomeoneElseControlsIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as another user";
  testing::TempDir dir;
  const std::string path = dir.Sub("kelvo-os-update.log");
  const std::string advice = "; удалите или переименуйте его, либо запустите kelvo-os-update в другой директории";
  const struct {
    std::string Name;
    uid_t FileOwner, DirOwner;
    bool Linked;
    std::string Error;  // empty: opened
  } cases[] = {
      {"ours", 0, 0, false, ""},
      // A run by hand in one's own home after an earlier run as root.
      {"the directory owner's", 65534, 65534, false, ""},
      {"another user's", 65534, 0, false,
       "журнал " + path +
           " не принят: его владелец — пользователь 65534, а не тот, кто запустил программу, и не "
           "владелец директории" +
           advice},
      {"linked elsewhere", 0, 0, true, "журнал " + path + " не принят: у файла 2 жёстких ссылок" + advice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ::unlink(path.c_str());
    ::unlink(dir.Sub("other").c_str());
    testing::WriteFile(path, "");
    ASSERT_EQ(::chown(path.c_str(), c.FileOwner, c.FileOwner), 0);
    ASSERT_EQ(::chown(dir.Path().c_str(), c.DirOwner, 0), 0);
    if (c.Linked) {
      ASSERT_EQ(::link(path.c_str(), dir.Sub("other").c_str()), 0);
    }
    auto file = OpenLogFile(path, 0664);
    ASSERT_EQ(::chown(dir.Path().c_str(), 0, 0), 0);
    if (c.Error.empty()) {
      EXPECT_TRUE(file) << file.error().Text();
    } else {
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error().Text(), c.Error);
    }
  }
}

}  // namespace
}  // namespace kelvo::platform
