// The committed seed corpus of one fuzz harness, for the tests that replay it.
#pragma once

#include <string>
#include <vector>

namespace kelvo::testing {

struct CorpusFile {
  std::string path;
  std::string bytes;
};

// Every regular file of fuzz/corpus/<harness>/ in the source tree, by name.
std::vector<CorpusFile> ReadFuzzCorpus(const std::string& harness);

}  // namespace kelvo::testing
