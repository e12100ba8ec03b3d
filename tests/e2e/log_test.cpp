// The operation log of real runs: its exact lines, its growth over runs, and
// a working directory where it cannot be created.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "e2e_fixtures.h"
#include "e2e_sandbox.h"
#include "e2e_texts.h"
#include "support/temp_dir.h"

namespace kelvo::e2e {
namespace {

using kelvo::testing::Exists;
using kelvo::testing::ModeOf;
using kelvo::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The expected line with its time member as TIME.
std::string Line(const std::string& fields, const std::string& message) {
  return "{\"level\":\"info\"," + fields + ",\"time\":\"TIME\",\"message\":\"" + message + "\"}";
}

// The log lines of one full install of the full version, in order: every
// download, then every installation, in plan order.
std::vector<std::string> FullVersionLog(const std::string& name) {
  const std::string url = ",\"version_dir_url\":\"" + VersionDirUrl(name) + "\"";
  const std::vector<std::string> fields = {
      "\"preinst_name\":\"preinst\"" + url,
      "\"exec_name\":\"setup-tool\"" + url,
      "\"deb_name\":\"kelvo-hello_1.0_all.deb\"" + url,
      "\"snap_name\":\"hello-snap\"" + url + ",\"optional\":false",
      "\"snap_name\":\"extra-snap\"" + url + ",\"optional\":true",
      "\"apt_name\":\"htop\"" + url + ",\"optional\":true",
      "\"apt_name\":\"curl\"" + url + ",\"optional\":false",
      "\"preinst_name\":\"postinst\"" + url,
  };
  std::vector<std::string> lines;
  for (const auto& f : fields) lines.push_back(Line(f, "Скачивание"));
  for (const auto& f : fields) lines.push_back(Line(f, "Установка"));
  return lines;
}

// A board with the full version on offer, whose dpkg is a recording stand-in.
void PrepareFullStory(BoardSandbox& board) {
  board.SetInstalledVersion(kInstalled);
  board.WriteTable(Section(kV110, "1.1.0", kFullKeys));
  ServeFullVersion(board, kV110);
  board.FailTool("dpkg", 0);
  board.ScriptWhiptail({0, 0, 0, 0});  // install; both optional packages; closing box
}

struct ZoneCase {
  std::string Tz;      // POSIX TZ of the run
  std::string Suffix;  // how its offset ends the time
};

void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.Tz; }

class LogLines : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(LogLines, FullRunMatchesByteForByteButTheTime) {
  BoardSandbox board;
  board.Options.Tz = GetParam().Tz;
  PrepareFullStory(board);

  RunResult run = board.Run();
  ASSERT_EQ(run.Status, 0) << run.Err;

