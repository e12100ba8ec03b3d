// Version tables built to exhaust a small board: a huge table, a huge line,
// values whose references multiply. Each run ends with a clear error, in
// bounded memory and time, and changes nothing.
#include <chrono>
#include <functional>
#include <ostream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fault_checks.h"

namespace kelvo::e2e {
namespace {

// Sections of versions older than the installed one, as a long history
// would hold them, up to `bytes`; then the offered version.
std::string HugeTable(std::size_t bytes) {
  std::string table;
  table.reserve(bytes + 4096);
  for (int i = 0; table.size() < bytes; ++i) {
    table += Section("v0." + std::to_string(i) + ".0_d01.01.24", "0." + std::to_string(i) + ".0",
                     "Debs = old-" + std::to_string(i) + ".deb\nApt = htop{0}\n");
  }
  return table + Section(kV110, "1.1.0", "Debs = " + kDeb + "\n");
}

// "a" doubles at each of `levels` levels of references.
std::string ExplodingReferences(int levels) {
  std::string keys;
  for (int i = 0; i < levels; ++i) {
    keys += "r" + std::to_string(i) + " = %(r" + std::to_string(i + 1) + ")s%(r" + std::to_string(i + 1) + ")s\n";
  }
  keys += "r" + std::to_string(levels) + " = boom\n";
  return keys + "Debs = %(r0)s\n";
}

struct TableFaultCase {
  std::string Name;
  std::function<std::string()> Table;
  FaultOutcome Want;
  // A part of standard error: the whole of it for a run that downloads
  // nothing, or what only the full error, after "panic: ", still shows.
  std::string StderrHolds;
};

void PrintTo(const TableFaultCase& c, std::ostream* os) { *os << c.Name; }

// Within the table's limit, yet far beyond what one argument of a program
// (the box) or one file name may hold. Made on first use: the cases are
// listed whenever the test program starts, whichever case it then runs.
const std::string& LongName() {
  static const std::string name(6 << 20, 'x');
  return name;
}
// Stands for LongName() in a case's expected standard error.
const std::string kLongNameMark = "{LongName()}";

std::string WithLongName(std::string text) {
  ReplaceAll(text, kLongNameMark, LongName());
  return text;
}

FaultOutcome ListFault(const std::string& error, bool prefix = false) { return {kTitle, kListFailed, error, prefix}; }

// The whole standard error of a run that ends with `error` before any download.
std::string OnlyThePanic(const std::string& error) {
  return "panic: " + error + "\n\nkelvo-os-update: the update dialogue ended with an error\n";
}
const std::string kTooBig = "файл со списком версий больше 8 МиБ";
const std::string kDoubled = "значение ключа \"Debs\" секции \"" + kV110 + "\" превысило 1 МиБ при подстановке ссылок";

std::vector<TableFaultCase> TableFaultCases() {
  return {
      {"FiftyMiB", [] { return HugeTable(50 << 20); }, ListFault(kTooBig), OnlyThePanic(kTooBig)},
      {"TenMiBLine", [] { return Section(kV110, "1.1.0", "Debs = " + std::string(10 << 20, 'x') + "\n"); },
       ListFault(kTooBig), OnlyThePanic(kTooBig)},
      // The box shows the start of the error; the whole line follows "panic: ".
      {"SixMiBLineWithoutDelimiter", [] { return Section(kV110, "1.1.0") + LongName() + "\n"; },
       ListFault("key-value delimiter not found: xxxxxxxx", true), kLongNameMark + "\n"},
      // Read as one package name, which no file system takes as a file name.
      {"SixMiBPackageName",
       [] { return Section(kV110, "1.1.0", "Debs = " + LongName() + "\n"); },
       {VersionTitle(kV110),
        kUpdateFailed,
        "во время создания файла " + kScratch + "/xxxxxxxx",
        true,
        {},
        "file:" + kInstalled,
        Listing{{"preinst", -1}}},
       ": File name too long\n"},
      {"ReferencesDoublingThirtyTimes", [] { return Section(kV110, "1.1.0", ExplodingReferences(30)); },
       ListFault(kDoubled), OnlyThePanic(kDoubled)},
  };
}

class TableFault : public ::testing::TestWithParam<TableFaultCase> {};

TEST_P(TableFault, EndsWithAClearErrorInBoundedMemoryAndTime) {
  const TableFaultCase& c = GetParam();
  BoardSandbox board;
  PrepareFaultBoard(board);
  board.WriteTable(c.Table());
  MeasurePeakMemory(board);

  const auto start = std::chrono::steady_clock::now();
  RunResult run = board.Run();
  const auto elapsed = std::chrono::steady_clock::now() - start;

  ExpectFault(board, run, c.Want);
  EXPECT_THAT(run.Err, ::testing::HasSubstr(WithLongName(c.StderrHolds)));

  if (kMeasuresOwnMemory) {
    EXPECT_LT(PeakKiB(board), 256 * 1024);
  }
  // Only a runaway (a hang, references expanded without a limit) comes near
  // this: a run takes a few seconds even on a loaded machine, and how fast
  // it is belongs to the benchmarks. The test's own limit is 180 s.
  EXPECT_LT(elapsed, std::chrono::seconds(120));
  RecordProperty("peak_kib", std::to_string(PeakKiB(board)));
}

INSTANTIATE_TEST_SUITE_P(Table, TableFault, ::testing::ValuesIn(TableFaultCases()),
                         [](const auto& info) { return info.param.Name; });

}  // namespace
}  // namespace kelvo::e2e
