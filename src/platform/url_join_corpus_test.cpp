// Every input of the url_join fuzzing corpus, among them inputs that once broke
// URL joining or the name rule, goes through the harness's own entry and holds up.
#include <gtest/gtest.h>

#include "platform/url_join_fuzz_entry.h"
#include "support/fuzz_corpus.h"

namespace kelvo::platform {
namespace {

TEST(UrlJoinCorpusTest, EveryCorpusInputHoldsUp) {
  const auto corpus = testing::ReadFuzzCorpus("url_join");
  ASSERT_FALSE(corpus.empty()) << "no corpus for url_join";
  for (const auto& file : corpus) {
    SCOPED_TRACE(file.path);
    EXPECT_EQ(CheckUrlJoin(file.bytes), "");
  }
}

}  // namespace
}  // namespace kelvo::platform
