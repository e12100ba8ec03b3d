// The checker's --tree mode as a maker runs it on a publish directory, signed
// with a real throwaway key and checked with the real gpgv.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sha256.h"
#include "support/gpg_key.h"
#include "support/temp_dir.h"
#include "tools/checker_run_for_test.h"

namespace {

using kelvo::testing::CheckerRun;
using kelvo::testing::GpgKey;
using kelvo::testing::ReadFile;
using kelvo::testing::RunChecker;
using kelvo::testing::TempDir;
using kelvo::testing::WriteFile;

// A normal version with every kind of file, and a test version: both are
// checked, each once.
const char kTable[] =
    "[v1.0.0_d01.01.24]\nTest = no\nDate = 01.01.24\nVersion = 1.0.0\n"
    "Debs = theme_1.0_arm64.deb\nExec = fix-boot\nApt = htop{0}, curl{1}\n"
    "[v1.1.0_d01.02.24]\nTest = yes\nDate = 01.02.24\nVersion = 1.1.0\nDebs = tools_1.1_arm64.deb\n";
const char kV1[] = "v1.0.0_d01.01.24";
const char kV2[] = "v1.1.0_d01.02.24";

std::string Sum(const std::string& bytes) {
  kelvo::platform::Sha256 sha;
  sha.Update(bytes);
  return *sha.HexDigest();
}

// A publish directory of kTable, every file in place, signed with `key`.
class SignedTree {
 public:
  explicit SignedTree(const GpgKey& key) : key_(key) {
    if (::mkdir(Base().c_str(), 0755) != 0) throw std::runtime_error("mkdir " + Base());
    key_.ExportKeyring(Keyring());
    WriteFile(Base("kelvo-os-version-table"), kTable);
    key_.Sign(Base("kelvo-os-version-table"), Base("kelvo-os-version-table.sig"));
    Version(kV1, {{"preinst", "#!/bin/sh\n"},
                  {"fix-boot", "#!/bin/sh\necho fix\n"},
                  {"theme_1.0_arm64.deb", "a deb"},
                  {"htop", "#!/bin/sh\n"}});
    Version(kV2, {{"tools_1.1_arm64.deb", "another deb"}, {"postinst", "#!/bin/sh\n"}});
  }

  std::string Base(const std::string& sub = "") const { return dir_.Sub("pub") + (sub.empty() ? "" : "/" + sub); }
  std::string Keyring() const { return dir_.Sub("keyring.gpg"); }
  const TempDir& dir() const { return dir_; }

  CheckerRun Check(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args{"--tree", Base(), "--keyring", Keyring()};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunChecker(dir_, args);
  }

 private:
  // A version directory with its files, its SHA256SUMS and their signature.
  void Version(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    if (::mkdir(Base(name).c_str(), 0755) != 0) throw std::runtime_error("mkdir " + Base(name));
    std::string sums;
    for (const auto& [file, bytes] : files) {
      WriteFile(Base(name + "/" + file), bytes, 0755);
      sums += Sum(bytes) + "  " + file + "\n";
    }
    WriteFile(Base(name + "/SHA256SUMS"), sums);
    key_.Sign(Base(name + "/SHA256SUMS"), Base(name + "/SHA256SUMS.sig"));
  }

  const GpgKey& key_;
  TempDir dir_;
};

// What follows "== Findings ==".
std::string Findings(const std::string& out) {
  const auto at = out.find("\n== Findings ==\n");
  return at == std::string::npos ? "(no findings block)" : out.substr(at + 16);
}

// "$" stands for the publish directory, which each tree has its own of.
std::string Expand(const std::string& text, const SignedTree& tree) {
  std::string out;
  for (char c : text) out += c == '$' ? tree.Base() : std::string(1, c);
  return out;
}

class PublishTreeCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { key_ = new GpgKey("Kelvo Maker <maker@example.test>"); }
  static void TearDownTestSuite() {
    delete key_;
    key_ = nullptr;
  }
  static GpgKey* key_;
};

GpgKey* PublishTreeCheck::key_ = nullptr;

