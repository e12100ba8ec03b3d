// scripts/sign-release, the maker's one step to sign a publish directory:
// the tables it writes read as boards read them (the boards' own reader),
// every other line stays as it was, a bad table or key changes nothing, and
// a board built with a keyring installs what it signed.
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fault_checks.h"
#include "platform/trust/gpgv_verify.h"
#include "platform/trust/sha256.h"
#include "platform/utc_time.h"
#include "support/gpg_key.h"
#include "support/temp_dir.h"
#include "version_table/version_table.h"

namespace kelvo::e2e {
namespace {

namespace fs = std::filesystem;
using kelvo::testing::GpgKey;
using kelvo::testing::ModeOf;
using kelvo::testing::ReadFile;
using kelvo::testing::TempDir;
using kelvo::testing::WriteFile;
using ::testing::HasSubstr;

const std::string kTable = "kelvo-os-version-table";
const std::string kV13 = "v1.3.0_d20.01.24";
const std::string kV14 = "v1.4.0_d15.03.24";

struct Shell {
  int Status = -1;
  std::string Output;  // standard output and error
};

// `command` through sh; the tests build it from their own paths only.
Shell RunShell(const std::string& command) {
  Shell result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) result.Output.append(buffer, n);
  const int status = ::pclose(pipe);
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// sign-release on `dir` with the keys of `home`, under umask 077 so that a
// file the web server could not read shows; with this build's checker.
Shell SignRelease(const std::string& home, const std::string& dir, const std::string& keys,
                  const std::string& options = "") {
  return RunShell("umask 077; GNUPGHOME=" + Quote(home) +
                  " KELVO_VERSION_TABLE_CHECK=" KELVO_BINARY_DIR "/kelvo-version-table-check " KELVO_SOURCE_DIR
                  "/scripts/sign-release " +
                  options + " " + Quote(dir) + " " + keys);
}

// Every file below `dir` with its bytes: what a refused run must leave alone.
std::map<std::string, std::string> TreeSnapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = ReadFile(e.path().string());
  }
  return files;
}

const GpgKey& SigningKey() {
  static const GpgKey key("Kelvo OS test releases <releases@example.test>");
  return key;
}

// A version section with the three keys boards require.
std::string Version(const std::string& name, const std::string& number, const std::string& more = "") {
  return "[" + name + "]\nTest = false\nDate = 01.02.24\nVersion = " + number + "\n" + more;
}

struct SignTableCase {
  std::string Name;
  std::string Table;
  // The table afterwards: {valid} stands for the Valid-Until written and
  // {NAME} for the SHA-256 of the version NAME's SHA256SUMS.
  std::string Want;
  std::vector<std::string> Versions;  // each gets a directory with its files
  // Values of other keys as boards read them: "section/key" -> value.
  std::map<std::string, std::string> Kept = {};
  // The files of a version's directory, each holding "files of NAME\n";
  // a version not named here holds its preinst alone.
  std::map<std::string, std::vector<std::string>> Files = {};
  std::string Options = "";  // sign-release's, besides --days 7
};

std::vector<std::string> FilesOf(const SignTableCase& c, const std::string& version) {
  auto it = c.Files.find(version);
  return it == c.Files.end() ? std::vector<std::string>{"preinst"} : it->second;
}

void PrintTo(const SignTableCase& c, std::ostream* os) { *os << c.Name; }

const std::string kZeros(64, '0');

