// Signature checks with the real gpg and gpgv and throwaway keys; the rules
// that turn status lines into an answer, with a stand-in gpgv.
#include "platform/trust/gpgv_verify.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/gpg_key.h"
#include "support/scoped_state.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"

namespace kelvo::platform {
namespace {

using kelvo::testing::GpgKey;
using kelvo::testing::ReadFile;
using kelvo::testing::RecordedCalls;
using kelvo::testing::ScopedEnv;
using kelvo::testing::TempDir;
using kelvo::testing::WriteFile;
using kelvo::testing::WriteRecordingTool;
using ::testing::ElementsAre;

// The content that gets signed. Cases that need a mismatch write something else over it after
// signing.
const char kTable[] = "[v1.1.0_d01.02.24]\nTest = false\nDate = 01.02.24\nVersion = 1.1.0\n";

// Two keys for the whole suite: making one takes about a second.
class GpgvVerifyTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the tests share both keys and must leave them
  // unchanged.
  static void SetUpTestSuite() {
    signer_ = new GpgKey("Kelvo Test Signer <signer@example.test>");
    stranger_ = new GpgKey("Stranger <stranger@example.test>");
  }
  static void TearDownTestSuite() {
    delete signer_;
    delete stranger_;
  }

  // Only signer_ goes into the keyring. stranger_ stays out of it, which the refusal tests rely
  // on.
  void SetUp() override {
    signer_->ExportKeyring(keyring_);
    WriteFile(data_, kTable);
  }

  static GpgKey* signer_;
  static GpgKey* stranger_;
  // Declared before the paths, which are built from it: members are initialised in the order of
  // their declaration.
  TempDir dir_;
  const std::string keyring_ = dir_.Sub("kelvo-os-archive-keyring.gpg");
  const std::string data_ = dir_.Sub("kelvo-os-version-table");
  const std::string sig_ = dir_.Sub("kelvo-os-version-table.sig");
};

// Null until SetUpTestSuite runs; static members need this definition outside the class.
GpgKey* GpgvVerifyTest::signer_ = nullptr;
GpgKey* GpgvVerifyTest::stranger_ = nullptr;

// Follows a real signature through gpgv and back, once in each of the two encodings a signature
// file may have.
TEST_F(GpgvVerifyTest, GoodSignaturesGiveTheSignersFingerprint) {
  for (bool armor : {false, true}) {
    SCOPED_TRACE(armor ? "armoured" : "binary");
    signer_->Sign(data_, sig_, armor);
    auto fingerprint = VerifyDetachedSignature(keyring_, sig_, data_);
    ASSERT_TRUE(fingerprint) << fingerprint.error().Text();
    ASSERT_EQ(fingerprint->Good.size(), 1u);
    EXPECT_EQ(fingerprint->Good[0].Fingerprint, signer_->Fingerprint());
    // The test key signs with its primary key, so both fingerprints are the same here.
    EXPECT_EQ(fingerprint->Good[0].PrimaryFingerprint, signer_->Fingerprint());
    // The absolute value lets the signing time fall on either side of now, and five minutes leave
    // room for a slow machine.
    const auto age = std::chrono::system_clock::now() - fingerprint->Good[0].Created;
    EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(5));
    EXPECT_TRUE(fingerprint->Skipped.empty());
  }
}

