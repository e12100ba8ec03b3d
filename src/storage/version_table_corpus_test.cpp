// Every table of the fuzzing corpus, among them inputs that once crashed the
// reader, goes through the whole reading path and returns.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "version_table/version_table.h"
#include "storage/version_table_walk.h"

namespace kelvo::storage {
namespace {

TEST(VersionTableCorpusTest, EveryCorpusTableReadsWithoutCrashing) {
  const std::filesystem::path corpus = std::filesystem::path(KELVO_SOURCE_DIR) / "fuzz/corpus/version_table";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto table = version_table::VersionTable::Read(bytes);
    if (table) ReadEverySection(*table);
    ++files;
  }
  EXPECT_GT(files, 0) << "no corpus in " << corpus;
}

}  // namespace
}  // namespace kelvo::storage
