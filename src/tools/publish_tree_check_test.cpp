// The checker's --tree mode as a maker runs it on a publish directory, signed
// with a real throwaway key and checked with the real gpgv; the judgements of
// time also in-process, with the maker's clock fixed.
#include "tools/publish_tree_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/trust/sha256.h"
#include "platform/utc_time.h"
#include "support/checker_run.h"
#include "support/gpg_key.h"
#include "support/temp_dir.h"

namespace {

using kelvo::testing::CheckerRun;
using kelvo::testing::GpgKey;
using kelvo::testing::ReadFile;
using kelvo::testing::RunChecker;
using kelvo::testing::TempDir;
using kelvo::testing::WriteFile;

// A normal version with every kind of file, and a test version: both are
// checked, each once. Each section gets its Sums appended.
const char kSection1[] =
    "[v1.0.0_d01.01.24]\nTest = no\nDate = 01.01.24\nVersion = 1.0.0\n"
    "Debs = theme_1.0_arm64.deb\nExec = fix-boot\nApt = htop{0}, curl{1}\n";
const char kSection2[] =
    "[v1.1.0_d01.02.24]\nTest = yes\nDate = 01.02.24\nVersion = 1.1.0\nDebs = tools_1.1_arm64.deb\n";
// Must equal the section name in kSection1: the same text names the version's directory and is the
// key of its entry in sums_.
const char kV1[] = "v1.0.0_d01.01.24";
const std::string kValidUntil = "Valid-Until = 2099-12-31T23:59:59Z\n";
const char kV2[] = "v1.1.0_d01.02.24";

// SHA-256 of the whole string as hex. It serves at both levels: for a file's entry in SHA256SUMS
// and for the digest of that list, which the table carries as Sums.
std::string Sum(const std::string& bytes) {
  kelvo::platform::Sha256 sha;
  sha.Update(bytes);
  return *sha.HexDigest();
}

// Replaces the first occurrence only. A missing `from` throws, because a case that spoils a table
// by this edit would otherwise publish it unchanged and test nothing.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("no " + from + " in " + text);
  return text.replace(at, from.size(), to);
}

// A publish directory of both sections, every file in place, each version's
// SHA256SUMS named by its Sums and the table signed with `key`.
class SignedTree {
 public:
  // The order matters: the base directory comes before what is put in it, and both versions come
  // before Table(), which reads the digests that version() records. The key is held by reference
  // and has to outlive the tree.
  explicit SignedTree(const GpgKey& key) : key_(key) {
    if (::mkdir(Base().c_str(), 0755) != 0) throw std::runtime_error("mkdir " + Base());
    key_.ExportKeyring(Keyring());
    // curl is left out on purpose, as its Apt entry carries {1} and the good report shows it as
    // optional. The sizes add up to the Size that Table() gives: 10 for preinst, 19 for fix-boot,
    // 5 for the deb and 10 for htop make 44 bytes. Changing a file's contents means changing that
    // number too.
    version(kV1, {{"preinst", "#!/bin/sh\n"},
                  {"fix-boot", "#!/bin/sh\necho fix\n"},
                  {"theme_1.0_arm64.deb", "a deb"},
                  {"htop", "#!/bin/sh\n"}});
    // The mirror image of the first version: a postinst but no preinst, so the listing shows each
    // script both present and absent. 11 bytes of deb and 10 of script make the Size of 21.
    version(kV2, {{"tools_1.1_arm64.deb", "another deb"}, {"postinst", "#!/bin/sh\n"}});
    WriteTable(Table());
  }

  // An empty `sub` gives the directory itself without a trailing slash, the form in which the
  // reports print it. "a/b" gives ".../pub/a/b".
  std::string Base(const std::string& sub = "") const { return dir_.Sub("pub") + (sub.empty() ? "" : "/" + sub); }
  // Beside the publish directory, not inside it, so it is no part of what the check looks through.
  std::string Keyring() const { return dir_.Sub("keyring.gpg"); }
  const TempDir& Dir() const { return dir_; }
  // Throws for a version that version() has not built yet, so Table() cannot be called before both
  // are in place.
  const std::string& SumsOf(const std::string& version) const { return sums_.at(version); }