// Each case starts from an intact keyring and table with no signature, breaks one thing, and
// expects the exact message.
TEST_F(GpgvVerifyTest, RefusalsTellTheCause) {
  struct Case {
    std::string Name;
    // Called in the loop after the files are reset, not while the table is built.
    std::function<void()> Arrange;
    // Built before any case runs, which works because the paths and key ids do not change during
    // the test.
    std::string Error;
  } cases[] = {
      {"data changed after signing",
       [&] {
         signer_->Sign(data_, sig_);
         // Signed first and changed afterwards, so the signature itself is well formed and only
         // its match with the data fails.
         WriteFile(data_, std::string(kTable) + "Debs = evil.deb\n");
       },
       "подпись " + sig_ + " не соответствует файлу " + data_},
      {"armoured signature, data changed",
       [&] {
         signer_->Sign(data_, sig_, true);
         WriteFile(data_, "[v9]\n");
       },
       "подпись " + sig_ + " не соответствует файлу " + data_},
      {"signed by a key outside the keyring", [&] { stranger_->Sign(data_, sig_); },
       "подпись " + sig_ + " сделана ключом " + stranger_->KeyId() + ", которого нет в связке ключей " + keyring_},
      {"armoured keyring, which gpgv cannot read",
       [&] {
         // Overwrites the binary keyring with an armoured one. It passes the regular-file check,
         // so the failure shows up as a key that is not found.
         signer_->ExportKeyring(keyring_, true);
         signer_->Sign(data_, sig_);
       },
       "подпись " + sig_ + " сделана ключом " + signer_->KeyId() + ", которого нет в связке ключей " + keyring_},
      {"no signature file", [] {}, "файл подписи " + sig_ + " недоступен: No such file or directory"},
      {"no keyring",
       [&] {
         // Signed all the same, so that the missing keyring is the only thing wrong.
         signer_->Sign(data_, sig_);
         ::unlink(keyring_.c_str());
       },
       "связка ключей " + keyring_ + " недоступна: No such file or directory"},
      {"keyring is a directory",
       [&] {
         // stat() succeeds on a directory, so this case reaches the file type check that the
         // missing keyring never gets to.
         signer_->Sign(data_, sig_);
         ::unlink(keyring_.c_str());
         ::mkdir(keyring_.c_str(), 0755);
       },
       "связка ключей " + keyring_ + " недоступна: это не обычный файл"},
      {"garbage signature", [&] { WriteFile(sig_, "<html>404 Not Found</html>\n"); },
       "файл подписи " + sig_ + " не является подписью OpenPGP"},
      {"empty signature", [&] { WriteFile(sig_, ""); }, "файл подписи " + sig_ + " не является подписью OpenPGP"},
      {"no data file",
       [&] {
         // RunGpgv does not look at the data file itself: gpgv starts, names no signature, and the
         // judge reports just that.
         signer_->Sign(data_, sig_);
         ::unlink(data_.c_str());
       },
       "подпись " + sig_ + " не удалось проверить: gpgv не сообщил ни одной подписи"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ::unlink(sig_.c_str());
    ::rmdir(keyring_.c_str());
    // The rmdir above clears the directory that an earlier case left at this path; on a regular
    // file it fails without effect.
    signer_->ExportKeyring(keyring_);
    WriteFile(data_, kTable);
    c.Arrange();
    auto fingerprint = VerifyDetachedSignature(keyring_, sig_, data_);
    // The count is printed only when the check passed against expectation, and only then is there
    // a value to read it from.
    ASSERT_FALSE(fingerprint) << fingerprint->Good.size();
    EXPECT_EQ(fingerprint.error().Text(), c.Error);
  }
}

// gpgv's default keyring in GNUPGHOME must not count beside ours.
TEST_F(GpgvVerifyTest, OnlyTheGivenKeyringCounts) {
  // trustedkeys.gpg is the keyring gpgv reads when none is named. With the stranger's key in it,
  // the signature would pass if that file were used as well.
  stranger_->ExportKeyring(stranger_->Home() + "/trustedkeys.gpg");
  stranger_->Sign(data_, sig_);
  // Points gpgv at the home directory prepared above for the rest of this test.
  ScopedEnv home("GNUPGHOME", stranger_->Home());
  auto fingerprint = VerifyDetachedSignature(keyring_, sig_, data_);
  ASSERT_FALSE(fingerprint) << fingerprint->Good.size();
  EXPECT_EQ(fingerprint.error().Text(),
            "подпись " + sig_ + " сделана ключом " + stranger_->KeyId() + ", которого нет в связке ключей " + keyring_);
}

TEST_F(GpgvVerifyTest, MissingGpgvIsTold) {
  signer_->Sign(data_, sig_);
  TempDir empty;
  // The first PATH is an empty directory, the second holds relative entries only. Both must end in
  // the same error, so a relative entry does not count as a place to find gpgv.
  for (const char* path : {empty.Path().c_str(), "bin:.:usr/bin"}) {
    SCOPED_TRACE(path);
    ScopedEnv env("PATH", std::string(path));
    auto fingerprint = VerifyDetachedSignature(keyring_, sig_, data_);
    ASSERT_FALSE(fingerprint) << fingerprint->Good.size();
    EXPECT_EQ(fingerprint.error().Text(), "проверить подпись невозможно: программа gpgv не найдена в PATH");
  }
  // Without PATH the system directories are searched.
  ScopedEnv env("PATH", std::nullopt);
  // The signature made at the start is still in place, so success here shows that gpgv was found
  // and run.
  auto fingerprint = VerifyDetachedSignature(keyring_, sig_, data_);
  ASSERT_TRUE(fingerprint) << fingerprint.error().Text();
}

// Our standard output and error stay the program's own: gpgv talks a lot on
// its standard error when a signature fails.
TEST_F(GpgvVerifyTest, GpgvSaysNothingOnTheTerminal) {
  stranger_->Sign(data_, sig_);
  const std::string captured = dir_.Sub("terminal");
  // Copies of both streams, needed to put them back after the redirection.
  const int savedOut = ::dup(1), savedErr = ::dup(2);
  const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Asserted before the redirection, while a failure can still be printed and an early return
  // leaves the streams alone.
  ASSERT_GE(file, 0);
  ::dup2(file, 1);
  ::dup2(file, 2);
  // No assertion may stand between here and the restoring dup2 calls: its message would go into
  // the captured file, and a fatal one would leave the streams redirected.
  auto stranger = VerifyDetachedSignature(keyring_, sig_, data_);
  // A second kind of failure: the first has a readable signature by an unknown key, this one has
  // no OpenPGP data at all.
  WriteFile(sig_, "garbage");
  auto garbage = VerifyDetachedSignature(keyring_, sig_, data_);
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  ::close(savedOut);
  ::close(savedErr);
  ::close(file);
  // Both checks must have failed, or the empty capture below would prove nothing about gpgv's
  // complaints.
  EXPECT_FALSE(stranger);
  EXPECT_FALSE(garbage);
  EXPECT_EQ(ReadFile(captured), "");
}

// A stand-in gpgv answers with the status lines of a case and its exit status.
class GpgvStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(keyring_, "keyring");
    WriteFile(sig_, "sig");
    WriteFile(data_, "data");
  }
  std::unique_ptr<kelvo::testing::ScopedPathPrefix> StandIn(const std::string& body) {
    WriteRecordingTool(tools_.Path(), "gpgv", body);
    return std::make_unique<kelvo::testing::ScopedPathPrefix>(tools_.Path());
  }

  TempDir dir_, tools_;
  const std::string keyring_ = dir_.Sub("ring.gpg");
  const std::string sig_ = dir_.Sub("t.sig");
  const std::string data_ = dir_.Sub("t");
};

