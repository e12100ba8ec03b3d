/*
 * Changes PATH for a scope, and writes shell scripts whose call logs it parses back. Writer and
 * reader share one format, so a change to the separators must be made in both.
 */
#include "support/stand_in.h"

#include <cstdlib>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace kelvo::testing {

ScopedPathPrefix::ScopedPathPrefix(const std::string& dir) {
  const char* old = std::getenv("PATH");
  hadOld_ = old != nullptr;
  // An unset PATH and an empty one both leave old_ empty; hadOld_ tells the destructor whether to
  // restore or to unset.
  old_ = old ? old : "";
  std::string next = dir + (hadOld_ ? ":" + old_ : "");
  ::setenv("PATH", next.c_str(), 1);
}

ScopedPathPrefix::~ScopedPathPrefix() {
  if (hadOld_) {
    ::setenv("PATH", old_.c_str(), 1);
  } else {
    ::unsetenv("PATH");
  }
}

void WriteRecordingTool(const std::string& dir, const std::string& name, const std::string& body) {
  const std::string log = dir + "/" + name + ".calls";
  // Arguments end in NUL and a call in the record separator, so texts with
  // line breaks are recorded exactly.
  std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\" >> '" + log +
                       "'; done\nprintf '\\036\\0' >> '" + log + "'\n" + body + "\n";
  WriteFile(dir + "/" + name, script, 0755);
}

std::vector<std::vector<std::string>> RecordedCalls(const std::string& dir, const std::string& name) {
  std::vector<std::vector<std::string>> calls;
  // A tool that was never called has no log, which reads as empty text and gives no calls. A call
  // without arguments leaves just the separator and gives one empty list.
  std::istringstream in(ReadFile(dir + "/" + name + ".calls"));
  std::vector<std::string> current;
  for (std::string line; std::getline(in, line, '\0');) {
    if (line == "\036") {
      calls.push_back(current);
      current.clear();
    } else {
      current.push_back(line);
    }
  }
  return calls;
}

}  // namespace kelvo::testing
