// Every input of the version_sections fuzzing corpus, among them inputs that once broke
// the building of version sections, goes through the harness's own entry and holds up.
#include <gtest/gtest.h>

#include "storage/version_sections_fuzz_entry.h"
#include "support/fuzz_corpus.h"

namespace kelvo::storage {
namespace {

TEST(VersionSectionsCorpusTest, EveryCorpusInputHoldsUp) {
  const auto corpus = testing::ReadFuzzCorpus("version_sections");
  ASSERT_FALSE(corpus.empty()) << "no corpus for version_sections";
  for (const auto& file : corpus) {
    SCOPED_TRACE(file.path);
    EXPECT_EQ(CheckVersionSections(file.bytes), "");
  }
}

}  // namespace
}  // namespace kelvo::storage
