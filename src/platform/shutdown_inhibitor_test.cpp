#include "platform/shutdown_inhibitor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include "support/scoped_state.h"
#include "support/temp_dir.h"

namespace kelvo::platform {
namespace {

using kelvo::testing::ScopedEnv;
using kelvo::testing::TempDir;

// A bus daemon of the test's own: anyone may own any name and send anything,
// and nothing is activated, so a name that no connection owns is answered at
// once with an error.
class InhibitorFakeSystemBus {
 public:
  InhibitorFakeSystemBus() {
    const std::string config = dir_.Sub("bus.conf");
    kelvo::testing::WriteFile(config, "<busconfig><listen>unix:path=" + dir_.Sub("bus") +
                                          "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                          "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
                                          "<allow receive_sender=\"*\"/></policy></busconfig>");
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // As root it complains that it cannot raise its descriptor limit; its
    // words matter only when it does not start.
    const std::string log = dir_.Sub("bus.log");
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string configArg = "--config-file=" + config;
    std::vector<char*> argv{const_cast<char*>("dbus-daemon"), const_cast<char*>("--nofork"),
                            const_cast<char*>("--print-address"), configArg.data(), nullptr};
    const int rc = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error(std::string("dbus-daemon: ") + std::strerror(rc));
    }
    // The address comes once the daemon listens; end of file, when it failed.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
    if (address_.empty()) {
      stop();
      throw std::runtime_error("dbus-daemon did not start: " + kelvo::testing::ReadFile(log));
    }
  }
  ~InhibitorFakeSystemBus() { stop(); }
  InhibitorFakeSystemBus(const InhibitorFakeSystemBus&) = delete;
  InhibitorFakeSystemBus& operator=(const InhibitorFakeSystemBus&) = delete;

  const std::string& Address() const { return address_; }

 private:
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
};

// logind's Inhibit on its own thread: records what it was asked and answers
// with the write end of a pipe whose read end the test keeps, or refuses.
class InhibitorFakeLogind {
 public:
  static constexpr const char* kRefusal = "Отказано: политика не разрешает";