TEST_F(PublishTreeCheck, GoodSignedTreePassesWithEveryFileAndSignerShown) {
  SignedTree tree(*key_);
  CheckerRun run = tree.Check();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");

  // The table's report comes first, byte for byte as for the file alone.
  CheckerRun table = RunChecker(tree.dir(), {tree.Base("kelvo-os-version-table")});
  ASSERT_EQ(table.status, 0);
  ASSERT_EQ(run.out.substr(0, table.out.size()), table.out);

  const std::string fpr = key_->Fingerprint();
  EXPECT_EQ(run.out.substr(table.out.size()),
            Expand("\n== Publish tree $ ==\n"
                   "kelvo-os-version-table.sig: good signature by key " + fpr + "\n"
                   "\nv1.0.0_d01.01.24: $/v1.0.0_d01.01.24\n"
                   "  sums     SHA256SUMS: good signature by key " + fpr + "\n"
                   "  preinst  preinst: present, sum matches\n"
                   "  exec     fix-boot: present, sum matches\n"
                   "  deb      theme_1.0_arm64.deb: present, sum matches\n"
                   "  apt      htop: present, sum matches\n"
                   "  apt      curl: absent (optional)\n"
                   "  postinst postinst: absent (optional)\n"
                   "\nv1.1.0_d01.02.24: $/v1.1.0_d01.02.24\n"
                   "  sums     SHA256SUMS: good signature by key " + fpr + "\n"
                   "  preinst  preinst: absent (optional)\n"
                   "  deb      tools_1.1_arm64.deb: present, sum matches\n"
                   "  postinst postinst: present, sum matches\n"
                   "\n== Findings ==\nnone\n",
                   tree));

  // Without a keyring only the files are checked; --dev still covers the test version.
  run = RunChecker(tree.dir(), {"--dev", "--tree", tree.Base()});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("signatures and sums: not checked (no --keyring)\n"), std::string::npos);
  EXPECT_NE(run.out.find("  deb      tools_1.1_arm64.deb: present\n"), std::string::npos);
  EXPECT_EQ(Findings(run.out), "none\n");
}

