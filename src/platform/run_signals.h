// The signals a run answers itself: a hang-up of the user's terminal
// (SIGHUP), Ctrl-C or a kill (SIGINT), a shutdown (SIGTERM) and a change of
// the terminal's size (SIGWINCH). They are blocked in every thread and taken
// by one thread of their own, so that no handler ever runs in the middle of a
// download or of a child's start, and the relay of an install step hears of
// them through a descriptor it polls.
//
// Outside a version's install steps nothing is installed yet: a hang-up,
// SIGINT or SIGTERM ends the run at once (the Outside action, which does not
// return). During them nothing may cut a package short: a hang-up marks the
// terminal lost, SIGINT and SIGTERM ask for a stop once the step in progress
// has ended, and SIGQUIT is ignored; the steps go on.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "platform/files.h"

namespace kelvo::platform {

class RunSignals {
 public:
  // Called on the signals' thread with the signal's number; it ends the
  // process (it must not return).
  using OutsideAction = std::function<void(int sig)>;
  // Called on the signals' thread once, for the first stop asked.
  using StopNotice = std::function<void(int sig)>;

  // Blocks the signals in the calling thread, which must be the process's
  // only thread so far (every later thread, libcurl's included, inherits the
  // mask; children get an empty one), and starts the thread that takes them.
  explicit RunSignals(OutsideAction outside);
  // Stops that thread and gives the calling thread its mask back.
  ~RunSignals();
  // The same, ahead of the destructor: from here on the signals do what
  // they would without the run (a reboot's SIGTERM ends it quietly).
  void Stop();
  RunSignals(const RunSignals&) = delete;
  RunSignals& operator=(const RunSignals&) = delete;

  // The install steps of a version begin and end.
  void EnterInstall(StopNotice notice);
  void LeaveInstall();

  // The user's terminal hung up (a signal, or the relay's end of file or
  // error on it) during the install steps.
  bool TerminalLost() const { return lost_.load(); }
  void MarkTerminalLost() { lost_.store(true); }
  // SIGINT or SIGTERM asked for a stop during the install steps; 0: none.
  int StopSignal() const { return stop_.load(); }

  // Readable after each signal taken during the install steps, until
  // ClearWake().
  int WakeFd() const { return wake_.Fd(); }
  void ClearWake();

 private:
  void take();

  OutsideAction outside_;
  StopNotice notice_;
  sigset_t set_{};
  sigset_t previous_{};
  File signals_;  // signalfd
  File wake_;     // eventfd
  File quit_;     // eventfd: the thread ends
  pthread_t thread_{};
  bool started_ = false;
  std::mutex mutex_;  // the phase and its notice
  bool installing_ = false;
  struct sigaction quitBefore_ {};
  std::atomic<bool> lost_{false};
  std::atomic<int> stop_{0};
};

// "SIGHUP", "SIGINT", ...: how the texts name a signal.
const char* SignalName(int sig);

}  // namespace kelvo::platform