  const std::string log = board.Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), '\n');
  EXPECT_EQ(log.find('\r'), std::string::npos);
  std::vector<std::string> lines;
  for (std::string line : Lines(log)) {
    std::string time;
    ASSERT_TRUE(RE2::PartialMatch(line, R"re(,"time":"([^"]*)",)re", &time)) << line;
    EXPECT_TRUE(RE2::FullMatch(time, R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2}))")) << time;
    EXPECT_TRUE(time.ends_with(GetParam().Suffix)) << time;
    RE2::Replace(&line, R"re(,"time":"[^"]*",)re", R"re(,"time":"TIME",)re");
    lines.push_back(line);
  }
  EXPECT_THAT(lines, ElementsAreArray(FullVersionLog(kV110)));
  EXPECT_THAT(board.Calls("dpkg"),
              ElementsAre(std::vector<std::string>{"--install", "/usr/local/" + kV110 + "/kelvo-hello_1.0_all.deb"}));
}

INSTANTIATE_TEST_SUITE_P(
    Zones, LogLines,
    ::testing::Values(ZoneCase{"MSK-3", "+03:00"}, ZoneCase{"UTC0", "Z"}, ZoneCase{"XYZ+4:30", "-04:30"}),
    [](const auto& info) {
      return std::string(info.param.Suffix == "Z" ? "Utc" : info.param.Suffix[0] == '+' ? "East" : "West");
    });

TEST(Log, SecondRunAppendsAndAnExistingLogKeepsItsMode) {
  BoardSandbox board;
  PrepareFullStory(board);
  WriteFile(board.WorkDir() + "/kelvo-os-update.log", "", 0600);

  ASSERT_EQ(board.Run().Status, 0);
  const std::string first = board.Log();
  ASSERT_FALSE(first.empty());

  board.SetInstalledVersion(kInstalled);
  WriteFile(board.Path("bin/whiptail.count"), "0");
  ASSERT_EQ(board.Run().Status, 0);

  const std::string both = board.Log();
  EXPECT_EQ(both.substr(0, first.size()), first);
  EXPECT_EQ(Lines(both).size(), 2 * Lines(first).size());
  EXPECT_EQ(ModeOf(board.WorkDir() + "/kelvo-os-update.log"), 0600);
}

TEST(Log, NewLogIsCreatedWithMode0664) {
  BoardSandbox board;
  board.Options.Umask = "000";
  board.SetInstalledVersion(kInstalled);
  board.WriteTable("");
  board.ScriptWhiptail({0});

  ASSERT_EQ(board.Run().Status, 0);
  EXPECT_EQ(ModeOf(board.WorkDir() + "/kelvo-os-update.log"), 0664);
}

TEST(Log, UncreatableLogEndsTheRunBeforeAnyBox) {
  BoardSandbox board;
  board.Options.ReadOnly = {board.WorkDir()};
  board.SetInstalledVersion(kInstalled);
  board.WriteTable(Section(kV110, "1.1.0"));
  board.ScriptWhiptail({0, 0});

  RunResult run = board.Run();

  EXPECT_EQ(run.Status, 2);
  EXPECT_THAT(run.Err, HasSubstr("panic: open kelvo-os-update.log: "));
  EXPECT_TRUE(board.Boxes().empty());
  EXPECT_EQ(board.InstalledVersion(), kInstalled);
}

// Whoever can put a name in the working directory must not choose where root
// writes, nor make the run wait for a reader.
TEST(Log, OnlyARegularFileIsTakenAsTheLog) {
  struct Case {
    const char* Kind;
    std::function<void(const std::string& log, const std::string& elsewhere)> Make;
  } cases[] = {
      {"a symbolic link",
       [](const std::string& log, const std::string& elsewhere) {
         ASSERT_EQ(::symlink(elsewhere.c_str(), log.c_str()), 0);
       }},
      {"a FIFO", [](const std::string& log, const std::string&) { ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0); }},
      {"a device",
       [](const std::string& log, const std::string&) {
         ASSERT_EQ(::mknod(log.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0) << "mknod: " << std::strerror(errno);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Kind);
    BoardSandbox board;
    board.SetInstalledVersion(kInstalled);
    board.WriteTable(Section(kV110, "1.1.0"));
    board.ScriptWhiptail({0, 0});
    const std::string log = board.WorkDir() + "/kelvo-os-update.log";
    const std::string elsewhere = board.Path("elsewhere");
    c.Make(log, elsewhere);

    RunResult run = board.Run();

    EXPECT_EQ(run.Status, 2);
    EXPECT_TRUE(PanicReports(run.Err, std::string("open kelvo-os-update.log: the operation log must be a regular "
                                                  "file, this is ") +
                                          c.Kind))
        << run.Err;
    EXPECT_TRUE(board.Boxes().empty());
    EXPECT_TRUE(board.ServerRequests().empty());
    EXPECT_EQ(board.InstalledVersion(), kInstalled);
    EXPECT_FALSE(Exists(elsewhere));
  }
}

// Started with standard error closed, the program must not hand that
// number to the lock or the log: the progress bars would land in it. A
// closed standard input is no terminal: that run ends at the check of the
// terminal, and its log stays empty.
TEST(Log, ClosedStandardStreamsNeverBecomeTheLog) {
  BoardSandbox board;
  PrepareFullStory(board);
  board.Options.Wrapper = {"/bin/sh", "-c", "exec \"$0\" 2>&-"};

  RunResult run = board.Run();

  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(board.InstalledVersion(), kV110);
  for (const std::string& line : Lines(board.Log())) EXPECT_TRUE(line.starts_with("{\"level\":\"info\"")) << line;
  EXPECT_EQ(Lines(board.Log()).size(), FullVersionLog(kV110).size());

  BoardSandbox closedInput;
  PrepareFullStory(closedInput);
  closedInput.Options.Wrapper = {"/bin/sh", "-c", "exec \"$0\" <&-"};

  run = closedInput.Run();

  EXPECT_EQ(run.Status, 2);
  EXPECT_THAT(run.Err, ::testing::StartsWith("panic: окна whiptail показать негде: стандартный ввод не является "
                                             "терминалом\n"));
  EXPECT_EQ(closedInput.Log(), "");
  EXPECT_EQ(closedInput.InstalledVersion(), kInstalled);
}

}  // namespace
}  // namespace kelvo::e2e