// Its last 16 digits, 7F9D6F49D8D9E204, are the key id that the GOODSIG line names.
constexpr char kFpr[] = "5CDC0EBBD37082A948DD7C097F9D6F49D8D9E204";
const std::string kGood = std::string("[GNUPG:] GOODSIG 7F9D6F49D8D9E204 Test <t@example.test>\n");
// Split at spaces, f[3] is the time 1797393051 and f[10] the primary key's fingerprint, the two
// positions that ReadLine depends on.
const std::string kValid =
    std::string("[GNUPG:] VALIDSIG ") + kFpr + " 2026-12-16 1797393051 0 4 0 22 8 00 " + kFpr + "\n";

const std::string kNew = "[GNUPG:] NEWSIG\n";
// f[6] is 9, so ReadLine records a missing key instead of an ERRSIG code.
const std::string kUnknownKey = "[GNUPG:] ERRSIG 6E67CF6EB3338071 22 8 00 1797393055 9 " + std::string(kFpr) + "\n";

// Each signature is judged in its own block; gpgv's exit status decides nothing.
TEST_F(GpgvStatusTest, EachSignatureIsJudgedInItsOwnBlock) {
  const std::string unverified = "подпись " + sig_ + " не удалось проверить: ";
  const std::string missingKey =
      "подпись " + sig_ + " сделана ключом 6E67CF6EB3338071, которого нет в связке ключей " + keyring_;
  struct Case {
    std::string StatusLines;
    int ExitStatus;
    // Compared as a whole, so a change in wording breaks the row.
    std::string Error;  // empty: the file passes
    // Rows without a second block leave it at zero.
    size_t Skipped = 0;
  } cases[] = {
      {kNew + kGood + kValid, 0, ""},
      {kValid + kGood, 0, ""},
      {kGood + kValid, 1, ""},  // the status lines decide, not the exit status
      // A key change: one signature by a key the board knows, one by the next.
      {kNew + kUnknownKey + kNew + kGood + kValid, 2, "", 1},
      {kNew + kGood + kValid + kNew + "[GNUPG:] EXPKEYSIG 7F9D6F49D8D9E204 Old\n" + kValid, 0, "", 1},
      {kValid, 0, unverified + "нет GOODSIG и VALIDSIG"},
      {kGood, 0, unverified + "нет GOODSIG и VALIDSIG"},
      {"", 0, unverified + "gpgv не сообщил ни одной подписи"},
      {"GOODSIG x\nVALIDSIG ABC\n", 0, unverified + "gpgv не сообщил ни одной подписи"},  // not status lines
      {kNew + kGood + kValid + kNew + "[GNUPG:] BADSIG 7F9D6F49D8D9E204 Test\n", 1,
       "подпись " + sig_ + " не соответствует файлу " + data_},
      {kGood + kValid + kUnknownKey, 2, missingKey},  // one block: the ERRSIG spoils it
      {kNew + kUnknownKey, 2, missingKey},
      {"[GNUPG:] NO_PUBKEY 6E67CF6EB3338071\n", 2, missingKey},
      {"[GNUPG:] ERRSIG 6E67CF6EB3338071 99 8 00 1797393055 4\n", 2, unverified + "ERRSIG с кодом 4"},
      {"[GNUPG:] EXPKEYSIG 7F9D6F49D8D9E204 Test\n" + kValid, 0,
       "подпись " + sig_ + " сделана ключом, срок действия которого истёк"},
      {"[GNUPG:] EXPSIG 7F9D6F49D8D9E204 Test\n" + kValid, 0, "срок действия подписи " + sig_ + " истёк"},
      {"[GNUPG:] REVKEYSIG 7F9D6F49D8D9E204 Test\n" + kValid, 0, "подпись " + sig_ + " сделана отозванным ключом"},
      {kGood + "[GNUPG:] VALIDSIG " + kFpr + " 2026-12-16 20261216T000000 0 4 0 22 8 00 " + kFpr + "\n", 0,
       unverified + "время подписи не читается"},
      {"[GNUPG:] NODATA 1\n", 2, "файл подписи " + sig_ + " не является подписью OpenPGP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.StatusLines);
    // The status text goes through a file, so it needs no quoting inside the script.
    WriteFile(dir_.Sub("status"), c.StatusLines);
    auto path = StandIn(fmt::format("cat '{}' >&3\nexit {}", dir_.Sub("status"), c.ExitStatus));
    auto check = VerifyDetachedSignature(keyring_, sig_, data_);
    if (c.Error.empty()) {
      ASSERT_TRUE(check) << check.error().Text();
      // One even where a row has two blocks: the other one belongs in Skipped.
      ASSERT_EQ(check->Good.size(), 1u);
      EXPECT_EQ(check->Good[0].Fingerprint, kFpr);
      EXPECT_EQ(check->Good[0].PrimaryFingerprint, kFpr);
      // The third argument of kValid, read as seconds since the epoch.
      EXPECT_EQ(check->Good[0].Created.time_since_epoch(), std::chrono::seconds(1797393051));
      EXPECT_EQ(check->Skipped.size(), c.Skipped);
    } else {
      ASSERT_FALSE(check) << check->Good.size();
      EXPECT_EQ(check.error().Text(), c.Error);
    }
  }
}

TEST_F(GpgvStatusTest, SkippedSignaturesNameTheirKeyAndReason) {
  // Calls the judge directly, so no process is started and the paths serve only for messages.
  auto check = JudgeGpgvStatus(kNew + kUnknownKey + kNew + kGood + kValid, keyring_, sig_, data_);
  ASSERT_TRUE(check) << check.error().Text();
  ASSERT_EQ(check->Skipped.size(), 1u);
  // Taken from the first argument of ERRSIG, the first line in that block to name a key.
  EXPECT_EQ(check->Skipped[0].Key, "6E67CF6EB3338071");
  EXPECT_EQ(check->Skipped[0].Reason, "ключа нет в связке ключей");
}

// Each signature keeps the notations of its own block, values joined and
// unescaped; a data line before any name belongs to nothing.
TEST_F(GpgvStatusTest, NotationsStayWithTheirSignature) {
  // The stray data line comes before any name and is dropped, and NOTATION_FLAGS is ignored. In
  // the first value %76 becomes 'v', while the closing %2 lacks a digit and stays. In the second,
  // %20 and %25 become a space and a percent sign.
  const std::string notated = kNew + kGood + "[GNUPG:] NOTATION_DATA stray\n" +
                              "[GNUPG:] NOTATION_NAME signed-file@kelvo-os.example\n[GNUPG:] NOTATION_FLAGS 0 1\n" +
                              "[GNUPG:] NOTATION_DATA kelvo-os-%76ersion\n[GNUPG:] NOTATION_DATA -table%2\n" +
                              "[GNUPG:] NOTATION_NAME x@y\n[GNUPG:] NOTATION_DATA a%20b%25\n" + kValid;
  // The second block has no notations, so anything carried over from the first would show in the
  // last check.
  auto check = JudgeGpgvStatus(notated + kNew + kGood + kValid, keyring_, sig_, data_);
  ASSERT_TRUE(check) << check.error().Text();
  ASSERT_EQ(check->Good.size(), 2u);
  ASSERT_EQ(check->Good[0].Notations.size(), 2u);
  EXPECT_EQ(check->Good[0].Notations[0].Name, "signed-file@kelvo-os.example");
  // Two data lines joined with nothing in between, each unescaped on its own.
  EXPECT_EQ(check->Good[0].Notations[0].Value, "kelvo-os-version-table%2");
  EXPECT_EQ(check->Good[0].Notations[1].Name, "x@y");
  EXPECT_EQ(check->Good[0].Notations[1].Value, "a b%");
  EXPECT_TRUE(check->Good[1].Notations.empty());
}

// A gpgv that does not end in time is killed, and that is a failure.
TEST_F(GpgvStatusTest, AGpgvPastItsTimeIsKilled) {
  // A full passing status is written before the sleep, so the test fails if the lines are judged
  // despite the timeout. With exec the sleep takes over the shell's process, and killing that
  // process ends it.
  auto path = StandIn(fmt::format("printf '%s' '{}' >&3\nexec sleep 30", kNew + kGood + kValid));
  auto check = VerifyDetachedSignature(keyring_, sig_, data_, std::chrono::milliseconds(300));
  ASSERT_FALSE(check) << check->Good.size();
  // RunGpgv supplies the beginning of the message; the end checked below comes from the child
  // runner, which shows 300 ms as 0.3 s.
  EXPECT_THAT(check.error().Text(), ::testing::StartsWith("подпись " + sig_ + " не удалось проверить: gpgv: "));
  EXPECT_THAT(check.error().Text(), ::testing::EndsWith("time limit of 0.3 s exceeded"));
}

TEST_F(GpgvStatusTest, GpgvStartsCleanWithAbsolutePaths) {
  // A descriptor of ours without close-on-exec, an ignored and a blocked signal.
  const int leaked = ::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 57);
  // F_DUPFD gives the lowest free number from 57 up and leaves close-on-exec unset, so the
  // descriptor would survive into the child if nothing closed it.
  ASSERT_GE(leaked, 57);
  struct sigaction ignore {
  }, oldAction{};
  // An ignored signal stays ignored across exec, unlike one with a handler, so the child must have
  // it reset.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &oldAction), 0);
  sigset_t usr1, oldMask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  // The signal mask is inherited across exec too. The old one is kept to be put back below.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &oldMask), 0);

  const std::string seen = dir_.Sub("seen");
  // The stand-in looks at its shell's descriptors from command substitutions,
  // which leave the shell's own standard streams as they are.
  auto path =
      StandIn(fmt::format("fds=$(ls /proc/$$/fd | sort -n | tr '\\n' ' ')\n"
                          "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); c=$(readlink /proc/$$/fd/2)\n"
                          "sig=$(grep -E '^Sig(Blk|Ign)' /proc/$$/status)\n"
                          "printf '%s\\n' \"$fds\" \"$a\" \"$b\" \"$c\" \"$sig\" > '{0}'\n"
                          "printf '%s' '{1}' >&3",
                          seen, kGood + kValid));
  // Held open as the way back: fchdir returns to it without needing the directory's name.
  const int cwd = ::open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::chdir(dir_.Path().c_str()), 0);
  // Bare names that resolve only from the directory entered above; the recorded arguments must
  // show them made absolute.
  auto fingerprint = VerifyDetachedSignature("ring.gpg", "t.sig", "t");
  // Comes before the result is looked at, as later tests share this working directory.
  ASSERT_EQ(::fchdir(cwd), 0);
  ::close(cwd);
  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGPIPE, &oldAction, nullptr);
  ::close(leaked);

  ASSERT_TRUE(fingerprint) << fingerprint.error().Text();
  EXPECT_EQ(fingerprint->Good.at(0).Fingerprint, kFpr);
  EXPECT_THAT(RecordedCalls(tools_.Path(), "gpgv"),
              ElementsAre(ElementsAre("--keyring", keyring_, "--status-fd", "3", "--", sig_, data_)));
  // The shell's own descriptor for the script may come and go; 57 must not.
  const std::string report = ReadFile(seen);
  // The numbers are sorted and joined by spaces, so this prefix means that the three standard
  // streams and the status descriptor are all open.
  EXPECT_THAT(report, ::testing::StartsWith("0 1 2 3 "));
  EXPECT_THAT(report, ::testing::Not(::testing::HasSubstr(" 57 ")));
  // The three links are standard input, output and error in turn. The zero mask after them shows
  // that SIGUSR1 is no longer blocked.
  EXPECT_THAT(report, ::testing::HasSubstr("\n/dev/null\n/dev/null\n/dev/null\nSigBlk:\t0000000000000000\n"));
  unsigned long long ignored = ~0ull;
  const size_t at = report.find("SigIgn:\t");
  ASSERT_NE(at, std::string::npos) << report;
  // The label with its tab is 8 characters long; the mask after it is hexadecimal without a
  // prefix, hence base 16.
  ignored = std::stoull(report.substr(at + 8), nullptr, 16);
  // Signal n is bit n - 1, so the constant covers signals 1 to 31; SIGPIPE, number 13, would show
  // as 0x1000.
  EXPECT_EQ(ignored & 0x7fffffffull, 0u) << report;
}

}  // namespace
}  // namespace kelvo::platform