  // The table with `defaults` (keys of the default section) before its
  // sections, each with its Sums and the Size of its files.
  std::string Table(const std::string& defaults = kValidUntil) const {
    // The Size values are fixed numbers, not computed from the files, so the checker's own count
    // is compared with an independent one.
    return defaults + kSection1 + "Sums = " + SumsOf(kV1) + "\nSize = 44\n" + kSection2 + "Sums = " + SumsOf(kV2) +
           "\nSize = 21\n";
  }
  // Publishes `table`, signed at `at` (GpgTime; empty: now) for `signedFile`.
  void WriteTable(const std::string& table, const std::string& at = "",
                  const std::string& signedFile = kelvo::testing::kTableSignedFile) const {
    // The table has to be on disk before Sign, which signs the file by its path. A case that wants
    // a stale signature therefore writes the table with WriteFile alone and leaves the .sig from
    // the constructor in place.
    WriteFile(Base("kelvo-os-version-table"), table);
    key_.Sign(Base("kelvo-os-version-table"), Base("kelvo-os-version-table.sig"), false, at, signedFile);
  }

  CheckerRun Check(std::vector<std::string> extra = {}) const {
    // No --dev here, so both the normal and the developer mode are covered, and v1.0.0, which both
    // can offer, must still be listed once.
    std::vector<std::string> args{"--tree", Base(), "--keyring", Keyring()};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunChecker(dir_, args);
  }

 private:
  // A version directory with its files and their SHA256SUMS.
  void version(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    // Shares one digest map with the rest of the class: every file is written and listed in the
    // order given, then the list itself is hashed. Equal input gives equal bytes, so the digests
    // are the same in every tree.
    if (::mkdir(Base(name).c_str(), 0755) != 0) throw std::runtime_error("mkdir " + Base(name));
    std::string sums;
    for (const auto& [file, bytes] : files) {
      WriteFile(Base(name + "/" + file), bytes, 0755);
      // The format of sha256sum: the hex digest, two spaces, the file name and a newline.
      sums += Sum(bytes) + "  " + file + "\n";
    }
    // Written after the loop, so the list does not name itself, and the digest kept for Sums is
    // taken over exactly these bytes.
    WriteFile(Base(name + "/SHA256SUMS"), sums);
    sums_[name] = Sum(sums);
  }

  // Not owned; the fixture's key lives for the whole suite, longer than any tree built in a test.
  const GpgKey& key_;
  TempDir dir_;
  // Version name to the SHA-256 of that version's SHA256SUMS, as the table's Sums key gives it. A
  // later change to the list on disk does not update it, which is what the case of a changed
  // SHA256SUMS relies on.
  std::map<std::string, std::string> sums_;
};

// The table's own lines in the findings: "$" is the publish directory.
const std::string kAt = "$/kelvo-os-version-table:";

// What follows "== Findings ==".
std::string Findings(const std::string& out) {
  // The marker is 16 characters long with its two newlines, hence the 16 skipped below. When it is
  // missing, a readable text comes back, so the comparison fails with a clear message instead of
  // substr throwing.
  const auto at = out.find("\n== Findings ==\n");
  return at == std::string::npos ? "(no findings block)" : out.substr(at + 16);
}

// The findings of an in-process check as the checker prints them.
std::string FoundText(const kelvo::tools::TreeCheck& check, const std::string& table) {
  // An empty list becomes "none", the word the checker itself prints, so in-process results and
  // program output can be compared with the same expectations.
  std::string out = check.Found.empty() ? "none\n" : "";
  for (const auto& f : check.Found) out += kelvo::tools::FindingLine(f, table) + "\n";
  return out;
}

// "$" stands for the publish directory, which each tree has its own of.
std::string Expand(const std::string& text, const SignedTree& tree) {
  // Every "$" is replaced, so an expected text cannot hold a literal one. "$/x" becomes the tree's
  // base directory followed by "/x".
  std::string out;
  for (char c : text) out += c == '$' ? tree.Base() : std::string(1, c);
  return out;
}

// All tests share one key, made before the first and deleted after the last. They only sign with
// it and read its fingerprint; whatever a test spoils belongs to its own SignedTree.
class PublishTreeCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { key_ = new GpgKey("Kelvo Maker <maker@example.test>"); }
  static void TearDownTestSuite() {
    delete key_;
    key_ = nullptr;
  }
  static GpgKey* key_;
};

