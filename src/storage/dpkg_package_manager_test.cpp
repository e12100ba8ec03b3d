#include "storage/dpkg_package_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/download_fixture.h"
#include "support/lock_holding_child.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"

namespace kelvo::storage {
namespace {

using namespace std::chrono_literals;
using kelvo::testing::LockHoldingChild;
using kelvo::testing::TempDir;
using kelvo::testing::WriteFile;
using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using kelvo::testing::RecordingOutput;

// A board's /var/lib/dpkg in a temporary directory, a stand-in dpkg first on
// PATH, and what the manager told the user and the log.
class DpkgPackageManagerTest : public ::testing::Test {
 protected:
  DpkgPackageManagerTest() {
    MakeBoard();
    DpkgExits(0);
  }

  // The lock file and the journal directory, as a board has them.
  void MakeBoard() {
    ::mkdir(Updates().c_str(), 0755);
    WriteFile(Lock(), "");
  }

  std::string Lock() const { return dir_.Sub("lock-frontend"); }
  std::string Updates(const std::string& name = "") const {
    return name.empty() ? dir_.Sub("updates") : dir_.Sub("updates/" + name);
  }
  // The stand-in also notes the DPKG_FRONTEND_LOCKED it was given.
  void DpkgExits(int status) {
    kelvo::testing::WriteRecordingTool(
        tools_.Path(), "dpkg",
        "echo \"${DPKG_FRONTEND_LOCKED-unset}\" >> '" + tools_.Sub("dpkg.env") + "'\nexit " + std::to_string(status));
  }
  std::string DpkgEnvSeen() const {
    return kelvo::testing::Exists(tools_.Sub("dpkg.env")) ? kelvo::testing::ReadFile(tools_.Sub("dpkg.env")) : "";
  }
  // Who another open of the lock file finds holding it; none when it could
  // take the lock itself (and let go of it at once).
  std::optional<pid_t> HolderSeenFromOutside() const {
    auto attempt = platform::TryOfdLock(Lock(), 0640);
    EXPECT_TRUE(attempt) << attempt.error().Text();
    if (!attempt || attempt->Lock) return std::nullopt;
    return attempt->Holder;
  }
  std::vector<std::vector<std::string>> DpkgCalls() const {
    if (!kelvo::testing::Exists(tools_.Sub("dpkg.calls"))) return {};
    return kelvo::testing::RecordedCalls(tools_.Path(), "dpkg");
  }

  // Real probe, process and clock; sleeps go through `sleep` when given.
  DpkgPackageManager Manager(milliseconds limit, milliseconds poll, std::function<void(milliseconds)> sleep = {}) {
    DpkgPackageManager::Options options;
    options.LockFrontend = Lock();
    options.UpdatesDir = Updates();
    options.WaitLimit = limit;
    options.PollInterval = poll;
    DpkgPackageManager::Seams seams;
    seams.Sleep = std::move(sleep);
    seams.Notice = [this](std::string_view line) { notices_.emplace_back(line); };
    seams.Run = [this](const std::string& program, const std::vector<std::string>& args,
                       const platform::ChildOptions& options) {
      heldDuringRun_.push_back(HolderSeenFromOutside());
      return platform::RunChild(program, args, options);
    };
    return DpkgPackageManager(platform::Logger(log_), std::move(options), std::move(seams));
  }

