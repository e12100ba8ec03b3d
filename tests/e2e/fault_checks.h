// The board of the fault cases and the four things every fault case checks:
// the box the user is shown, the abnormal end (status 2, "panic: "), the
// installed-version file, and what stays in the scratch directory.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_fixtures.h"
#include "e2e_sandbox.h"
#include "e2e_texts.h"
#include "support/temp_dir.h"

namespace kelvo::e2e {

// The one package of the offered version: not a real deb, since the dpkg
// stand-in only records that it was asked to install it.
inline const std::string kDeb = "kelvo-big_1.1_all.deb";
inline const std::string kScratch = "/usr/local/" + kV110;
inline const std::string kDebPath = kScratch + "/" + kDeb;
inline const std::string kTableUrl = std::string(KELVO_E2E_URL) + "kelvo-os-version-table";
inline const std::string kDebUrl = VersionDirUrl(kV110) + "/" + kDeb;
// The deb's path on the server, as a fault's --fault-path.
inline const std::string kDebUrlPath = "/kelvo-os/" + kV110 + "/" + kDeb;

// The same pseudo-random bytes every time, so a partial file can be compared.
inline std::string Payload(std::size_t size) {
  std::string bytes(size, '\0');
  unsigned x = 2463534242u;
  for (auto& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

// kInstalled installed; kV110 offered with its preinst, one deb of
// `debBytes` bytes and its postinst; a dpkg stand-in that succeeds; the user
// installs and closes the box that follows, and so again in a second run.
inline void PrepareFaultBoard(BoardSandbox& board, std::size_t debBytes = 256 * 1024) {
  board.SetInstalledVersion(kInstalled);
  board.WriteTable(Section(kV110, "1.1.0", "Debs = " + kDeb + "\n"));
  ServeScriptsOnly(board, kV110);
  board.ServeFile(kV110, kDeb, Payload(debBytes));
  board.FailTool("dpkg", 0);
  board.ScriptWhiptail({0, 0, 0, 0});
}

// The installed-version file as a short description: "file:<content>",
// "dir", "link:<target>" or "missing".
inline std::string VersionFileState(const BoardSandbox& board) {
  const std::string path = board.UsrLocal("kelvo-os-version");
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  if (S_ISLNK(st.st_mode)) return "link:" + std::filesystem::read_symlink(path).string();
  if (S_ISDIR(st.st_mode)) return "dir";
  return "file:" + kelvo::testing::ReadFile(path);
}

// Every path below /usr/local with its content or "dir", to show that
// nothing there changed.
inline std::map<std::string, std::string> Snapshot(const BoardSandbox& board) {
  std::map<std::string, std::string> all;
  for (const auto& e : std::filesystem::recursive_directory_iterator(board.UsrLocal())) {
    const std::string rel = e.path().string().substr(board.UsrLocal().size());
    all[rel] = e.is_directory() ? "dir" : kelvo::testing::ReadFile(e.path().string());
  }
  return all;
}

// The scratch directory of kV110 as name -> size, or nothing when it is gone.
using Listing = std::map<std::string, long long>;
inline std::optional<Listing> ScratchListing(const BoardSandbox& board) {
  const std::string dir = board.UsrLocal(kV110);
  if (!std::filesystem::exists(dir)) return std::nullopt;
  Listing listing;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    listing[e.path().filename().string()] = static_cast<long long>(e.file_size());
  }
  return listing;
}

// What a fault case expects of a run.
struct FaultOutcome {
  std::string Title;     // of the error box
  std::string Sentence;  // the box text before "\n Подробнее: "
  std::string Error;     // the error's text: exact, or its start when `prefix`
  bool Prefix = false;
  std::vector<std::string> ErrorHolds = {};  // more fragments of the error's text
  std::string VersionFile = "file:" + kInstalled;
  std::optional<Listing> Scratch = std::nullopt;  // -1 as a size: any size
};

inline std::string Describe(const std::optional<Listing>& listing) {
  if (!listing) return "(no scratch directory)";
  std::string text;
  for (const auto& [name, size] : *listing) text += name + ":" + std::to_string(size) + " ";
  return text;
}

inline void ExpectScratch(const BoardSandbox& board, const std::optional<Listing>& want) {
  std::optional<Listing> got = ScratchListing(board);
  if (got && want) {
    for (const auto& [name, size] : *want) {
      if (size < 0 && got->count(name)) (*got)[name] = -1;
    }
  }
  EXPECT_EQ(got, want) << "scratch directory: " << Describe(got) << "\nexpected: " << Describe(want);
}

// Nothing but the board's own files and the scratch directory in /usr/local:
// no temporary copy of the version file, no file outside the scratch directory.
// A signed board's keyring lives under share/.
inline void ExpectNoStrays(const BoardSandbox& board) {
  for (const auto& e : std::filesystem::directory_iterator(board.UsrLocal())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "kelvo-os-version" || name == "scripts" || name == "trace" || name == kV110 ||
                (board.Options.SignedRelease && name == "share"))
        << "left in /usr/local: " << name;
  }
}

// The four checks. Returns the error's text as the box showed it.
inline std::string ExpectFault(const BoardSandbox& board, const RunResult& run, const FaultOutcome& want) {
  EXPECT_EQ(run.Status, 2) << run.Err;
  std::string error;
  std::vector<Call> boxes = board.Boxes();
  EXPECT_FALSE(boxes.empty());
  if (!boxes.empty()) {
    const Call& last = boxes.back();
    const std::string head = want.Sentence + kDetails;
    if (last.size() == 6 && last[3].rfind(head, 0) == 0) {
      error = last[3].substr(head.size());
      EXPECT_EQ(last, MsgBox(want.Title, head + error));
    } else {
      ADD_FAILURE() << "last box: " << ::testing::PrintToString(last);
    }
  }
  if (want.Prefix) {
    EXPECT_THAT(error, ::testing::StartsWith(want.Error));
  } else {
    EXPECT_EQ(error, want.Error);
  }
  for (const auto& part : want.ErrorHolds) EXPECT_THAT(error, ::testing::HasSubstr(part));
  // A box cuts a huge text; the whole error then follows "panic: ".
  const std::string cutMark = "…";
  if (error.ends_with(cutMark)) {
    const std::string shown = error.substr(0, error.size() - cutMark.size());
    EXPECT_NE(run.Err.find("panic: " + shown), std::string::npos) << "error: " << shown;
  } else {
    EXPECT_TRUE(PanicReports(run.Err, error)) << "error: " << error << "\nstderr: " << run.Err;
  }
  EXPECT_EQ(VersionFileState(board), want.VersionFile);
  ExpectScratch(board, want.Scratch);
  ExpectNoStrays(board);
  return error;
}

// A later run with the fault gone finishes the job: it removes what the
// failed run left, installs kV110 and records it.
inline void ExpectNextRunFinishes(BoardSandbox& board) {
  const std::size_t boxesBefore = board.Boxes().size();
  RunResult run = board.Run();
  EXPECT_EQ(run.Status, 0) << run.Err;
  std::vector<Call> boxes = board.Boxes();
  ASSERT_EQ(boxes.size(), boxesBefore + 2);
  EXPECT_EQ(boxes[boxesBefore], OfferBox(kInstalled, kV110));
  EXPECT_EQ(boxes[boxesBefore + 1], NewestBox(kV110));
  EXPECT_EQ(VersionFileState(board), "file:" + kV110);
  EXPECT_EQ(ScratchListing(board), std::nullopt);
  ExpectNoStrays(board);
  auto trace = board.Trace();
  ASSERT_GE(trace.size(), 4u);
  EXPECT_EQ(trace[trace.size() - 4], "preinst 0");
  EXPECT_EQ(trace[trace.size() - 3], "dpkg --install " + kDebPath);
  EXPECT_EQ(trace[trace.size() - 2], "postinst 0");
  EXPECT_EQ(trace.back(), "wallpaper 0 " + kV110);
}

// A sanitizer build's peak is mostly shadow memory and quarantine, not the
// program's own, so memory bounds hold on the plain build only.
#ifdef KELVO_SANITIZED
inline constexpr bool kMeasuresOwnMemory = false;
#else
inline constexpr bool kMeasuresOwnMemory = true;
#endif

// Runs the program under GNU time; PeakKiB() then reads its peak resident set.
inline void MeasurePeakMemory(BoardSandbox& board) {
  board.Options.Wrapper = {"/usr/bin/time", "-f", "%M", "-o", board.Path("peak-kib")};
}
inline long long PeakKiB(const BoardSandbox& board) {
  // After a non-zero exit GNU time puts a line about it before the figure.
  std::string report = kelvo::testing::ReadFile(board.Path("peak-kib"));
  while (!report.empty() && report.back() == '\n') report.pop_back();
  const auto lineStart = report.rfind('\n');
  return std::atoll(report.c_str() + (lineStart == std::string::npos ? 0 : lineStart + 1));
}

}  // namespace kelvo::e2e
