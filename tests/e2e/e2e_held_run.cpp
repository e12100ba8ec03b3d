#include "e2e_held_run.h"

#include <chrono>

#include "support/stand_in.h"
#include "support/temp_dir.h"

namespace kelvo::e2e {

HeldRun::HeldRun(BoardSandbox& board) : holding_(board.Path("holding")), release_(board.Path("release")) {
  // The wait ends by itself after 600 sleeps of 0.1 s, about a minute; later boxes find the first
  // marker and answer at once.
  kelvo::testing::WriteRecordingTool(board.Path("bin"), "whiptail",
                                     "if [ ! -e '" + holding_ + "' ]; then\n  : > '" + holding_ +
                                         "'\n  for i in $(seq 600); do [ -e '" + release_ +
                                         "' ] && break; sleep 0.1; done\nfi\nexit 0");
  run_ = std::thread([this, &board] { result_ = board.Run(); });
  for (int i = 0; i < 600 && !Holding(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

HeldRun::~HeldRun() {
  // After Release the thread is no longer joinable, so it is not joined twice.
  if (run_.joinable()) Release();
}

bool HeldRun::Holding() const { return kelvo::testing::Exists(holding_); }

RunResult HeldRun::Release() {
  kelvo::testing::WriteFile(release_, "");
  // The thread writes result_, so it may be read only after the join.
  run_.join();
  return result_;
}

}  // namespace kelvo::e2e
