// Stand-in tools: small shell scripts put first on PATH that record how they
// were called and answer as a test tells them.
#pragma once

#include <string>
#include <vector>

namespace kelvo::testing {

// Puts `dir` first on PATH for the object's lifetime.
class ScopedPathPrefix {
 public:
  explicit ScopedPathPrefix(const std::string& dir);
  ~ScopedPathPrefix();
  ScopedPathPrefix(const ScopedPathPrefix&) = delete;
  ScopedPathPrefix& operator=(const ScopedPathPrefix&) = delete;

 private:
  std::string old_;
  bool hadOld_;
};

// Writes an executable `dir/name` that records each call's arguments in
// `dir/name.calls` and then runs `body` (shell code; default: exit 0).
void WriteRecordingTool(const std::string& dir, const std::string& name, const std::string& body = "exit 0");

// The calls recorded by WriteRecordingTool, each as its argument list.
std::vector<std::vector<std::string>> RecordedCalls(const std::string& dir, const std::string& name);

}  // namespace kelvo::testing