std::vector<SignTableCase> TableCases() {
  return {
      {"CommentsStayAndTheKeysGoUnderTheHeaders",
       "; versions published for the board\n# written by hand\n\n"
       "[v1.3.0_d20.01.24]   ; the January release\n"
       "Test = false\nDate = 20.01.24\nVersion = 1.3.0\n"
       "Debs = theme_1.3.0_arm64.deb   ; the new theme\n\n"
       "[v1.4.0_d15.03.24]\nTest = true\nDate = 15.03.24\nVersion = 1.4.0\n",
       "; versions published for the board\n# written by hand\n\nValid-Until = {valid}\n\n"
       "[v1.3.0_d20.01.24]   ; the January release\nSums = {v1.3.0_d20.01.24}\nSize = {size}\n"
       "Test = false\nDate = 20.01.24\nVersion = 1.3.0\n"
       "Debs = theme_1.3.0_arm64.deb   ; the new theme\n\n"
       "[v1.4.0_d15.03.24]\nSums = {v1.4.0_d15.03.24}\nSize = {size}\nTest = true\nDate = 15.03.24\nVersion = 1.4.0\n",
       {kV13, kV14},
       {{kV13 + "/Debs", "theme_1.3.0_arm64.deb"}},
       {{kV13, {"theme_1.3.0_arm64.deb"}}}},
      // Later lines would win over the new ones: every earlier Sums of the
      // section and Valid-Until of the default section goes, in any spelling.
      {"EveryEarlierSumsAndValidUntilIsReplaced",
       "; signed before\nValid-Until = 2020-01-01T00:00:00Z\nCommon = x\n\n" +
           Version(kV13, "1.3.0", "Sums = " + kZeros + "\n\"Sums\" : " + kZeros + "\n") +
           "\n[DEFAULT]\n  Valid-Until=2021-01-01T00:00:00Z\n\n" +
           Version(kV14, "1.4.0", "Sums = 1" + kZeros.substr(1) + "\nNote = kept\n"),
       "; signed before\nValid-Until = {valid}\nCommon = x\n\n[" + kV13 + "]\nSums = {" + kV13 +
           "}\nSize = {size}\nTest = false\nDate = 01.02.24\nVersion = 1.3.0\n\n[DEFAULT]\n\n[" + kV14 + "]\nSums = {" +
           kV14 + "}\nSize = {size}\nTest = false\nDate = 01.02.24\nVersion = 1.4.0\nNote = kept\n",
       {kV13, kV14},
       {{"DEFAULT/Common", "x"}, {kV14 + "/Note", "kept"}},
       {},
       "--allow Note"},
      // Lines inside a value that runs over several lines are the value's:
      // not a key to replace, not a section to sum.
      {"LinesOfValuesOverSeveralLinesStay",
       Version(kV13, "1.3.0",
               "Debs = a.deb, \\\n  Sums = b.deb\nNote = \"\"\"first\nSums = inside\n[v9.9.9_d01.01.24]\n"
               "last\"\"\"\nSums = `" +
                   kZeros + "\nstill the old sum`\nExec = tool\n"),
       "Valid-Until = {valid}\n\n[" + kV13 + "]\nSums = {" + kV13 +
           "}\nSize = {size}\nTest = false\nDate = 01.02.24\nVersion = 1.3.0\n"
           "Debs = a.deb, \\\n  Sums = b.deb\nNote = \"\"\"first\nSums = inside\n[v9.9.9_d01.01.24]\n"
           "last\"\"\"\nExec = tool\n",
       {kV13},
       {{kV13 + "/Debs", "a.deb, Sums = b.deb"},
        {kV13 + "/Note", "first\nSums = inside\n[v9.9.9_d01.01.24]\nlast"},
        {kV13 + "/Exec", "tool"}},
       {{kV13, {"Sums = b.deb", "a.deb", "tool"}}},
       "--allow Note"},
      // The byte-order mark stays first; new lines end as the table's do.
      {"ByteOrderMarkAndCarriageReturns",
       "\xEF\xBB\xBF[" + kV13 + "]\r\nTest = false\r\nDate = 01.02.24\r\nVersion = 1.3.0\r\n",
       "\xEF\xBB\xBFValid-Until = {valid}\r\n\r\n[" + kV13 + "]\r\nSums = {" + kV13 +
           "}\r\nSize = {size}\r\nTest = false\r\nDate = 01.02.24\r\nVersion = 1.3.0\r\n",
       {kV13}},
  };
}

class SignReleaseTableTest : public ::testing::TestWithParam<SignTableCase> {};