// A static member that is not inline needs this one definition outside the class. It stays null
// until SetUpTestSuite runs.
GpgKey* PublishTreeCheck::key_ = nullptr;

// Runs the checker on the table alone and then on the tree, and uses the first output as the
// expected beginning of the second. What remains is compared whole, so an extra, missing or
// reordered line fails the test.
TEST_F(PublishTreeCheck, GoodSignedTreePassesWithEveryFileAndSignerShown) {
  SignedTree tree(*key_);
  CheckerRun run = tree.Check();
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Err, "");

  // The table's report comes first, byte for byte as for the file alone.
  CheckerRun table = RunChecker(tree.Dir(), {tree.Base("kelvo-os-version-table")});
  // These are assertions that stop the test, because the steps below cut strings at positions
  // which hold only if these checks do.
  ASSERT_EQ(table.Status, 0);
  const std::string noFindings = "\n== Findings ==\nnone\n";
  ASSERT_TRUE(table.Out.ends_with(noFindings)) << table.Out;
  // The run on the file alone ends with its findings, but the tree's run prints them after the
  // tree's block. That ending has to go before the two outputs can share a beginning.
  table.Out.resize(table.Out.size() - noFindings.size());
  ASSERT_EQ(run.Out.substr(0, table.Out.size()), table.Out);

  const std::string fpr = key_->Fingerprint();
  // The days left depend on today.
  std::string report = run.Out.substr(table.Out.size());
  const std::string validUntil = "Valid-Until: 2099-12-31T23:59:59Z, ";
  const std::size_t left = report.find(validUntil);
  ASSERT_NE(left, std::string::npos) << report;
  // Replaces what lies between the fixed prefix and the end of its line: the newline's position
  // less the prefix's start and length. "Valid-Until: 2099-12-31T23:59:59Z, 100 days left" would
  // become the same line with "N days left".
  report.replace(left + validUntil.size(), report.find('\n', left) - left - validUntil.size(), "N days left");
  EXPECT_EQ(report, Expand("\n== Publish tree $ ==\n"
                           "kelvo-os-version-table.sig: good signature by key " +
                               fpr +
                               "\n"
                               "Valid-Until: 2099-12-31T23:59:59Z, N days left\n"
                               "\nv1.0.0_d01.01.24: $/v1.0.0_d01.01.24\n"
                               "  sums     SHA256SUMS: matches Sums\n"
                               "  preinst  preinst: present, sum matches\n"
                               "  exec     fix-boot: present, sum matches\n"
                               "  deb      theme_1.0_arm64.deb: present, sum matches\n"
                               "  apt      htop: present, sum matches\n"
                               "  apt      curl: absent (optional)\n"
                               "  postinst postinst: absent (optional)\n"
                               "  size     Size: 44 bytes, as the files hold\n"
                               "\nv1.1.0_d01.02.24: $/v1.1.0_d01.02.24\n"
                               "  sums     SHA256SUMS: matches Sums\n"
                               "  preinst  preinst: absent (optional)\n"
                               "  deb      tools_1.1_arm64.deb: present, sum matches\n"
                               "  postinst postinst: present, sum matches\n"
                               "  size     Size: 21 bytes, as the files hold\n"
                               "\n== Findings ==\nnone\n",
                           tree));

  // Without a keyring only the files are checked; --dev still covers the test version.
  run = RunChecker(tree.Dir(), {"--dev", "--tree", tree.Base()});
  EXPECT_EQ(run.Status, 0);
  EXPECT_NE(run.Out.find("signatures and sums: not checked (no --keyring)\n"), std::string::npos);
  // The newline straight after "present" is the point: with sums unchecked, the line must not go
  // on to say anything about a sum.
  EXPECT_NE(run.Out.find("  deb      tools_1.1_arm64.deb: present\n"), std::string::npos);
  EXPECT_EQ(Findings(run.Out), "none\n");
}