  InhibitorFakeLogind(const std::string& address, bool refuse) : refuse_(refuse) {
    int lock[2];
    if (::pipe2(lock, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    lockRead_ = lock[0];
    lockWrite_ = lock[1];
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0 || sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0 ||
        sd_bus_add_object(bus_, nullptr, "/org/freedesktop/login1", &InhibitorFakeLogind::handle, this) < 0) {
      release();
      throw std::runtime_error("the fake logind could not join the bus");
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~InhibitorFakeLogind() {
    stop_ = true;
    thread_.join();
    release();
  }
  InhibitorFakeLogind(const InhibitorFakeLogind&) = delete;
  InhibitorFakeLogind& operator=(const InhibitorFakeLogind&) = delete;

  // The signature and arguments of each Inhibit call, in order.
  std::vector<std::vector<std::string>> Calls() {
    std::lock_guard hold(mutex_);
    return calls_;
  }
  int LockReadEnd() const { return lockRead_; }

 private:
  static int handle(sd_bus_message* call, void* userdata, sd_bus_error* /*unused*/) {
    auto& self = *static_cast<InhibitorFakeLogind*>(userdata);
    if (!sd_bus_message_is_method_call(call, "org.freedesktop.login1.Manager", "Inhibit")) return 0;
    const char* signature = sd_bus_message_get_signature(call, 1);
    const char *what = "", *who = "", *why = "", *mode = "";
    const int read = sd_bus_message_read(call, "ssss", &what, &who, &why, &mode);
    {
      std::lock_guard hold(self.mutex_);
      self.calls_.push_back({signature ? signature : "", what, who, why, mode});
    }
    if (read < 0) return read;
    if (self.refuse_) return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_ACCESS_DENIED, "%s", kRefusal);
    const int replied = sd_bus_reply_method_return(call, "h", self.lockWrite_);
    // The reply took a copy of its own: from here the caller's is the only writer.
    ::close(std::exchange(self.lockWrite_, -1));
    return replied;
  }

  void serve() {
    while (!stop_) {
      const int r = sd_bus_process(bus_, nullptr);
      if (r < 0) return;
      if (r == 0) sd_bus_wait(bus_, 100'000);
    }
  }

  void release() {
    if (bus_ != nullptr) sd_bus_close_unref(bus_);
    bus_ = nullptr;
    if (lockWrite_ >= 0) ::close(lockWrite_);
    if (lockRead_ >= 0) ::close(lockRead_);
    lockWrite_ = lockRead_ = -1;
  }

  bool refuse_;
  sd_bus* bus_ = nullptr;
  int lockRead_ = -1;
  int lockWrite_ = -1;
  std::mutex mutex_;
  std::vector<std::vector<std::string>> calls_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sockets this process holds: one more after a call is a connection left open.
int InhibitorSocketCount() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec).string().starts_with("socket:")) ++count;
  }
  return count;
}

// The write end of the pipe is gone everywhere within `wait`.
bool InhibitorPipeWidowed(int readEnd, std::chrono::milliseconds wait) {
  pollfd p{.fd = readEnd, .events = POLLIN, .revents = 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return false;
  char c;
  return ::read(readEnd, &c, 1) == 0;
}

TEST(ShutdownInhibitorTest, AsksLogindWithTheRequestAndHoldsTheLockUntilTheFileCloses) {
  InhibitorFakeSystemBus bus;
  InhibitorFakeLogind logind(bus.Address(), /*refuse=*/false);
  ScopedEnv address("DBUS_SYSTEM_BUS_ADDRESS", bus.Address());
  const int socketsBefore = InhibitorSocketCount();

  InhibitorRequest request;
  request.Who = "kelvo-os-update";
  request.Why = "Устанавливается версия 2.4.1 «Север»";
  auto lock = TakeInhibitorLock(request);
  ASSERT_TRUE(lock) << lock.error().Text();

  EXPECT_EQ(logind.Calls(), (std::vector<std::vector<std::string>>{{"ssss", "shutdown", "kelvo-os-update",
                                                                    "Устанавливается версия 2.4.1 «Север»", "block"}}));
  EXPECT_EQ(InhibitorSocketCount(), socketsBefore);
  ASSERT_TRUE(lock->IsOpen());
  const int flags = ::fcntl(lock->Fd(), F_GETFD);
  ASSERT_NE(flags, -1);
  EXPECT_TRUE(flags & FD_CLOEXEC);
  // Held while ours is open, and ours alone holds it: no copy stays behind
  // in a message or connection to keep the lock after we let go.
  EXPECT_FALSE(InhibitorPipeWidowed(logind.LockReadEnd(), std::chrono::milliseconds(0)));
  *lock = File();
  EXPECT_TRUE(InhibitorPipeWidowed(logind.LockReadEnd(), std::chrono::seconds(5)));
}

TEST(ShutdownInhibitorTest, FailsQuicklyAndLeavesNoConnectionWhenNoLockCanBeHad) {
  enum class Setup { kNoSocket, kNoLogind, kRefusingLogind, kSilentListener };
  struct Case {
    const char* Name;
    Setup Kind;
    const char* TextPart;
    std::chrono::milliseconds Timeout = InhibitorRequest{}.Timeout;
  };
  const Case cases[] = {
      {"no system bus", Setup::kNoSocket, "No such file or directory"},
      {"no logind on the bus", Setup::kNoLogind, "org.freedesktop.login1"},
      {"logind refuses", Setup::kRefusingLogind, InhibitorFakeLogind::kRefusal},
      {"a bus that accepts and never answers", Setup::kSilentListener, "no answer within 300 ms",
       std::chrono::milliseconds(300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    std::optional<InhibitorFakeSystemBus> bus;
    std::optional<InhibitorFakeLogind> logind;
    File listener;
    std::string address = "unix:path=" + dir.Sub("bus");
    if (c.Kind == Setup::kNoLogind || c.Kind == Setup::kRefusingLogind) {
      bus.emplace();
      address = bus->Address();
    }
    if (c.Kind == Setup::kRefusingLogind) logind.emplace(address, /*refuse=*/true);
    if (c.Kind == Setup::kSilentListener) {
      // Connections wait in the backlog: connect succeeds, nothing is ever read or said.
      listener = File(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_un where{};
      where.sun_family = AF_UNIX;
      std::strncpy(where.sun_path, dir.Sub("bus").c_str(), sizeof(where.sun_path) - 1);
      ASSERT_EQ(::bind(listener.Fd(), reinterpret_cast<sockaddr*>(&where), sizeof(where)), 0);
      ASSERT_EQ(::listen(listener.Fd(), 4), 0);
    }
    ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", address);
    const int socketsBefore = InhibitorSocketCount();

    InhibitorRequest request;
    request.Who = "kelvo-os-update";
    request.Why = "test";
    request.Timeout = c.Timeout;
    const auto start = std::chrono::steady_clock::now();
    auto lock = TakeInhibitorLock(request);
    const auto took = std::chrono::steady_clock::now() - start;

    ASSERT_FALSE(lock);
    EXPECT_TRUE(lock.error().Text().starts_with("logind inhibit: ")) << lock.error().Text();
    EXPECT_NE(lock.error().Text().find(c.TextPart), std::string::npos) << lock.error().Text();
    EXPECT_NE(lock.error().Errno(), 0);
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(InhibitorSocketCount(), socketsBefore);
  }
}

}  // namespace
}  // namespace kelvo::platform
