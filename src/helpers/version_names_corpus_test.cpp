// Every input of the version_names fuzzing corpus, among them inputs that once broke
// version-name parsing, goes through the harness's own entry and holds up.
#include <gtest/gtest.h>

#include "helpers/version_names_fuzz_entry.h"
#include "support/fuzz_corpus.h"

namespace kelvo::helpers {
namespace {

TEST(VersionNamesCorpusTest, EveryCorpusInputHoldsUp) {
  const auto corpus = testing::ReadFuzzCorpus("version_names");
  ASSERT_FALSE(corpus.empty()) << "no corpus for version_names";
  for (const auto& file : corpus) {
    SCOPED_TRACE(file.path);
    EXPECT_EQ(CheckVersionNames(file.bytes), "");
  }
}

}  // namespace
}  // namespace kelvo::helpers