// A new-format OpenPGP packet of `tag` around `body`.
std::string Packet(int tag, const std::string& body) {
  // In the new format the two top bits of the first byte are set and the low six hold the tag, so
  // tag 8 gives 0xC8.
  std::string head(1, static_cast<char>(0xC0 | tag));
  // Bodies under 192 bytes have their length in one byte. The two-byte form reaches 8383 bytes,
  // and `body` must be no longer than that, since first bytes from 224 up mean other kinds of
  // length.
  if (body.size() < 192) {
    head += static_cast<char>(body.size());
  } else {
    // The length less 192 is split over two bytes, the first offset by 192. A body of 500 bytes
    // gives n = 308, so the bytes are 193 and 52, read back as (193 - 192) * 256 + 52 + 192 = 500.
    const std::size_t n = body.size() - 192;
    head += static_cast<char>(192 + (n >> 8));
    head += static_cast<char>(n & 0xFF);
  }
  return head + body;
}

// Each case builds a fresh good tree, spoils one thing and runs the checker with the keyring. A
// case passes only if that fault gives one finding, with the expected table line and text, and
// also shows in the listing.
TEST_F(PublishTreeCheck, EachFaultIsOneFindingLine) {
  // ASSERT_EQ returns from this lambda only, not from the test, so after a failed removal the case
  // still runs and is reported as failed. The leading :: calls the system function, which the
  // lambda's own name hides.
  auto unlink = [](const SignedTree& t, const std::string& sub) { ASSERT_EQ(::unlink(t.Base(sub).c_str()), 0); };
  // Every tree holds the same files, so one tree's sums are every tree's.
  const SignedTree plain(*key_);
  // The entries stay as they are and a line is added, so every file still matches its sum and only
  // the digest of the list differs from Sums.
  const std::string v2Sums = ReadFile(plain.Base("v1.1.0_d01.02.24/SHA256SUMS")) + "# a late comment\n";
  struct Case {
    const char* What;
    // Takes a const tree because the changes are made on disk; the object's own digests keep
    // describing the unspoiled files.
    std::function<void(const SignedTree&)> Spoil;
    std::string Finding;  // the start of the one finding line; "$" is the publish directory
    std::string State;    // the listing line that shows it
  } cases[] = {
      {"a deb missing", [&](const SignedTree& t) { unlink(t, "v1.0.0_d01.01.24/theme_1.0_arm64.deb"); },
       kAt + "6: v1.0.0_d01.01.24: Debs theme_1.0_arm64.deb: missing from $/v1.0.0_d01.01.24/theme_1.0_arm64.deb: "
             "boards stop the update before installing anything; fix: ",
       "  deb      theme_1.0_arm64.deb: MISSING\n"},
      {"a test version's deb missing", [&](const SignedTree& t) { unlink(t, "v1.1.0_d01.02.24/tools_1.1_arm64.deb"); },
       kAt + "15: v1.1.0_d01.02.24: Debs tools_1.1_arm64.deb: missing from ",
       "  deb      tools_1.1_arm64.deb: MISSING\n"},
      {"an executable that is a directory",
       [&](const SignedTree& t) {
         // The file has to go first, since mkdir fails on a name that exists.
         unlink(t, "v1.0.0_d01.01.24/fix-boot");
         ASSERT_EQ(::mkdir(t.Base("v1.0.0_d01.01.24/fix-boot").c_str(), 0755), 0);
       },
       kAt + "7: v1.0.0_d01.01.24: Exec fix-boot: $/v1.0.0_d01.01.24/fix-boot is not a regular file; fix: ",
       "  exec     fix-boot: not a regular file\n"},
      {"a file changed after sha256sum",
       [](const SignedTree& t) { WriteFile(t.Base("v1.0.0_d01.01.24/fix-boot"), "#!/bin/sh\necho changed\n"); },
       kAt +
           "7: v1.0.0_d01.01.24: Exec fix-boot: boards refuse the version: контрольная сумма SHA-256 файла "
           "\"fix-boot\" не совпадает со списком SHA256SUMS: ожидалась " +
           Sum("#!/bin/sh\necho fix\n") + ", получена " + Sum("#!/bin/sh\necho changed\n") + "; fix: ",
       "  exec     fix-boot: present, sum differs\n"},
      // The text is gpgv's verdict as boards give it.
      {"the table changed after signing",
       [](const SignedTree& t) { WriteFile(t.Base("kelvo-os-version-table"), t.Table() + "; late\n"); },
       "kelvo-os-version-table.sig: boards refuse the table: подпись ",
       "\nkelvo-os-version-table.sig: signature refused\n"},
      {"the table unsigned", [&](const SignedTree& t) { unlink(t, "kelvo-os-version-table.sig"); },
       "kelvo-os-version-table.sig: boards refuse the table: open $/kelvo-os-version-table.sig: "
       "No such file or directory; fix: ",
       "\nkelvo-os-version-table.sig: signature refused\n"},
      // gpgv would unpack it and accept the signature inside; boards let no
      // such packet reach gpgv.
      {"the signature inside a compressed packet",
       [](const SignedTree& t) {
         // Read before the rewrite below, which goes to the same path.
         const std::string sig = ReadFile(t.Base("kelvo-os-version-table.sig"));
         // Tag 8 is compressed data, and a leading zero byte in its body means stored without
         // compression. The genuine signature therefore follows unchanged inside the wrapper.
         WriteFile(t.Base("kelvo-os-version-table.sig"), Packet(8, std::string(1, '\0') + sig));
       },
       "kelvo-os-version-table.sig: boards refuse the table: файл подписи $/kelvo-os-version-table.sig не принят: "
       "пакет «сжатые данные» там, где допустимы только подписи; fix: ",
       "\nkelvo-os-version-table.sig: signature refused\n"},
      {"a served script missing from SHA256SUMS",
       [](const SignedTree& t) { WriteFile(t.Base("v1.0.0_d01.01.24/postinst"), "#!/bin/sh\n", 0755); },
       kAt + "2: v1.0.0_d01.01.24: postinst: boards refuse the version: файла \"postinst\" нет в списке "
             "контрольных сумм SHA256SUMS; fix: ",
       "  postinst postinst: present, not listed in SHA256SUMS\n"},
      {"a listed script the directory lacks", [&](const SignedTree& t) { unlink(t, "v1.0.0_d01.01.24/htop"); },
       kAt + "2: v1.0.0_d01.01.24: SHA256SUMS: lists htop, which the directory does not hold as a file; fix: ",
       "  apt      htop: absent (optional)\n  apt      curl: absent (optional)\n"},
      // One finding for the list, not one per file it would have vouched for.
      {"SHA256SUMS missing", [&](const SignedTree& t) { unlink(t, "v1.0.0_d01.01.24/SHA256SUMS"); },
       kAt + "2: v1.0.0_d01.01.24: SHA256SUMS: boards refuse the version without it: open "
             "$/v1.0.0_d01.01.24/SHA256SUMS: No such file or directory; fix: ",
       "  deb      theme_1.0_arm64.deb: present, sum not checked\n"},
      {"SHA256SUMS changed after its Sums was taken",
       [&](const SignedTree& t) { WriteFile(t.Base("v1.1.0_d01.02.24/SHA256SUMS"), v2Sums); },
       kAt + "16: v1.1.0_d01.02.24: Sums SHA256SUMS: boards refuse the version: its SHA-256 is " + Sum(v2Sums) +
           ", but Sums in the table is " + plain.SumsOf(kV2) + "; fix: ",
       "  sums     SHA256SUMS: differs from Sums\n"},
      {"a version without Sums",
       [](const SignedTree& t) { t.WriteTable(Replaced(t.Table(), "Sums = " + t.SumsOf(kV1) + "\n", "")); },
       kAt + "2: v1.0.0_d01.01.24: Sums: boards refuse the version: its section has no Sums key, the SHA-256 of its "
             "SHA256SUMS; fix: ",
       "  sums     SHA256SUMS: not matched, no valid Sums\n"},
      {"the table signed without saying it was made for the table",
       [](const SignedTree& t) { t.WriteTable(t.Table(), "", ""); },
       "kelvo-os-version-table.sig: boards refuse the table: подпись $/kelvo-os-version-table.sig сделана не для "
       "файла kelvo-os-version-table: в ней нет отметки signed-file@kelvo-os.example=kelvo-os-version-table; fix: ",
       "\nkelvo-os-version-table.sig: signature refused\n"},
      {"no Valid-Until", [](const SignedTree& t) { t.WriteTable(t.Table("")); },
       "Valid-Until: boards refuse the table: it has no Valid-Until in its default section; fix: ",
       "\nValid-Until: not set\n"},
      {"no version section", [](const SignedTree& t) { t.WriteTable(kValidUntil); },
       "boards refuse the table: it has no version section; fix: ", "no versions to check\n"},
      {"a version without Size", [](const SignedTree& t) { t.WriteTable(Replaced(t.Table(), "Size = 21\n", "")); },
       kAt + "11: v1.1.0_d01.02.24: Size: boards refuse the version: its section has no Size key, the bytes of the "
             "files its SHA256SUMS lists; fix: ",
       "  size     Size: not set\n"},
      {"a Size that differs from the files",
       [](const SignedTree& t) { t.WriteTable(Replaced(t.Table(), "Size = 44", "Size = 43")); },
       kAt + "10: v1.0.0_d01.01.24: Size: 43 differs from the 44 bytes of the files SHA256SUMS lists: boards stop "
             "the version's downloads at Size; fix: sign the release again",
       "  size     Size: 43 bytes, but the files hold 44\n"},
      {"a Size that is no number",
       [](const SignedTree& t) { t.WriteTable(Replaced(t.Table(), "Size = 44", "Size = -44")); },
       kAt + "10: v1.0.0_d01.01.24: Size: boards refuse the version: \"-44\" не является числом байт в десятичной "
             "записи; fix: ",
       "  size     Size: malformed\n"},
      {"a Sums that is no SHA-256",
       [](const SignedTree& t) { t.WriteTable(Replaced(t.Table(), t.SumsOf(kV2), t.SumsOf(kV2).substr(1))); },
       kAt + "16: v1.1.0_d01.02.24: Sums: boards refuse the version: \"" + plain.SumsOf(kV2).substr(1) +
           "\" is not 64 hex digits; fix: ",
       "  sums     SHA256SUMS: not matched, no valid Sums\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    SignedTree tree(*key_);
    c.Spoil(tree);
    CheckerRun run = tree.Check();
    // 1 means that the check ran and found something; 0 is a clean tree and 2 is wrong usage or
    // unreadable input.
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, "");
    const std::string findings = Findings(run.Out), expected = Expand(c.Finding, tree);
    // Only the beginning is compared. Most expectations stop at "; fix: ", so the advice after it
    // can be reworded without touching the cases.
    EXPECT_EQ(findings.substr(0, expected.size()), expected);
    // Each finding ends in one newline, so a single newline shows that the fault brought no
    // follow-on findings.
    EXPECT_EQ(std::count(findings.begin(), findings.end(), '\n'), 1) << findings;
    // The state is searched for as it stands, without Expand, so it must not contain "$". A
    // newline at either end ties it to whole lines.
    EXPECT_NE(run.Out.find(c.State), std::string::npos) << run.Out;
  }
}

