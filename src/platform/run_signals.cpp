#include "platform/run_signals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kelvo::platform {
namespace {

void Poke(int fd) {
  const std::uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

}  // namespace

const char* SignalName(int sig) {
  switch (sig) {
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGWINCH:
      return "SIGWINCH";
    default:
      return "signal";
  }
}

RunSignals::RunSignals(OutsideAction outside) : outside_(std::move(outside)) {
  sigemptyset(&set_);
  for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGWINCH}) sigaddset(&set_, sig);
  ::pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  signals_ = File(::signalfd(-1, &set_, SFD_CLOEXEC));
  wake_ = File(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  quit_ = File(::eventfd(0, EFD_CLOEXEC));
  started_ = signals_.IsOpen() && quit_.IsOpen() &&
             ::pthread_create(
                 &thread_, nullptr,
                 [](void* self) -> void* {
                   static_cast<RunSignals*>(self)->take();
                   return nullptr;
                 },
                 this) == 0;
  // With nobody to take them, blocked signals would be lost for good: the
  // default dispositions stay in force instead, no worse than before.
  if (!started_) ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

RunSignals::~RunSignals() { Stop(); }

void RunSignals::Stop() {
  if (started_) {
    Poke(quit_.Fd());
    ::pthread_join(thread_, nullptr);
    started_ = false;
  }
  LeaveInstall();
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void RunSignals::EnterInstall(StopNotice notice) {
  std::lock_guard lock(mutex_);
  if (installing_) return;
  installing_ = true;
  notice_ = std::move(notice);
  // Ctrl-\ must not cut a package short either; children get the default back.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGQUIT, &ignore, &quitBefore_);
}

void RunSignals::LeaveInstall() {
  std::lock_guard lock(mutex_);
  if (!installing_) return;
  installing_ = false;
  notice_ = nullptr;
  ::sigaction(SIGQUIT, &quitBefore_, nullptr);
}

void RunSignals::ClearWake() {
  std::uint64_t count = 0;
  if (wake_.IsOpen()) (void)!::read(wake_.Fd(), &count, sizeof count);
}

void RunSignals::take() {
  while (true) {
    pollfd fds[2] = {{signals_.Fd(), POLLIN, 0}, {quit_.Fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    signalfd_siginfo info{};
    if (::read(signals_.Fd(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    const int sig = static_cast<int>(info.ssi_signo);
    std::unique_lock lock(mutex_);
    if (!installing_) {
      if (sig == SIGWINCH) continue;
      // Held while the action ends the process (it does not return): the
      // install steps must not begin meanwhile, or the exit would hang up
      // a dpkg just started on its terminal.
      outside_(sig);
      continue;
    }
    if (sig == SIGHUP) {
      lost_.store(true);
    } else if (sig == SIGINT || sig == SIGTERM) {
      int none = 0;
      if (stop_.compare_exchange_strong(none, sig) && notice_) notice_(sig);
    }
    if (wake_.IsOpen()) Poke(wake_.Fd());
  }
}

}  // namespace kelvo::platform
