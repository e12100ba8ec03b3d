/*
 * Loads the seed files of one harness into memory, as raw bytes, in a fixed order.
 */
#include "support/fuzz_corpus.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kelvo::testing {

std::vector<CorpusFile> ReadFuzzCorpus(const std::string& harness) {
  const std::filesystem::path dir = std::filesystem::path(KELVO_SOURCE_DIR) / "fuzz/corpus" / harness;
  std::vector<CorpusFile> files;
  // With an error code, a directory that cannot be opened gives an empty list, not an exception; a
  // caller that needs seeds must check.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files.push_back({entry.path().string(), std::string(std::istreambuf_iterator<char>(in), {})});
  }
  // Directory iteration has no defined order; sorting makes replays repeatable.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return files;
}

}  // namespace kelvo::testing
