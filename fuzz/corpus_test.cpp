// Every committed input of every fuzzing corpus, among them inputs that once
// broke the code under test, goes through its harness's own check and holds up.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/harness.h"
#include "fuzz/url_join_check.h"
#include "fuzz/version_names_check.h"
#include "fuzz/version_sections_check.h"
#include "fuzz/version_table_check.h"

namespace kelvo::fuzz {
namespace {

struct CorpusFile {
  std::string Path;
  std::string Bytes;
};

// Every regular file of fuzz/corpus/<harness>/ in the source tree, by name.
std::vector<CorpusFile> ReadCorpus(const std::string& harness) {
  const std::filesystem::path dir = std::filesystem::path(KELVO_SOURCE_DIR) / "fuzz/corpus" / harness;
  std::vector<CorpusFile> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files.push_back({entry.path().string(), std::string(std::istreambuf_iterator<char>(in), {})});
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.Path < b.Path; });
  return files;
}

TEST(FuzzCorpusTest, EveryCorpusInputHoldsUp) {
  // One row per harness: <name>_fuzz.cpp, its corpus fuzz/corpus/<name>/.
  const struct {
    std::string Harness;
    Check Checker;
  } harnesses[] = {
      {"url_join", CheckUrlJoin},
      {"version_names", CheckVersionNames},
      {"version_sections", CheckVersionSections},
      {"version_table", CheckVersionTable},
  };
  for (const auto& h : harnesses) {
    SCOPED_TRACE(h.Harness);
    const std::vector<CorpusFile> corpus = ReadCorpus(h.Harness);
    EXPECT_FALSE(corpus.empty()) << "no corpus for " << h.Harness;
    for (const CorpusFile& file : corpus) {
      SCOPED_TRACE(file.Path);
      EXPECT_EQ(h.Checker(file.Bytes), "");
    }
  }
}

}  // namespace
}  // namespace kelvo::fuzz