TEST_P(SignReleaseTableTest, BoardsReadTheNewKeysAndEveryOtherLineStays) {
  const SignTableCase& c = GetParam();
  TempDir dir;
  WriteFile(dir.Sub(kTable), c.Table);
  for (const auto& name : c.Versions) {
    fs::create_directory(dir.Sub(name));
    for (const auto& file : FilesOf(c, name)) WriteFile(dir.Sub(name + "/" + file), "files of " + name + "\n");
  }

  for (int round = 1; round <= 2; ++round) {  // signing again changes only the time
    SCOPED_TRACE(round);
    const auto before = std::chrono::system_clock::now();
    Shell run = SignRelease(SigningKey().Home(), dir.Path(), SigningKey().Fingerprint(), "--days 7 " + c.Options);
    ASSERT_EQ(run.Status, 0) << run.Output;

    const std::string written = ReadFile(dir.Sub(kTable));
    auto table = version_table::VersionTable::Read(written);
    ASSERT_TRUE(table) << table.error().Text() << "\n" << written;
    auto validUntil = table->GetString("DEFAULT", "Valid-Until");
    ASSERT_TRUE(validUntil);
    auto expiry = platform::ParseUtcTime(*validUntil);
    ASSERT_TRUE(expiry) << *validUntil;
    EXPECT_NEAR(std::chrono::duration<double>(*expiry - before).count(), 7 * 86400, 60);

    std::string want = c.Want;
    ReplaceAll(want, "{valid}", *validUntil);
    for (const auto& name : c.Versions) {
      const std::string sums = ReadFile(dir.Sub(name + "/SHA256SUMS"));
      const std::string bytes = "files of " + name + "\n";
      std::vector<std::string> files = FilesOf(c, name);
      std::sort(files.begin(), files.end());
      std::string listed;
      for (const auto& file : files) listed += *platform::Sha256Hex(bytes) + "  " + file + "\n";
      EXPECT_EQ(sums, listed);
      EXPECT_EQ(table->GetString(name, "Sums").value_or("?"), *platform::Sha256Hex(sums)) << name;
      ReplaceAll(want, "{" + name + "}", *platform::Sha256Hex(sums));
      // Size: the bytes of its files; every name here is as long as the others.
      const std::string size = std::to_string(files.size() * bytes.size());
      EXPECT_EQ(table->GetString(name, "Size").value_or("?"), size);
      ReplaceAll(want, "{size}", size);
    }
    EXPECT_EQ(written, want);
    for (const auto& [where, value] : c.Kept) {
      const std::size_t slash = where.find('/');
      EXPECT_EQ(table->GetString(where.substr(0, slash), where.substr(slash + 1)).value_or("?"), value) << where;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, SignReleaseTableTest, ::testing::ValuesIn(TableCases()),
                         [](const ::testing::TestParamInfo<SignTableCase>& info) { return info.param.Name; });

// What the signed files hold and who may read them.
TEST(SignRelease, ListsTheServedFilesAndSignsForNewAndEarlierBoards) {
  TempDir dir, keyring;
  WriteFile(dir.Sub(kTable), Version(kV13, "1.3.0", "Debs = b.deb, linked.deb\nExec = a tool\n"));
  const std::string version = dir.Sub(kV13);
  fs::create_directory(version);
  WriteFile(version + "/b.deb", "deb");
  WriteFile(version + "/a tool", "tool", 0755);
  fs::create_symlink("b.deb", version + "/linked.deb");
  fs::create_directory(version + "/subdir");
  WriteFile(version + "/SHA256SUMS", "an earlier list\n");
  WriteFile(version + "/SHA256SUMS.sig", "an earlier signature");
  WriteFile(version + "/notes.sig", "not served");
  SigningKey().ExportKeyring(keyring.Sub("keyring.gpg"));

  Shell run = SignRelease(SigningKey().Home(), dir.Path(), SigningKey().Fingerprint());
  ASSERT_EQ(run.Status, 0) << run.Output;
  EXPECT_EQ(ReadFile(version + "/SHA256SUMS"), *platform::Sha256Hex("tool") + "  a tool\n" +
                                                   *platform::Sha256Hex("deb") + "  b.deb\n" +
                                                   *platform::Sha256Hex("deb") + "  linked.deb\n");
  for (const std::string& file : {kTable, kTable + ".sig", kV13 + "/SHA256SUMS", kV13 + "/SHA256SUMS.sig"}) {
    EXPECT_EQ(ModeOf(dir.Sub(file)), 0644) << file;
  }
  EXPECT_EQ(ModeOf(version + "/a tool"), 0755);
  for (const auto& [signature, data] :
       {std::pair{kTable + ".sig", kTable}, std::pair{kV13 + "/SHA256SUMS.sig", kV13 + "/SHA256SUMS"}}) {
    auto check = platform::VerifyDetachedSignature(keyring.Sub("keyring.gpg"), dir.Sub(signature), dir.Sub(data));
    ASSERT_TRUE(check) << check.error().Text();
    ASSERT_EQ(check->Good.size(), 1u);
    // Each says, in its signed area, which file it was made for.
    const std::string madeFor = data == kTable ? "kelvo-os-version-table" : "SHA256SUMS";
    ASSERT_EQ(check->Good[0].Notations.size(), 1u) << signature;
    EXPECT_EQ(check->Good[0].Notations[0].Name, "signed-file@kelvo-os.example");
    EXPECT_EQ(check->Good[0].Notations[0].Value, madeFor);
  }
  auto table = version_table::VersionTable::Read(ReadFile(dir.Sub(kTable)));
  ASSERT_TRUE(table);
  EXPECT_EQ(table->GetString(kV13, "Size").value_or("?"), "10") << "a tool, b.deb and linked.deb";
  // Nothing of the run is left beside the files.
  for (const auto& e : fs::recursive_directory_iterator(dir.Path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".sign-release")) << e.path();
  }
  EXPECT_THAT(run.Output, HasSubstr(kV13 + ": SHA256SUMS of 3 files, 10 bytes, SHA-256 "));
}

struct RefusalCase {
  std::string Name;
  std::string Table;
  std::vector<std::string> Dirs;
  std::string Keys;  // empty: SigningKey()
  std::string Options;
  std::string Says;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.Name; }

class SignReleaseRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SignReleaseRefusalTest, ChangesNothing) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  WriteFile(dir.Sub(kTable), c.Table);
  for (const auto& name : c.Dirs) {
    fs::create_directories(dir.Sub(name));
    WriteFile(dir.Sub(name + "/preinst"), "x");
  }
  const auto before = TreeSnapshot(dir.Path());

  Shell run =
      SignRelease(SigningKey().Home(), dir.Path(), c.Keys.empty() ? SigningKey().Fingerprint() : c.Keys, c.Options);
  EXPECT_NE(run.Status, 0);
  EXPECT_THAT(run.Output, HasSubstr(c.Says));
  EXPECT_EQ(TreeSnapshot(dir.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, SignReleaseRefusalTest,
    ::testing::Values(
        RefusalCase{"SectionNameLeavesTheDirectory",
                    Version("../outside", "1.3.0"),
                    {},
                    "",
                    "",
                    "section [../outside]: not a directory name right below"},
        RefusalCase{"SectionWithoutItsDirectory",
                    Version(kV13, "1.3.0") + Version(kV14, "1.4.0"),
                    {kV13},
                    "",
                    "",
                    "section [" + kV14 + "]: no directory"},
        RefusalCase{"TableBoardsRefuse",
                    Version(kV13, "1.3.0") + "[" + kV14 + "\n",
                    {kV13},
                    "",
                    "",
                    "line 5: unclosed section: [" + kV14},
        // What boards would silently get wrong, or refuse, by the checker's rules.
        RefusalCase{"MisspeltKey",
                    Version(kV13, "1.3.0", "Deb = preinst\n"),
                    {kV13},
                    "",
                    "",
                    kTable + ":5: " + kV13 + ": Deb: boards do not read this key"},
        RefusalCase{"KeyBoardsRefuse",
                    "[" + kV13 + "]\nTest = nope\nDate = 01.02.24\nVerison = 1.3.0\n",
                    {kV13},
                    "",
                    "--allow Verison",
                    kTable + ":2: " + kV13 + ": Test: boards refuse the whole table"},
        RefusalCase{"HeaderWrittenTwice",
                    Version(kV13, "1.3.0") + Version(kV14, "1.4.0") + "[" + kV13 + "]\nExec = preinst\n",
                    {kV13, kV14},
                    "",
                    "",
                    kTable + ":9: " + kV13 + ": the header repeats that of line 1"},
        RefusalCase{"KeyNotThere", Version(kV13, "1.3.0"), {kV13}, "0123456789ABCDEF", "", "gpg could not sign"},
        RefusalCase{"FiveKeys", Version(kV13, "1.3.0"), {kV13}, "A B C D E", "", "at most 4 keys"},
        RefusalCase{"DaysNotANumber", Version(kV13, "1.3.0"), {kV13}, "", "--days 0", "--days: a whole number"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.Name; });

// A key a newer board reads goes out on purpose, and nothing else is waived;
// signing again says what changed.
TEST(SignRelease, AllowsANamedKeyAndSaysWhatChanged) {
  TempDir dir;
  WriteFile(dir.Sub(kTable), Version(kV13, "1.3.0", "Debs = a.deb\nFuture = 1\n"));
  fs::create_directory(dir.Sub(kV13));
  WriteFile(dir.Sub(kV13 + "/a.deb"), "a");
  Shell run = SignRelease(SigningKey().Home(), dir.Path(), SigningKey().Fingerprint());
  EXPECT_EQ(run.Status, 1);
  EXPECT_THAT(run.Output, HasSubstr(kTable + ":6: " + kV13 + ": Future: boards do not read this key"));
  EXPECT_FALSE(fs::exists(dir.Sub(kTable + ".sig")));

  run = SignRelease(SigningKey().Home(), dir.Path(), SigningKey().Fingerprint(), "--allow Future");
  ASSERT_EQ(run.Status, 0) << run.Output;
  EXPECT_THAT(run.Output, HasSubstr("  added    " + kV13 + ": 1 files, 1 bytes\n"));

  WriteFile(dir.Sub(kTable), ReadFile(dir.Sub(kTable)) + Version(kV14, "1.4.0", "Debs = b.deb\n"));
  fs::create_directory(dir.Sub(kV14));
  WriteFile(dir.Sub(kV14 + "/b.deb"), "bb");
  WriteFile(dir.Sub(kV13 + "/a.deb"), "aaa");
  run = SignRelease(SigningKey().Home(), dir.Path(), SigningKey().Fingerprint(), "--allow Future");
  ASSERT_EQ(run.Status, 0) << run.Output;
  EXPECT_THAT(run.Output, HasSubstr("  changed  " + kV13 + ": Size 1 -> 3 bytes\n             ~ a.deb (3 bytes)\n"));
  EXPECT_THAT(run.Output, HasSubstr("  added    " + kV14 + ": 1 files, 2 bytes\n"));
  EXPECT_THAT(run.Output, HasSubstr("  Valid-Until: 20"));
}

// The key change as README tells it: the table signed by the boards' key and
// by the next one, which this board does not hold yet. The board installs,
// logs the unknown signature as not counted, and remembers the known key's time.
TEST(SignRelease, ABoardInstallsWhatTheScriptSignedWithTwoKeys) {
  TempDir home;
  fs::permissions(home.Path(), fs::perms::owner_all, fs::perm_options::replace);
  std::map<std::string, std::string> fingerprints;
  for (const char* who : {"current", "next"}) {
    const std::string gpg = "GNUPGHOME=" + Quote(home.Path()) + " gpg --batch --no-tty --quiet ";
    const std::string user = std::string(who) + "@example.test";
    Shell made = RunShell(gpg + "--passphrase '' --quick-gen-key '" + who + " <" + user + ">' ed25519 sign never && " +
                          gpg + "--with-colons --list-keys " + user + " | awk -F: '$1 == \"fpr\" { print $10; exit }'");
    ASSERT_EQ(made.Status, 0) << made.Output;
    fingerprints[who] = made.Output.substr(made.Output.size() - 41, 40);
  }
  BoardSandbox board;
  board.Options.SignedRelease = true;
  PrepareFaultBoard(board);
  const std::string keyring = board.UsrLocal(std::string(KELVO_E2E_KEYRING).substr(std::string("/usr/local/").size()));
  fs::create_directories(fs::path(keyring).parent_path());
  Shell exported = RunShell("GNUPGHOME=" + Quote(home.Path()) + " gpg --batch --export " + fingerprints["current"] +
                            " > " + Quote(keyring));
  ASSERT_EQ(exported.Status, 0) << exported.Output;

  Shell signedTree = SignRelease(home.Path(), board.ServerPath(), fingerprints["current"] + " " + fingerprints["next"]);
  RunShell("GNUPGHOME=" + Quote(home.Path()) + " gpgconf --kill gpg-agent");
  ASSERT_EQ(signedTree.Status, 0) << signedTree.Output;

  RunResult run = board.Run();
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(VersionFileState(board), "file:" + kV110);
  EXPECT_THAT(board.Trace(), ::testing::Contains("dpkg --install " + kDebPath));
  const std::string log = board.Log();
  EXPECT_THAT(log, HasSubstr("\"fingerprint\":\"" + fingerprints["current"] + "\""));
  EXPECT_THAT(log, HasSubstr("\"key\":\"" + fingerprints["next"].substr(24) + "\""));
  EXPECT_THAT(log, HasSubstr("\"message\":\"Список контрольных сумм проверен\""));
  EXPECT_THAT(ReadFile(board.State("table-signatures")), ::testing::StartsWith(fingerprints["current"] + " "));
}

}  // namespace
}  // namespace kelvo::e2e
