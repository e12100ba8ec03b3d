// Runs the built checker as a maker does, its output and exit status
// captured, for the tests of each of its modes.
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kelvo::testing {

struct CheckerRun {
  int Status = -1;
  std::string Out, Err;
};

// Standard output and error go to files in `dir`; a checker that cannot be
// started is a test failure, and the run's status stays -1.
CheckerRun RunChecker(const TempDir& dir, const std::vector<std::string>& args);

}  // namespace kelvo::testing