TEST_F(PublishTreeCheck, EachFaultIsOneFindingLine) {
  auto unlink = [](const SignedTree& t, const std::string& sub) { ASSERT_EQ(::unlink(t.Base(sub).c_str()), 0); };
  struct Case {
    const char* what;
    std::function<void(const SignedTree&)> spoil;
    std::string finding;  // the start of the one finding line; "$" is the publish directory
    std::string state;    // the listing line that shows it
  } cases[] = {
      {"a deb missing", [&](const SignedTree& t) { unlink(t, "v1.0.0_d01.01.24/theme_1.0_arm64.deb"); },
       "v1.0.0_d01.01.24: deb theme_1.0_arm64.deb: missing from $/v1.0.0_d01.01.24/theme_1.0_arm64.deb: "
       "boards stop the update before installing anything\n",
       "  deb      theme_1.0_arm64.deb: MISSING\n"},
      {"a test version's deb missing", [&](const SignedTree& t) { unlink(t, "v1.1.0_d01.02.24/tools_1.1_arm64.deb"); },
       "v1.1.0_d01.02.24: deb tools_1.1_arm64.deb: missing from ", "  deb      tools_1.1_arm64.deb: MISSING\n"},
      {"an executable that is a directory",
       [&](const SignedTree& t) {
         unlink(t, "v1.0.0_d01.01.24/fix-boot");
         ASSERT_EQ(::mkdir(t.Base("v1.0.0_d01.01.24/fix-boot").c_str(), 0755), 0);
       },
       "v1.0.0_d01.01.24: exec fix-boot: $/v1.0.0_d01.01.24/fix-boot is not a regular file\n",
       "  exec     fix-boot: not a regular file\n"},
      {"a file changed after sha256sum",
       [](const SignedTree& t) { WriteFile(t.Base("v1.0.0_d01.01.24/fix-boot"), "#!/bin/sh\necho changed\n"); },
       "v1.0.0_d01.01.24: exec fix-boot: boards refuse the version: контрольная сумма SHA-256 файла \"fix-boot\" "
       "не совпадает со списком SHA256SUMS: ожидалась " + Sum("#!/bin/sh\necho fix\n") + ", получена " +
           Sum("#!/bin/sh\necho changed\n") + "\n",
       "  exec     fix-boot: present, sum differs\n"},
      {"the table changed after signing",
       [](const SignedTree& t) { WriteFile(t.Base("kelvo-os-version-table"), std::string(kTable) + "; late\n"); },
       "kelvo-os-version-table: boards refuse the table: подпись $/kelvo-os-version-table.sig не соответствует "
       "файлу $/kelvo-os-version-table\n",
       "\nkelvo-os-version-table.sig: signature refused\n"},
      {"a served script missing from SHA256SUMS",
       [](const SignedTree& t) { WriteFile(t.Base("v1.0.0_d01.01.24/postinst"), "#!/bin/sh\n", 0755); },
       "v1.0.0_d01.01.24: postinst postinst: boards refuse the version: файла \"postinst\" нет в списке "
       "контрольных сумм SHA256SUMS\n",
       "  postinst postinst: present, not listed in SHA256SUMS\n"},
      {"a listed script the directory lacks", [&](const SignedTree& t) { unlink(t, "v1.0.0_d01.01.24/htop"); },
       "v1.0.0_d01.01.24: SHA256SUMS lists htop, which the directory does not hold as a file\n",
       "  apt      htop: absent (optional)\n  apt      curl: absent (optional)\n"},
      {"SHA256SUMS unsigned", [&](const SignedTree& t) { unlink(t, "v1.0.0_d01.01.24/SHA256SUMS.sig"); },
       "v1.0.0_d01.01.24: SHA256SUMS.sig: boards refuse the version: файл подписи "
       "$/v1.0.0_d01.01.24/SHA256SUMS.sig недоступен: No such file or directory\n",
       "  sums     SHA256SUMS: signature refused\n"},
      // One finding for the list, not one per file it would have vouched for.
      {"SHA256SUMS missing", [&](const SignedTree& t) { unlink(t, "v1.0.0_d01.01.24/SHA256SUMS"); },
       "v1.0.0_d01.01.24: SHA256SUMS: boards refuse the version without it: open $/v1.0.0_d01.01.24/SHA256SUMS: "
       "No such file or directory\n",
       "  deb      theme_1.0_arm64.deb: present, sum not checked\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SignedTree tree(*key_);
    c.spoil(tree);
    CheckerRun run = tree.Check();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    const std::string findings = Findings(run.out), expected = Expand(c.finding, tree);
    EXPECT_EQ(findings.substr(0, expected.size()), expected);
    EXPECT_EQ(std::count(findings.begin(), findings.end(), '\n'), 1) << findings;
    EXPECT_NE(run.out.find(c.state), std::string::npos) << run.out;
  }
}

TEST_F(PublishTreeCheck, UsageAndUnreadableInputsExitTwo) {
  SignedTree tree(*key_);
  const TempDir& dir = tree.dir();
  WriteFile(dir.Sub("empty"), "");
  ASSERT_EQ(::mkdir(dir.Sub("bare").c_str(), 0755), 0);
  const std::string table = tree.Base("kelvo-os-version-table");
  struct Case {
    std::vector<std::string> args;
    std::string errStart;
  } cases[] = {
      {{"--tree"}, "kelvo-version-table-check: --tree needs an argument\nusage: "},
      {{"--tree", tree.Base(), table}, "kelvo-version-table-check: --tree takes no FILE\nusage: "},
      {{"--tree", tree.Base(), "--tree", tree.Base()}, "kelvo-version-table-check: --tree is given twice\nusage: "},
      {{"--keyring", tree.Keyring(), table}, "kelvo-version-table-check: --keyring needs --tree\nusage: "},
      {{"--tree", dir.Sub("missing")}, "kelvo-version-table-check: stat " + dir.Sub("missing") + ": No such file"},
      {{"--tree", dir.Sub("empty")}, "kelvo-version-table-check: " + dir.Sub("empty") + ": not a directory\n"},
      {{"--tree", dir.Sub("bare")},
       "kelvo-version-table-check: open " + dir.Sub("bare") + "/kelvo-os-version-table: No such file"},
      {{"--tree", tree.Base(), "--keyring", dir.Sub("missing")},
       "kelvo-version-table-check: open " + dir.Sub("missing") + ": No such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errStart);
    CheckerRun run = RunChecker(dir, c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.substr(0, c.errStart.size()), c.errStart);
  }
}

}  // namespace