  TempDir dir_, tools_;
  kelvo::testing::ScopedPathPrefix path_{tools_.Path()};
  std::shared_ptr<RecordingOutput> log_ = std::make_shared<RecordingOutput>();
  std::vector<std::string> notices_;
  std::vector<std::optional<pid_t>> heldDuringRun_;  // by each child's start
};

TEST_F(DpkgPackageManagerTest, AFreeAndCleanDpkgIsLeftAlone) {
  struct Case {
    std::string What;
    std::function<void()> Arrange;
    bool LockFile = true;  // after the run: nothing was created
  } cases[] = {
      {"unlocked lock file, empty journal", [] {}},
      {"no lock file, no journal directory",
       [this] {
         ::unlink(Lock().c_str());
         ::rmdir(Updates().c_str());
       },
       false},
      // What dpkg leaves after clean runs, and names that only start or end
      // with digits, are no journal.
      {"other names in the journal directory",
       [this] {
         for (const char* name : {"tmp.i", "0001.tmp", "12a", "a12"}) WriteFile(Updates(name), "x");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    MakeBoard();
    c.Arrange();
    int sleeps = 0;
    auto manager = Manager(10s, 1s, [&](milliseconds) { ++sleeps; });

    auto r = manager.MakeReadyToInstall();

    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(sleeps, 0);
    EXPECT_TRUE(notices_.empty());
    EXPECT_TRUE(log_->Lines.empty());
    EXPECT_TRUE(DpkgCalls().empty());
    EXPECT_EQ(kelvo::testing::Exists(Lock()), c.LockFile);
  }
}

TEST_F(DpkgPackageManagerTest, WaitsForAnotherProcessThatHoldsTheLockThenGoesOn) {
  LockHoldingChild holder(Lock());
  const pid_t pid = holder.Pid();
  int sleeps = 0;
  auto manager = Manager(10s, 20ms, [&](milliseconds d) {
    EXPECT_EQ(d, 20ms);
    std::this_thread::sleep_for(d);
    if (++sleeps == 3) holder.Release();
  });

  auto r = manager.MakeReadyToInstall();

  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(sleeps, 3);  // looked again after each pause, and went on at once
  EXPECT_THAT(notices_,
              ElementsAre("Ожидание: пакеты устанавливает другой процесс (PID " + std::to_string(pid) + ")…"));
  EXPECT_TRUE(DpkgCalls().empty());
}

TEST_F(DpkgPackageManagerTest, ALockHeldPastTheLimitFailsNamingItsHolderAndRunsNothing) {
  LockHoldingChild holder(Lock());
  WriteFile(Updates("0003"), "");  // a repair is due, but must wait for the lock

  auto r = Manager(200ms, 20ms).MakeReadyToInstall();

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "во время ожидания освобождения dpkg произошла ошибка: другой процесс (PID " +
                                  std::to_string(holder.Pid()) + ") держит блокировку " + Lock() + " дольше 200 мс");
  EXPECT_EQ(notices_.size(), 1u);
  EXPECT_TRUE(DpkgCalls().empty());
  EXPECT_TRUE(log_->Lines.empty());
}

// The board's own limit and pace, on a clock that only the sleeps move: one
// look a second, ten minutes in all, however many holders take turns.
TEST_F(DpkgPackageManagerTest, TheBoardWaitsTenMinutesInAllLookingOnceASecond) {
  auto now = std::chrono::steady_clock::time_point{};
  std::vector<milliseconds> sleeps;
  int probes = 0;
  DpkgPackageManager::Options options;  // the board's paths are never reached
  DpkgPackageManager::Seams seams;
  seams.Holder = [&](const std::string& path) -> platform::Result<LockHolder> {
    EXPECT_EQ(path, "/var/lib/dpkg/lock-frontend");
    return LockHolder{++probes <= 5 ? 812 : 9000};  // apt-daily, then apt-daily-upgrade
  };
  seams.Now = [&] { return now; };
  seams.Sleep = [&](milliseconds d) {
    sleeps.push_back(d);
    now += d;
  };
  seams.Notice = [&](std::string_view line) { notices_.emplace_back(line); };
  seams.Run = [](const std::string&, const std::vector<std::string>&,
                 const platform::ChildOptions&) -> platform::Status {
    ADD_FAILURE() << "nothing may run";
    return {};
  };
  DpkgPackageManager manager(platform::Logger(), options, seams);

  auto r = manager.MakeReadyToInstall();

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "во время ожидания освобождения dpkg произошла ошибка: другой процесс (PID 9000) держит блокировку "
            "/var/lib/dpkg/lock-frontend дольше 10 мин");
  EXPECT_EQ(sleeps, std::vector<milliseconds>(600, 1s));
  EXPECT_THAT(notices_, ElementsAre("Ожидание: пакеты устанавливает другой процесс (PID 812)…",
                                    "Ожидание: пакеты устанавливает другой процесс (PID 9000)…"));
}

TEST_F(DpkgPackageManagerTest, AHolderTheKernelCannotNameIsWaitedForAllTheSame) {
  int probes = 0;
  DpkgPackageManager::Options options;
  options.UpdatesDir = Updates();
  DpkgPackageManager::Seams seams;
  seams.Holder = [&](const std::string&) -> platform::Result<LockHolder> {
    return ++probes == 1 ? LockHolder{0} : LockHolder{};
  };
  seams.Sleep = [](milliseconds) {};
  seams.Notice = [&](std::string_view line) { notices_.emplace_back(line); };

  ASSERT_TRUE(DpkgPackageManager(platform::Logger(), options, seams).MakeReadyToInstall());
  EXPECT_THAT(notices_, ElementsAre("Ожидание: пакеты устанавливает другой процесс…"));
}

TEST_F(DpkgPackageManagerTest, AnInterruptedDpkgIsRepairedOnceAndLogged) {
  WriteFile(Updates("0000"), "");
  WriteFile(Updates("0001"), "");
  WriteFile(Updates("tmp.i"), "");

  auto r = Manager(10s, 1s).MakeReadyToInstall();

  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_THAT(DpkgCalls(), ElementsAre(ElementsAre("--configure", "-a")));
  // Under the frontend lock of our own, which that dpkg is told of, and
  // which is let go of when it ends.
  EXPECT_THAT(heldDuringRun_, ElementsAre(pid_t{0}));
  EXPECT_EQ(DpkgEnvSeen(), "1\n");
  EXPECT_EQ(HolderSeenFromOutside(), std::nullopt);
  ASSERT_EQ(log_->Lines.size(), 1u);
  EXPECT_THAT(log_->Lines[0], HasSubstr("{\"level\":\"info\",\"dpkg_journal\":\"" + Updates() +
                                        "\",\"command\":\"dpkg --configure -a\",\"time\":"));
  EXPECT_THAT(log_->Lines[0], HasSubstr(",\"message\":\"Восстановление\"}"));
  EXPECT_THAT(notices_,
              ElementsAre("Восстановление: установка пакетов была прервана, выполняется dpkg --configure -a"));
}

// A package cut off while it was unpacked is beyond --configure; only the
// version's own install of it heals the board, so a failed repair must not
// stop the version (that would fail every later run the same way).
TEST_F(DpkgPackageManagerTest, AFailedRepairIsLoggedAndTheVersionGoesOn) {
  WriteFile(Updates("0007"), "");
  DpkgExits(2);

  auto r = Manager(10s, 1s).MakeReadyToInstall();

  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(DpkgCalls().size(), 1u);
  EXPECT_EQ(HolderSeenFromOutside(), std::nullopt);  // let go of on this way out too
  ASSERT_EQ(log_->Lines.size(), 2u);
  EXPECT_THAT(log_->Lines[1], HasSubstr("{\"level\":\"info\",\"command\":\"dpkg --configure -a\",\"error\":\""
                                        "во время восстановления прерванной установки пакетов (dpkg --configure -a) "
                                        "произошла ошибка: exit status 2\",\"time\":"));
  EXPECT_THAT(log_->Lines[1], HasSubstr(",\"message\":\"Восстановление не удалось\"}"));
  EXPECT_THAT(notices_, ElementsAre("Восстановление: установка пакетов была прервана, выполняется dpkg --configure -a",
                                    "Восстановление не удалось (exit status 2), установка продолжается"));
}

TEST_F(DpkgPackageManagerTest, HoldLockTakesTheFrontendLockUntilTheHeldLockIsDropped) {
  ::unlink(Lock().c_str());  // taken as dpkg takes it: created when missing
  int sleeps = 0;
  auto manager = Manager(10s, 1s, [&](milliseconds) { ++sleeps; });

  auto held = manager.HoldLock();

  ASSERT_TRUE(held) << held.error().Text();
  EXPECT_EQ(sleeps, 0);
  EXPECT_TRUE(notices_.empty());
  EXPECT_EQ(HolderSeenFromOutside(), pid_t{0});
  // What only the dpkg children started under it get.
  EXPECT_THAT((*held)->DpkgEnv(), ElementsAre("DPKG_FRONTEND_LOCKED=1"));
  // A probe of the holder, as WaitForLock makes, closes its own descriptor
  // of the file: that would drop a classic lock of ours, but not this one.
  auto probed = FcntlLockHolder(Lock());
  ASSERT_TRUE(probed) << probed.error().Text();
  EXPECT_EQ(*probed, LockHolder{0});
  EXPECT_EQ(HolderSeenFromOutside(), pid_t{0});

  held->reset();
  EXPECT_EQ(HolderSeenFromOutside(), std::nullopt);
  EXPECT_TRUE(DpkgCalls().empty());
}

// Another holder is waited for as before the first install step: one line,
// a look each interval, and the same limit; the lock is ours once it is
// free, and a wait given up holds nothing. A holder in this very process
// (another open of the file) counts like any other.
TEST_F(DpkgPackageManagerTest, HoldLockWaitsForAnotherHolderWithinTheLimit) {
  {
    auto attempt = platform::TryOfdLock(Lock(), 0640);
    ASSERT_TRUE(attempt && attempt->Lock);
    std::optional<platform::OfdLock> other = std::move(attempt->Lock);
    int sleeps = 0;
    auto manager = Manager(10s, 20ms, [&](milliseconds d) {
      EXPECT_EQ(d, 20ms);
      if (++sleeps == 3) other.reset();
    });

    auto held = manager.HoldLock();

    ASSERT_TRUE(held) << held.error().Text();
    EXPECT_EQ(sleeps, 3);
    EXPECT_THAT(notices_, ElementsAre("Ожидание: пакеты устанавливает другой процесс…"));
    EXPECT_EQ(HolderSeenFromOutside(), pid_t{0});
  }
  EXPECT_EQ(HolderSeenFromOutside(), std::nullopt);

  notices_.clear();
  LockHoldingChild holder(Lock());
  auto held = Manager(200ms, 20ms).HoldLock();
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().Text(), "во время ожидания освобождения dpkg произошла ошибка: другой процесс (PID " +
                                     std::to_string(holder.Pid()) + ") держит блокировку " + Lock() + " дольше 200 мс");
  EXPECT_EQ(notices_.size(), 1u);
  holder.Release();
  EXPECT_EQ(HolderSeenFromOutside(), std::nullopt);
}

// A front end that comes in between the wait and the repair is waited for
// too: the repair never runs while another holds the lock.
TEST_F(DpkgPackageManagerTest, TheRepairWaitsForTheLockItRunsUnder) {
  WriteFile(Updates("0002"), "");
  LockHoldingChild holder(Lock());
  DpkgPackageManager::Options options;
  options.LockFrontend = Lock();
  options.UpdatesDir = Updates();
  options.WaitLimit = 200ms;
  options.PollInterval = 20ms;
  DpkgPackageManager::Seams seams;
  seams.Holder = [](const std::string&) -> platform::Result<LockHolder> { return LockHolder{}; };  // came in late
  seams.Notice = [this](std::string_view line) { notices_.emplace_back(line); };

  auto r = DpkgPackageManager(platform::Logger(log_), options, seams).MakeReadyToInstall();

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "во время ожидания освобождения dpkg произошла ошибка: другой процесс (PID " +
                                  std::to_string(holder.Pid()) + ") держит блокировку " + Lock() + " дольше 200 мс");
  EXPECT_TRUE(DpkgCalls().empty());
  EXPECT_TRUE(log_->Lines.empty());
}

TEST(FcntlLockHolderTest, NamesTheHolderOfAnyLockAndOnlyWhileItHoldsIt) {
  TempDir dir;
  const std::string path = dir.Sub("lock");
  auto missing = FcntlLockHolder(path);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  ASSERT_FALSE(kelvo::testing::Exists(path));  // looking created nothing

  LockHoldingChild holder(path);
  auto held = FcntlLockHolder(path);
  ASSERT_TRUE(held) << held.error().Text();
  EXPECT_EQ(*held, LockHolder{holder.Pid()});

  holder.Release();
  auto released = FcntlLockHolder(path);
  ASSERT_TRUE(released);
  EXPECT_FALSE(*released);

  // A path that cannot be opened is an error, not a free lock.
  WriteFile(dir.Sub("file"), "");
  auto broken = FcntlLockHolder(dir.Sub("file/lock"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(), "open " + dir.Sub("file/lock") + ": Not a directory");
}

}  // namespace
}  // namespace kelvo::storage
