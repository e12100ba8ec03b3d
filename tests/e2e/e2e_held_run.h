// A run of the board's program held in its first box: whiptail is a stand-in
// that keeps the first box open until the case lets it answer, so that a case
// can act while a run is in progress (a second run, the timer's check).
#pragma once

#include <string>
#include <thread>

#include "e2e_sandbox.h"

namespace kelvo::e2e {

class HeldRun {
 public:
  // Starts the run with the board's options as they are, and returns once the
  // first box shows or half a minute has gone by (Holding tells which).
  explicit HeldRun(BoardSandbox& board);
  // Lets a run still held go, so that no case leaves a thread running.
  ~HeldRun();
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  bool Holding() const;
  // The first box answers (every box answers "yes"); waits for the run's end.
  RunResult Release();

 private:
  std::string holding_;
  std::string release_;
  RunResult result_;
  std::thread run_;
};

}  // namespace kelvo::e2e