// A version's list of sums, with the genuine signature the release key made
// for it, in the table's place: its signature does not count for a table.
TEST_F(PublishTreeCheck, AListOfSumsServedAsTheTableIsRefused) {
  SignedTree tree(*key_);
  // The same key signs the same bytes that are in the version's directory, but marks them as made
  // for SHA256SUMS. The mark is thus what must get the signature refused, not the key or the
  // contents.
  tree.WriteTable(ReadFile(tree.Base("v1.0.0_d01.01.24/SHA256SUMS")), "", "SHA256SUMS");
  CheckerRun run = tree.Check();
  EXPECT_EQ(run.Status, 1);
  // Looked for anywhere among the findings and not counted, as this test is only about the
  // signature's refusal.
  EXPECT_NE(Findings(run.Out).find("kelvo-os-version-table.sig: boards refuse the table: подпись " + tree.Base() +
                                   "/kelvo-os-version-table.sig сделана не для файла kelvo-os-version-table"),
            std::string::npos)
      << run.Out;
}

// A key change in progress: boards ignore the signature whose key they lack
// as long as one they trust is good, and so does the check.
TEST_F(PublishTreeCheck, AnUnknownKeysSignatureBesideAGoodOneIsListedNotFound) {
  SignedTree tree(*key_);
  // The tree's keyring was exported from the suite's key alone, so this key is unknown to the
  // check.
  GpgKey next("Kelvo Maker 2027 <maker@example.test>");
  next.Sign(tree.Base("kelvo-os-version-table"), tree.Dir().Sub("next.sig"));
  // Binary signatures can simply be joined in one file. The unknown one goes first, so a check
  // that stopped at the first signature would fail here. Both files are read before the second is
  // overwritten.
  WriteFile(tree.Base("kelvo-os-version-table.sig"),
            ReadFile(tree.Dir().Sub("next.sig")) + ReadFile(tree.Base("kelvo-os-version-table.sig")));
  CheckerRun run = tree.Check();
  EXPECT_EQ(run.Status, 0) << run.Out;
  // The good signature is listed first although it comes second in the file. The unknown one is
  // named by its key ID, not by a fingerprint.
  EXPECT_NE(run.Out.find("\nkelvo-os-version-table.sig: good signature by key " + key_->Fingerprint() +
                         "\nkelvo-os-version-table.sig: signature by key " + next.KeyId() +
                         " not counted: ключа нет в связке ключей\n"),
            std::string::npos)
      << run.Out;
  EXPECT_EQ(Findings(run.Out), "none\n");
}

// The maker's clock fixed in-process: what boards with a right clock make of
// the table's Valid-Until and of its signature's time.
TEST_F(PublishTreeCheck, MakersClockJudgesValidUntilAndSignatureTime) {
  const std::string validUntil = "Valid-Until = 2030-01-31T00:00:00Z\n";
  // A line of the tree's block and not a finding, so the cases that expect it still expect no
  // findings.
  const std::string soon =
      "warning: boards refuse the table after 2030-01-31T00:00:00Z: sign and publish the next "
      "one before then\n";
  struct Case {
    const char* What;
    std::string Defaults;  // the table's default section
    const char* Now;       // the maker's clock
    std::string Lines;     // what follows the signature's line, up to the first version
    std::string Finding;   // the start of the one finding line; empty: none
  } cases[] = {
      {"weeks left", validUntil, "2030-01-01T00:00:00Z", "Valid-Until: 2030-01-31T00:00:00Z, 30 days left\n", ""},
      {"a week left", validUntil, "2030-01-24T00:00:00Z", "Valid-Until: 2030-01-31T00:00:00Z, 7 days left\n", ""},
      {"days left", validUntil, "2030-01-28T12:00:00Z", "Valid-Until: 2030-01-31T00:00:00Z, 2 days left\n" + soon, ""},
      {"its last moment", validUntil, "2030-01-31T00:00:00Z",
       "Valid-Until: 2030-01-31T00:00:00Z, less than a day left\n" + soon, ""},
      {"passed", validUntil, "2030-01-31T00:00:01Z", "Valid-Until: 2030-01-31T00:00:00Z, passed\n",
       "$/kelvo-os-version-table:1: Valid-Until: 2030-01-31T00:00:00Z has passed (this machine's clock: "
       "2030-01-31T00:00:01Z): boards whose clock is right refuse the table; fix: "},
      {"malformed", "Valid-Until = 2030-01-31 00:00:00\n", "2030-01-01T00:00:00Z", "Valid-Until: malformed\n",
       "$/kelvo-os-version-table:1: Valid-Until: boards refuse the table: \"2030-01-31 00:00:00\" не является "
       "моментом вида ГГГГ-ММ-ДДTЧЧ:ММ:ССZ; fix: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    SignedTree tree(*key_);
    // Signed at the real time, not at the case's, so the fixed clock must not lie well behind the
    // real one, or a finding about a signature made ahead would join the expected one.
    tree.WriteTable(tree.Table(c.Defaults));
    // Reads the table into memory, so it has to come after WriteTable.
    auto opened = kelvo::tools::OpenPublishTree(tree.Base(), tree.Keyring());
    ASSERT_TRUE(opened) << opened.error().Text();
    const auto now = *kelvo::platform::ParseUtcTime(c.Now);
    const auto check = kelvo::tools::CheckPublishTree(*opened, false, "https://updates.example.test/kelvo-os/", now);

    // The text runs on to the first version's heading, so an unexpected line after the Valid-Until
    // line, such as a warning too many, breaks the match.
    const std::string head = Expand("== Publish tree $ ==\nkelvo-os-version-table.sig: good signature by key " +
                                        key_->Fingerprint() + "\n" + c.Lines + "\nv1.0.0_d01.01.24: ",
                                    tree);
    EXPECT_EQ(check.Text.substr(0, head.size()), head);
    const std::string findings = FoundText(check, tree.Base("kelvo-os-version-table"));
    const std::string expected = Expand(c.Finding, tree);
    if (c.Finding.empty()) {
      EXPECT_EQ(findings, "none\n");
    } else {
      EXPECT_EQ(findings.substr(0, expected.size()), expected);
      EXPECT_EQ(check.Found.size(), 1u) << findings;
    }
  }
  // A signature made ahead of the clock, as by a machine whose clock runs ahead.
  SignedTree tree(*key_);
  // Seconds since the epoch as text, which is why it can be parsed back below. 48 hours is far
  // beyond the 60 minutes that the finding speaks of.
  const std::string ahead = kelvo::testing::GpgTime(std::chrono::hours(48));
  tree.WriteTable(tree.Table(), ahead);
  auto opened = kelvo::tools::OpenPublishTree(tree.Base(), tree.Keyring());
  ASSERT_TRUE(opened) << opened.error().Text();
  const std::chrono::sys_seconds made{std::chrono::seconds(std::stoll(ahead))};
  // Worked out from the signature's time instead of reading the clock again, so the gap is exactly
  // 48 hours and both times in the message are known to the second.
  const auto now = made - std::chrono::hours(48);
  const auto check = kelvo::tools::CheckPublishTree(*opened, false, "https://updates.example.test/kelvo-os/", now);
  // Compared whole, advice included. The default Valid-Until lies decades ahead, so this is the
  // only finding.
  EXPECT_EQ(FoundText(check, tree.Base("kelvo-os-version-table")),
            "kelvo-os-version-table.sig: signature by key " + key_->Fingerprint() + " made at " +
                kelvo::platform::FormatUtcTime(made) + ", ahead of this machine's clock (" +
                kelvo::platform::FormatUtcTime(now) +
                "): boards will not remember it while it is over 60 minutes ahead of their clocks, and a board that "
                "does refuses every table signed before it; fix: the signing machine's clock runs ahead, or this "
                "one's behind: sign again with a right clock\n");
}

// Every case ends before anything is reported, whether the command line is wrong or an input
// cannot be read. One tree serves them all, as the runs change nothing in it.
TEST_F(PublishTreeCheck, UsageAndUnreadableInputsExitTwo) {
  SignedTree tree(*key_);
  const TempDir& dir = tree.Dir();
  // A regular file where a directory is expected; "bare" below is a directory without a table, and
  // the third is a text keyring in place of a binary one.
  WriteFile(dir.Sub("empty"), "");
  ASSERT_EQ(::mkdir(dir.Sub("bare").c_str(), 0755), 0);
  WriteFile(dir.Sub("keyring.asc"), "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nmDMEZ\n");
  const std::string table = tree.Base("kelvo-os-version-table");
  struct Case {
    std::vector<std::string> Args;
    // Usage errors end at "usage: " and system errors in the middle of their text, so neither the
    // usage text nor the rest of the system's wording is fixed here.
    std::string ErrStart;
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
      {{"--tree", tree.Base(), "--keyring", dir.Sub("keyring.asc")},
       "kelvo-version-table-check: " + dir.Sub("keyring.asc") +
           ": an ASCII-armoured keyring; boards and this check "
           "read a binary one"},
      {{"--tree", tree.Base(), "--keyring", tree.Keyring(), "--before-signing"},
       "kelvo-version-table-check: --before-signing checks what precedes a signature: no --keyring\nusage: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ErrStart);
    CheckerRun run = RunChecker(dir, c.Args);
    EXPECT_EQ(run.Status, 2);
    // Standard output stays empty, so a script that reads the report cannot take a failed start
    // for a partial result.
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err.substr(0, c.ErrStart.size()), c.ErrStart);
  }
}

}  // namespace
