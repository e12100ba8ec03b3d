/*
 * Checks, against local test servers, how a version table is fetched, which answers are refused
 * and what the errors say. The first fixture lists without a keyring; the one derived from it
 * signs tables with generated keys, publishes each beside its .sig and gives the storage a
 * keyring, a clock and a build time. Signed() makes a new storage at each call, but the calls of
 * one test share a state file of signature times, so what one listing remembers can decide the
 * next. Tests register their answers, start the server, then list, and reset the state file where
 * a case depends on it.
 */
#include "storage/remote_storage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "entity/installers.h"
#include "platform/trust/sha256.h"
#include "platform/utc_time.h"
#include "storage/table_signatures.h"
#include "support/download_fixture.h"
#include "support/gpg_key.h"
#include "support/temp_dir.h"
#include "support/tls_server.h"

namespace kelvo::storage {
namespace {

// The smallest table that gives one version with one deb. It must stay above kSignedTable, which
// is built from it: constants at namespace scope in one file are initialised in the order they are
// defined.
const std::string kTable = "[v1.4.0_d15.03.24]\nTest = no\nDate = 15.03.24\nVersion = 1.4.0\nDebs = a.deb\n";
// A signed table says until when it holds.
const std::string kSignedTable = "Valid-Until = 2099-12-31T23:59:59Z\n" + kTable;

// DownloadFixture supplies the servers, the HTTP client and the logger. Tests on this class leave
// the keyring unset, so their tables need no signature and no Valid-Until.
class RemoteStorageTest : public kelvo::testing::DownloadFixture {
 protected:
  platform::Result<std::vector<entity::VersionSection>> List(const std::string& base, bool devMode = false) {
    config::Config cfg;
    cfg.KelvoOsUpdateUrl = base;
    cfg.DevMode = devMode;
    // The storage is a temporary that is gone after this statement; the list is returned by value,
    // so callers may keep it.
    return NewRemoteStorage(cfg, logger_, *client_)->GetVersionList();
  }
};

TEST_F(RemoteStorageTest, ReadsTheTableUnderTheBaseUrl) {
  auto server = NewServer();
  server->Answer("/os/kelvo-os-version-table", 200, kTable);
  server->Start();
  // One registered answer has to serve both spellings of the base, so joining must add a slash to
  // "/os" and must not double the one in "/os/".
  for (std::string base : {server->Url("/os/"), server->Url("/os")}) {
    SCOPED_TRACE(base);
    auto list = List(base);
    ASSERT_TRUE(list) << list.error().Text();
    ASSERT_EQ(list->size(), 1u);
    // The cast gives null when the first deb is held as another type; the assertion below stops
    // the test before the pointer is used.
    auto* deb = dynamic_cast<const entity::ItemRecord*>((*list)[0].DebList.at(0).get());
    ASSERT_NE(deb, nullptr);
    EXPECT_EQ(deb->Kind().Kind, entity::InstallerKindId::kDeb);
    // The folder of a version is the base, one slash and the section name without its brackets,
    // the same for both spellings of the base.
    EXPECT_EQ(deb->VersionDirUrl, server->Url("/os/v1.4.0_d15.03.24"));
  }
}

TEST_F(RemoteStorageTest, AnswersOtherThan200RefuseTheTable) {
  auto server = NewServer();
  // The 404 and the 206 carry a table that would parse, so only the status can be the reason for
  // refusal. An empty 204 must fail too, although an empty body under 200 is a valid empty list.
  server->Answer("/a/kelvo-os-version-table", 404, kTable);
  server->Answer("/b/kelvo-os-version-table", 204, "");
  server->Answer("/c/kelvo-os-version-table", 206, kTable);
  server->Start();
  for (std::string dir : {"/a/", "/b/", "/c/"}) {
    SCOPED_TRACE(dir);
    auto list = List(server->Url(dir));
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), VersionListFileStatusCodeNotOk);
  }
}

TEST_F(RemoteStorageTest, FollowsHttpsRedirectsOnly) {
  kelvo::testing::TestServer plain;
  // The server without TLS would answer with a good table. If the redirect to it were followed,
  // the list would succeed, so the failure below can only come from refusing to go there.
  plain.Answer("/kelvo-os-version-table", 200, kTable);
  plain.Start();
  auto server = NewServer();
  // The target URL is taken before Start(), so the server's address has to be settled by then.
  server->Redirect("/moved/kelvo-os-version-table", server->Url("/os/kelvo-os-version-table"));
  server->Redirect("/plain/kelvo-os-version-table", plain.Url("/kelvo-os-version-table"));
  server->Answer("/os/kelvo-os-version-table", 200, kTable);
  server->Start();

  auto moved = List(server->Url("/moved/"));
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(moved->size(), 1u);

  auto plainList = List(server->Url("/plain/"));
  ASSERT_FALSE(plainList);
  // Only the telling words are looked for, because the rest of the text is not fixed by this test;
  // the full text is printed when they are missing.
  EXPECT_NE(plainList.error().Text().find("only HTTPS"), std::string::npos) << plainList.error().Text();
}

TEST_F(RemoteStorageTest, EmptyBodyIsAnEmptyListAndFaultsComeBackUnchanged) {
  auto server = NewServer();
  // Chunked, so no length announces that the body is empty; the storage learns it only when the
  // body ends.
  server->Answer("/empty/kelvo-os-version-table", 200, "", /*chunked=*/true);
  // The section header has no closing bracket. The parser's own message must reach the caller with
  // nothing added, which the exact comparison below checks.
  server->Answer("/bad/kelvo-os-version-table", 200, "[v1\n");
  server->CutBody("/cut/kelvo-os-version-table", kTable, 10);
  server->Start();

  // Without a keyring a table with no sections is a success with no versions. A signed table with
  // no sections is refused, as a later test shows.
  auto empty = List(server->Url("/empty/"));
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_TRUE(empty->empty());

  auto bad = List(server->Url("/bad/"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "unclosed section: [v1\n");

  // The start of a table must not be taken for a whole one: a body that breaks off is an error of
  // the transfer, not a shorter list.
  auto cut = List(server->Url("/cut/"));
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().Text().find("transfer closed"), std::string::npos) << cut.error().Text();

  // Held until the listing is over, since the URL asked for belongs to this object.
  kelvo::testing::ClosedPort closed;
  auto down = List(closed.Url("/os/"));
  ASSERT_FALSE(down);
  EXPECT_NE(down.error().Text().find("Couldn't connect"), std::string::npos) << down.error().Text();
}

TEST_F(RemoteStorageTest, ATableBeyondTheLimitIsRefusedWhetherItsLengthIsDeclaredOrNot) {
  // A comment fills the table up to the size; the one section stays valid.
  auto tableOf = [](std::size_t size) { return kTable + "#" + std::string(size - kTable.size() - 2, 'c') + "\n"; };
  // tableOf() subtracts 2 for the "#" and the final newline: a 100-byte kTable and a size of 150
  // give 100 + 1 + 48 + 1 = 150. The size must be at least kTable.size() + 2, or the unsigned
  // subtraction wraps round to a huge count.
  const std::size_t limit = static_cast<std::size_t>(kMaxVersionListSize);
  auto server = NewServer();
  // The limit is inclusive: a table of exactly kMaxVersionListSize bytes is read, and one byte
  // more is refused.
  server->Answer("/fits/kelvo-os-version-table", 200, tableOf(limit));
  server->Answer("/declared/kelvo-os-version-table", 200, tableOf(limit + 1));
  // With no declared length the excess shows only while the body is being received, yet the caller
  // must get the same error as for the declared one.
  server->Answer("/chunked/kelvo-os-version-table", 200, tableOf(limit + 1), /*chunked=*/true);
  server->Start();

  auto fits = List(server->Url("/fits/"));
  ASSERT_TRUE(fits) << fits.error().Text();
  EXPECT_EQ(fits->size(), 1u);
  for (std::string dir : {"/declared/", "/chunked/"}) {
    SCOPED_TRACE(dir);
    auto list = List(server->Url(dir));
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), VersionListFileTooLarge);
  }
}

// A release signed with a throwaway key: its keyring, signatures made of
// any bytes, the board's record of signature times in a temporary folder and
// a clock of the test's choosing.
class SignedRemoteStorageTest : public RemoteStorageTest {
 protected:
  using Seconds = std::chrono::sys_seconds;

  static void SetUpTestSuite() {
    // This static method hides the one of the base class, so the base's suite setup has to be
    // called by name. The keys are made once and shared by the tests of the suite.
    RemoteStorageTest::SetUpTestSuite();
    key_ = new kelvo::testing::GpgKey;
    next_ = new kelvo::testing::GpgKey("Next key <next@example.test>");
  }
  static void TearDownTestSuite() {
    // The suite owns both keys. The pointers are cleared after the deletion so that none is left
    // dangling, and the base is torn down last, in reverse order of the setup.
    delete key_;
    delete next_;
    key_ = next_ = nullptr;
    RemoteStorageTest::TearDownTestSuite();
  }

  // `at` (GpgTime; empty: now) gives signatures of two keys one time, which
  // "now" would not when a second passes between them.
  std::string Signature(const std::string& bytes, const kelvo::testing::GpgKey& key = *key_,
                        const std::string& signedFile = kelvo::testing::kTableSignedFile, const std::string& at = "") {
    // The same two files are overwritten at each call, so the signature is returned as bytes.
    // Callers join several results with + to make a file of several signatures. The default key is
    // looked up at the time of each call, after the suite setup has made it.
    kelvo::testing::WriteFile(files_.Sub("data"), bytes);
    key.Sign(files_.Sub("data"), files_.Sub("data.sig"), false, at, signedFile);
    return kelvo::testing::ReadFile(files_.Sub("data.sig"));
  }

  // The server's answers for a table and its signature under `dir`.
  void Publish(kelvo::testing::TestServer& server, const std::string& dir, const std::string& table,
               const std::string& signature) {
    // The signature is expected at the table's own URL with ".sig" added. `dir` must end in a
    // slash, because the file name is appended as it is.
    server.Answer(dir + "kelvo-os-version-table", 200, table);
    server.Answer(dir + "kelvo-os-version-table.sig", 200, signature);
  }

  // Builds a storage that demands signatures. The default build time is the start of 1970, so a
  // clock of today is not behind it. Without `now` the storage gets an empty clock function. Calls
  // in one test share the files in files_, so a later storage reads the times an earlier one
  // saved.
  std::unique_ptr<RemoteStorage> Signed(const std::string& base, std::optional<Seconds> now = std::nullopt,
                                        Seconds buildTime = Seconds{},
                                        SignatureTimes times = SignatureTimes::kRemember) {
    // The file is written anew at each call, so the bytes of next_ appended by an earlier call do
    // not pile up.
    key_->ExportKeyring(files_.Sub("keyring.gpg"));
    if (bothKeys_) {
      // Binary keyrings are packet sequences: two of them make one.
      next_->ExportKeyring(files_.Sub("next.gpg"));
      kelvo::testing::WriteFile(files_.Sub("keyring.gpg"), kelvo::testing::ReadFile(files_.Sub("keyring.gpg")) +
                                                               kelvo::testing::ReadFile(files_.Sub("next.gpg")));
    }
    config::Config cfg;
    cfg.KelvoOsUpdateUrl = base;
    cfg.ReleaseKeyring = files_.Sub("keyring.gpg");
    cfg.TableSignaturesPath = StatePath();
    cfg.BuildTime = buildTime;
    RemoteStorage::Clock clock;
    // The moment is copied into the function, so the clock stands still for the whole life of the
    // storage.
    if (now) clock = [t = *now] { return std::chrono::system_clock::time_point(t); };
    return std::make_unique<RemoteStorage>(cfg, logger_, *client_, clock, times);
  }

  // The file lies in a subfolder that nothing creates in advance, so a first listing also shows
  // that the storage makes the folder itself.
  std::string StatePath() const { return files_.Sub("state/table-signatures"); }
  void Remember(Seconds t) {
    ::mkdir(files_.Sub("state").c_str(), 0755);
    // The format is one line for a key: its fingerprint, a space and the seconds since 1970. The
    // whole file is replaced, so a time stored for next_ is lost. The result of mkdir is not
    // checked because the folder may already be there.
    kelvo::testing::WriteFile(StatePath(), fmt::format("{} {}\n", key_->Fingerprint(), t.time_since_epoch().count()));
  }
  // The signature time gpgv reports for `signature`, from a first listing.
  Seconds SignedAt(const std::string& base) {
    // A real listing stores the time and it is read back from the state file. The file is then
    // deleted and the log cleared, so the caller starts as if nothing had been seen. The server
    // must already be running.
    auto list = Signed(base)->GetVersionList();
    EXPECT_TRUE(list) << list.error().Text();
    auto times = LoadTableSignatures(StatePath());
    EXPECT_TRUE(times && times->contains(key_->Fingerprint()));
    ::unlink(StatePath().c_str());
    output_->Lines.clear();
    return times->at(key_->Fingerprint());
  }

  // Read at each call of Signed(), so it has to be set before the first listing, including the one
  // inside SignedAt(). While it is false, a signature by next_ comes from an unknown key.
  bool bothKeys_ = false;  // the keyring holds next_ too
  // Static because the suite hooks that create and delete the keys are static; the pointers are
  // null outside the run of this suite.
  inline static kelvo::testing::GpgKey* key_ = nullptr;
  inline static kelvo::testing::GpgKey* next_ = nullptr;
  kelvo::testing::TempDir files_;
};

TEST_F(SignedRemoteStorageTest, TheTableIsReadOnlyWhenItsSignatureVerifies) {
  auto server = NewServer();
  Publish(*server, "/good/", kSignedTable, Signature(kSignedTable));
  // The signature is genuine but covers the table without the added comment line. The change would
  // not alter what the table means, and it still has to be refused.
  Publish(*server, "/changed/", kSignedTable + "# changed\n", Signature(kSignedTable));
  server->Answer("/unsigned/kelvo-os-version-table", 200, kSignedTable);
  // The signature of /unsigned/ has no answer of its own and falls through to this pattern, which
  // gives the 404 named in the expected error.
  server->Answer("/.*", 404, "");
  server->Start();

  auto good = Signed(server->Url("/good/"))->GetVersionList();
  ASSERT_TRUE(good) << good.error().Text();
  EXPECT_EQ(good->size(), 1u);
  // One good signature gives exactly one log line. Its time varies from run to run, so the masked
  // form is compared.
  ASSERT_EQ(MaskedLines().size(), 1u);
  EXPECT_EQ(MaskedLines()[0], "{\"level\":\"info\",\"signed_file\":\"" + server->Url("/good/kelvo-os-version-table") +
                                  "\",\"fingerprint\":\"" + key_->Fingerprint() +
                                  "\",\"time\":\"<time>\",\"message\":\"Подпись проверена\"}\n");

  const std::string changedUrl = server->Url("/changed/kelvo-os-version-table");
  auto changed = Signed(server->Url("/changed/"))->GetVersionList();
  ASSERT_FALSE(changed);
  EXPECT_THAT(changed.error().Text(),
              ::testing::StartsWith("подпись списка версий " + changedUrl + " не прошла проверку: подпись "));
  EXPECT_THAT(changed.error().Text(), ::testing::HasSubstr("не соответствует файлу"));

  const std::string unsignedUrl = server->Url("/unsigned/kelvo-os-version-table");
  auto missing = Signed(server->Url("/unsigned/"))->GetVersionList();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "подпись списка версий " + unsignedUrl + " не прошла проверку: файл " +
                                        unsignedUrl + ".sig недоступен: статус-код 404 отличный от 200");
  // The log was not cleared between the three listings, so the count also shows that neither
  // refusal logged a signature as good.
  EXPECT_EQ(MaskedLines().size(), 1u) << "only the good signature is logged";
}

// During a key change the table carries the current key's signature and
// the next key's, which boards of the current keyring do not know.
TEST_F(SignedRemoteStorageTest, ASignatureByAnUnknownKeyBesideAGoodOneIsLoggedAndIgnored) {
  auto server = NewServer();
  // The unknown key's signature comes first, so reading must go on past it to the good one. The
  // log reverses this order: the counted signature is in the first line, the ignored one in the
  // second.
  Publish(*server, "/os/", kSignedTable, Signature(kSignedTable, *next_) + Signature(kSignedTable));
  server->Start();

  auto list = Signed(server->Url("/os/"))->GetVersionList();
  ASSERT_TRUE(list) << list.error().Text();
  const auto lines = MaskedLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::HasSubstr("\"fingerprint\":\"" + key_->Fingerprint() + "\""));
  EXPECT_EQ(lines[1], "{\"level\":\"info\",\"signed_file\":\"" + server->Url("/os/kelvo-os-version-table") +
                          "\",\"key\":\"" + next_->KeyId() +
                          "\",\"reason\":\"ключа нет в связке ключей\",\"time\":\"<time>\",\"message\":\"Подпись не "
                          "учтена\"}\n");
}

// Only a signature made for the table counts for the table: a list of sums
// the same key signed is no table, even when its bytes read as one.
TEST_F(SignedRemoteStorageTest, OnlyASignatureMadeForTheTableAndATableWithItsEndAndVersionsPass) {
  auto server = NewServer();
  // An empty file name makes a signature without the mark that says which file it was made for.
  // The key and the bytes are right, and it is still refused.
  Publish(*server, "/plain/", kSignedTable, Signature(kSignedTable, *key_, ""));
  Publish(*server, "/sums/", kSignedTable, Signature(kSignedTable, *key_, "SHA256SUMS"));
  // Neither signature is enough: the first is by a known key but for another file, the second is
  // for the table but by a key the keyring does not hold. The error reports the first.
  Publish(*server, "/mixed/", kSignedTable,
          Signature(kSignedTable, *key_, "SHA256SUMS") + Signature(kSignedTable, *next_));
  Publish(*server, "/noend/", kTable, Signature(kTable));
  const std::string empty = "Valid-Until = 2099-12-31T23:59:59Z\n";
  Publish(*server, "/empty/", empty, Signature(empty));
  // This table has neither a section nor a Valid-Until, and the error names the missing section.
  // That check therefore comes before the one for Valid-Until, which /noend/ reaches because it
  // does have a section.
  Publish(*server, "/nothing/", "", Signature(""));
  Publish(*server, "/cosigned/", kSignedTable, Signature(kSignedTable, *key_, "SHA256SUMS") + Signature(kSignedTable));
  server->Start();
  const std::string notFor =
      " сделана не для файла kelvo-os-version-table: в ней нет отметки "
      "signed-file@kelvo-os.example=kelvo-os-version-table";
  auto tableUrl = [&](const std::string& dir) { return server->Url(dir + "kelvo-os-version-table"); };
  auto signatureRefused = [&](const std::string& dir) {
    return "подпись списка версий " + tableUrl(dir) + " не прошла проверку: подпись " + tableUrl(dir) + ".sig" + notFor;
  };
  const struct {
    std::string Dir, Error;
  } cases[] = {
      {"/plain/", signatureRefused("/plain/")},
      {"/sums/", signatureRefused("/sums/")},
      {"/mixed/", signatureRefused("/mixed/")},
      {"/noend/", "список версий " + tableUrl("/noend/") +
                      " не принят: в нём нет ключа Valid-Until: подписанный список должен называть срок своего "
                      "действия"},
      {"/empty/", "список версий " + tableUrl("/empty/") + " не принят: в нём нет ни одного раздела версии"},
      {"/nothing/", "список версий " + tableUrl("/nothing/") + " не принят: в нём нет ни одного раздела версии"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Dir);
    ::unlink(StatePath().c_str());
    output_->Lines.clear();
    auto list = Signed(server->Url(c.Dir))->GetVersionList();
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().Text(), c.Error);
    // The state file was deleted before the case, so its presence would mean this listing wrote
    // it. For /noend/, /empty/ and /nothing/ the signature itself is good, so its time may be
    // stored only after the content has been accepted too.
    EXPECT_NE(::access(StatePath().c_str(), F_OK), 0) << "a refused table is not remembered";
  }
  // Beside one made for the table, a good signature made for something else
  // is logged as not counted.
  output_->Lines.clear();
  auto cosigned = Signed(server->Url("/cosigned/"))->GetVersionList();
  ASSERT_TRUE(cosigned) << cosigned.error().Text();
  EXPECT_THAT(
      output_->Lines,
      ::testing::Contains(::testing::HasSubstr("\"reason\":\"подпись сделана не для файла kelvo-os-version-table\"")));
}

// Only a few signature packets ever reach gpgv.
TEST_F(SignedRemoteStorageTest, SignatureFilesThatAreMoreThanAFewSignaturesAreRefused) {
  // One signature over the right table serves all the cases, so a refusal is due to the shape of
  // the signature file and not to a bad signature.
  const std::string sig = Signature(kSignedTable);
  // One packet of "compressed" data (algorithm 0: stored) holding copies of a
  // genuine signature, each of which gpgv would check.
  std::string copies;
  for (int i = 0; i < 50; ++i) copies += sig;
  const std::string body = std::string(1, '\0') + copies;
  std::string compressed = "\xC8\xFF";
  // Appends the length of the body as four bytes, the most significant first: 300 bytes would be
  // written as 00 00 01 2C. The length counts the algorithm byte as well as the copies.
  for (int shift = 24; shift >= 0; shift -= 8) compressed += static_cast<char>((body.size() >> shift) & 0xFF);
  compressed += body;

  auto server = NewServer();
  // One byte over 16 KiB. The filler is no signature, but the error speaks of the size, so the
  // size is judged before the content.
  Publish(*server, "/big/", kSignedTable, std::string(16 * 1024 + 1, '\x88'));
  Publish(*server, "/compressed/", kSignedTable, compressed);
  // One signature over the limit of four. Each of them is good, so the number alone causes the
  // refusal.
  Publish(*server, "/five/", kSignedTable, sig + sig + sig + sig + sig);
  server->Start();
  const struct {
    std::string Dir, Cause;
  } cases[] = {
      {"/big/", "файл " + server->Url("/big/kelvo-os-version-table.sig") + " больше 16 КиБ"},
      {"/compressed/", "файл подписи " + server->Url("/compressed/kelvo-os-version-table.sig") +
                           " не принят: пакет «сжатые данные» там, где допустимы только подписи"},
      {"/five/", "файл подписи " + server->Url("/five/kelvo-os-version-table.sig") + " не принят: больше 4 подписей"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Dir);
    auto list = Signed(server->Url(c.Dir))->GetVersionList();
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().Text(), "подпись списка версий " + server->Url(c.Dir + "kelvo-os-version-table") +
                                       " не прошла проверку: " + c.Cause);
  }
}

// The newest signature time of each key is remembered; an older table is a
// freeze and is refused, the same one again is fine.
TEST_F(SignedRemoteStorageTest, ATableOlderThanOneAlreadyAcceptedIsRefused) {
  auto server = NewServer();
  Publish(*server, "/os/", kSignedTable, Signature(kSignedTable));
  server->Start();
  const std::string base = server->Url("/os/");
  // gpg chooses the time of signing, so the test takes it from a listing and sets the remembered
  // times of the cases relative to it.
  const Seconds signedAt = SignedAt(base);
  const std::string line = fmt::format("{} {}\n", key_->Fingerprint(), signedAt.time_since_epoch().count());
  const std::string tableUrl = server->Url("/os/kelvo-os-version-table");
  using std::chrono::days;

  struct Case {
    std::string Name;
    std::optional<Seconds> Remembered;  // nullopt: no state file
    std::string StateText;              // when not empty: the state file's bytes
    std::string Error;                  // empty: accepted
    // Compared only for accepted cases; for a refused one the file must equal its bytes from
    // before the listing.
    std::string StateAfter;
  } cases[] = {
      {"first table", std::nullopt, "", "", line},
      {"same table again", signedAt, "", "", line},
      {"newer table", signedAt - days(3), "", "", line},
      {"older table", signedAt + days(1), "",
       "список версий " + tableUrl + " не принят: он подписан ключом " + key_->Fingerprint() + " в " +
           platform::FormatUtcTime(signedAt) + ", а это устройство уже приняло список, подписанный этим ключом в " +
           platform::FormatUtcTime(signedAt + days(1)) + ": сервер отдаёт устаревший список",
       ""},
      {"damaged state", std::nullopt, "garbage\n", "", line},
  };
  // The file has to go before its folder, since rmdir removes only an empty one. In the case
  // "first table" the storage then has to create both, and their modes are checked below.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ::unlink(StatePath().c_str());
    ::rmdir(files_.Sub("state").c_str());
    if (c.Remembered) Remember(*c.Remembered);
    if (!c.StateText.empty()) {
      ::mkdir(files_.Sub("state").c_str(), 0755);
      kelvo::testing::WriteFile(StatePath(), c.StateText);
    }
    // Read only for the refused case, where Remember() has just written the file.
    const std::string before = c.Error.empty() ? "" : kelvo::testing::ReadFile(StatePath());
    auto list = Signed(base)->GetVersionList();
    if (!c.Error.empty()) {
      ASSERT_FALSE(list);
      EXPECT_EQ(list.error().Text(), c.Error);
      EXPECT_EQ(kelvo::testing::ReadFile(StatePath()), before) << "a refused table changes nothing";
      continue;
    }
    ASSERT_TRUE(list) << list.error().Text();
    EXPECT_EQ(kelvo::testing::ReadFile(StatePath()), c.StateAfter);
    struct stat st {};
    ASSERT_EQ(::stat(StatePath().c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions with the special bits, so a
    // stray setuid or sticky bit would fail the test too.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(files_.Sub("state").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
  // The log is not cleared in the loop, so the line left by the damaged state is still there. That
  // case was accepted: unreadable state counts as nothing remembered, and the listing replaces it
  // with a good line.
  EXPECT_THAT(output_->Lines,
              ::testing::Contains(::testing::HasSubstr("Запомненные подписи списка версий не прочитаны")));
}

// The check for a login notice judges a table by the times the updater
// remembered, and never records one: only what the updater was shown counts.
TEST_F(SignedRemoteStorageTest, AReadOnlyStorageChecksRememberedTimesButWritesNone) {
  auto server = NewServer();
  Publish(*server, "/os/", kSignedTable, Signature(kSignedTable));
  server->Start();
  const std::string base = server->Url("/os/");
  const Seconds signedAt = SignedAt(base);
  // Each call makes a new storage, so nothing can carry over between the three listings except the
  // state file.
  auto readOnly = [&] { return Signed(base, std::nullopt, Seconds{}, SignatureTimes::kReadOnly)->GetVersionList(); };

  auto first = readOnly();
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_FALSE(kelvo::testing::Exists(StatePath())) << "a first table is not remembered";

  Remember(signedAt - std::chrono::days(1));
  // The bytes are kept from before the listing; equality afterwards shows that the file was not
  // rewritten even with a newer time at hand.
  const std::string older = kelvo::testing::ReadFile(StatePath());
  auto newer = readOnly();
  ASSERT_TRUE(newer) << newer.error().Text();
  EXPECT_EQ(kelvo::testing::ReadFile(StatePath()), older) << "a newer time is not recorded";

  Remember(signedAt + std::chrono::days(1));
  auto replayed = readOnly();
  ASSERT_FALSE(replayed);
  EXPECT_THAT(replayed.error().Text(), ::testing::HasSubstr(": сервер отдаёт устаревший список"));
  // SignedAt() cleared the log, so this covers the three listings above: none of them may speak of
  // remembering a time, whether as done or as skipped.
  EXPECT_THAT(output_->Lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("запомнен"))));
}

// A key change cannot carry an old table past what the board has seen: not
// with a second key whose time it does not know yet, nor with that key alone.
TEST_F(SignedRemoteStorageTest, AKeyChangeCannotBeReplayed) {
  // Set before SignedAt(), whose listing already needs both keys to be known.
  bothKeys_ = true;
  auto server = NewServer();
  // A little ahead, so that both keys were made before it, and frozen ("!"),
  // so that a slow gpg (under qemu) does not sign a second later.
  const std::string at = kelvo::testing::GpgTime(std::chrono::seconds(30)) + "!";
  const std::string table = kelvo::testing::kTableSignedFile;
  Publish(*server, "/both/", kSignedTable,
          Signature(kSignedTable, *key_, table, at) + Signature(kSignedTable, *next_, table, at));
  Publish(*server, "/next/", kSignedTable, Signature(kSignedTable, *next_, table, at));
  server->Start();
  // Gives the time of key_ alone. The state file, which that listing wrote, is deleted again.
  const Seconds signedAt = SignedAt(server->Url("/both/"));
  const Seconds later = signedAt + std::chrono::days(1);
  auto tableUrl = [&](const std::string& dir) { return server->Url(dir + "kelvo-os-version-table"); };

  // Only key_ gets a time; next_ stays without one. The refusal below leaves the file unchanged,
  // so the listing of /next/ is judged by the same state.
  Remember(later);
  auto both = Signed(server->Url("/both/"))->GetVersionList();
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().Text(), "список версий " + tableUrl("/both/") + " не принят: он подписан ключом " +
                                     key_->Fingerprint() + " в " + platform::FormatUtcTime(signedAt) +
                                     ", а это устройство уже приняло список, подписанный этим ключом в " +
                                     platform::FormatUtcTime(later) + ": сервер отдаёт устаревший список");

  // The one signature is by a key with no remembered time, so a comparison key by key would find
  // nothing against it. It is refused because it is older than the newest time remembered for
  // another key.
  auto next = Signed(server->Url("/next/"))->GetVersionList();
  // Of the signature's time only the first 14 characters are compared: of 2030-06-01T12:00:01Z
  // that is "2030-06-01T12:", down to the hour.
  ASSERT_FALSE(next);
  // That signature was made a moment after the first key's.
  EXPECT_THAT(next.error().Text(), ::testing::StartsWith("список версий " + tableUrl("/next/") +
                                                         " не принят: его самая новая подпись сделана в " +
                                                         platform::FormatUtcTime(signedAt).substr(0, 14)));
  EXPECT_THAT(next.error().Text(),
              ::testing::EndsWith(", а это устройство уже приняло список, подписанный ключом " + key_->Fingerprint() +
                                  " в " + platform::FormatUtcTime(later) + ": сервер отдаёт устаревший список"));

  // Newer than all that was seen, both times are remembered.
  Remember(signedAt - std::chrono::days(1));
  auto fresh = Signed(server->Url("/both/"))->GetVersionList();
  ASSERT_TRUE(fresh) << fresh.error().Text();
  auto times = LoadTableSignatures(StatePath());
  ASSERT_TRUE(times);
  // The file held only key_ before this listing, so the second entry is the time now learnt for
  // next_.
  EXPECT_EQ(times->size(), 2u);
  EXPECT_EQ(times->at(key_->Fingerprint()), signedAt);
  // Signed a moment after the first signature.
  EXPECT_GE(times->at(next_->Fingerprint()), signedAt);
  EXPECT_LE(times->at(next_->Fingerprint()), signedAt + std::chrono::seconds(30));
}

// With a clock that cannot be trusted, a time is remembered only up to an
// hour past the newer of the key's previous time and the build time.
TEST_F(SignedRemoteStorageTest, AnUntrustedClockRemembersATimeOnlyAnHourAhead) {
  auto server = NewServer();
  Publish(*server, "/os/", kSignedTable, Signature(kSignedTable));
  server->Start();
  const Seconds signedAt = SignedAt(server->Url("/os/"));
  using std::chrono::days;
  using std::chrono::hours;
  // Counted from the clock as day 0, the program was built on day 10 and the table signed on day
  // 40. The clock is behind the build time, which is what makes it untrusted.
  const Seconds build = signedAt - days(30), clock = signedAt - days(40);
  // With the same days: nothing remembered, or day 5, gives day 10 plus an hour, because the build
  // is newer. Day 20 gives day 20 plus an hour. Half an hour before the signature, the extra hour
  // would pass the signature's own time, so exactly that time is stored.
  const struct {
    std::optional<Seconds> Previous;
    Seconds Want;
  } cases[] = {
      {std::nullopt, build + hours(1)},
      {build - days(5), build + hours(1)},
      {build + days(10), build + days(10) + hours(1)},
      {signedAt - std::chrono::minutes(30), signedAt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Previous ? platform::FormatUtcTime(*c.Previous) : "none");
    ::unlink(StatePath().c_str());
    if (c.Previous) Remember(*c.Previous);
    auto list = Signed(server->Url("/os/"), clock, build)->GetVersionList();
    // The table is accepted in each case; the bound limits only the time that is stored, not which
    // table may be read.
    ASSERT_TRUE(list) << list.error().Text();
    auto times = LoadTableSignatures(StatePath());
    ASSERT_TRUE(times);
    EXPECT_EQ(times->at(key_->Fingerprint()), c.Want);
  }
}

// A maker's clock far ahead must not lock boards out of every later table.
TEST_F(SignedRemoteStorageTest, ASignatureTimeAheadOfTheClockIsAcceptedButNotRemembered) {
  auto server = NewServer();
  Publish(*server, "/os/", kSignedTable, Signature(kSignedTable));
  server->Start();
  const Seconds signedAt = SignedAt(server->Url("/os/"));

  // The signature is two hours ahead of this clock. The build time is left at 1970, so the clock
  // counts as set and the rule for an untrusted clock does not apply.
  auto list = Signed(server->Url("/os/"), signedAt - std::chrono::hours(2))->GetVersionList();
  ASSERT_TRUE(list) << list.error().Text();
  // SignedAt() deleted its state file, so anything found here would come from this listing.
  EXPECT_EQ(kelvo::testing::ReadFile(StatePath()), "");
  EXPECT_THAT(output_->Lines,
              ::testing::Contains(::testing::HasSubstr("Время подписи не запомнено: оно впереди часов устройства")));

  // Within the hour it is remembered.
  list = Signed(server->Url("/os/"), signedAt - std::chrono::minutes(50))->GetVersionList();
  ASSERT_TRUE(list) << list.error().Text();
  // At 50 minutes ahead the time is stored, and it is the signature's own time, not one cut back
  // to the clock.
  EXPECT_EQ(kelvo::testing::ReadFile(StatePath()),
            fmt::format("{} {}\n", key_->Fingerprint(), signedAt.time_since_epoch().count()));
}

TEST_F(SignedRemoteStorageTest, ValidUntilRefusesAnExpiredTableByAClockThatCanBeTrusted) {
  const std::string expiry = "2030-06-01T12:00:00Z";
  const std::string table = "Valid-Until = " + expiry + "\n" + kTable;
  // A space stands where the T belongs and the final Z is missing. The table is properly signed,
  // so only this value can cause the refusal.
  const std::string malformed = "Valid-Until = 2030-06-01 12:00:00\n" + kTable;
  auto server = NewServer();
  Publish(*server, "/os/", table, Signature(table));
  Publish(*server, "/bad/", malformed, Signature(malformed));
  server->Start();
  const Seconds expiresAt = *platform::ParseUtcTime(expiry);
  const std::string tableUrl = server->Url("/os/kelvo-os-version-table");
  using std::chrono::seconds;

  struct Case {
    std::string Name;
    // A BuildTime of Seconds{} is 1970, so the clocks of the first three cases are later than the
    // build and the expiry is enforced.
    Seconds Now, BuildTime;
    std::string Error;  // empty: accepted
    std::string Logged;
  } cases[] = {
      {"before the expiry", expiresAt - seconds(1), Seconds{}, "", ""},
      {"at the expiry", expiresAt, Seconds{}, "", ""},
      {"past the expiry", expiresAt + seconds(1), Seconds{},
       "список версий " + tableUrl + " не принят: срок его действия истёк " + expiry +
           " (Valid-Until), а часы устройства показывают 2030-06-01T12:00:01Z",
       ""},
      // A clock behind the program's own build time is not set yet.
      {"past, by a clock not set", expiresAt + seconds(1), expiresAt + seconds(2), "",
       "Срок действия списка версий не проверен: часы устройства отстают"},
  };
  // The last valid second is the expiry itself: 12:00:00 is accepted and 12:00:01 refused. In the
  // last case the same 12:00:01 is accepted, because the build time is 12:00:02 and a clock behind
  // it cannot judge the expiry; the skipped check is logged instead.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ::unlink(StatePath().c_str());
    output_->Lines.clear();
    auto list = Signed(server->Url("/os/"), c.Now, c.BuildTime)->GetVersionList();
    if (c.Error.empty()) {
      ASSERT_TRUE(list) << list.error().Text();
    } else {
      ASSERT_FALSE(list);
      EXPECT_EQ(list.error().Text(), c.Error);
    }
    if (!c.Logged.empty()) {
      EXPECT_THAT(output_->Lines, ::testing::Contains(::testing::HasSubstr(c.Logged)));
    }
  }

  auto bad = Signed(server->Url("/bad/"))->GetVersionList();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "список версий " + server->Url("/bad/kelvo-os-version-table") +
                                    " не принят: значение Valid-Until: \"2030-06-01 12:00:00\" не является моментом "
                                    "вида ГГГГ-ММ-ДДTЧЧ:ММ:ССZ");
}

// Every file of a version chains to the table's one signature through the
// SHA-256 of its SHA256SUMS, which the section names.
TEST_F(SignedRemoteStorageTest, AVersionsSumsMustBeTheOnesItsSectionNames) {
  // A list in the format of sha256sum: 64 hex digits, two spaces and the file name. The digits are
  // made up, which does not matter here because a.deb is never downloaded.
  const std::string sums = std::string(64, 'a') + "  a.deb\n";
  // The sum of the list itself, not of a.deb: this is the value the Sums key has to carry.
  const std::string sum = *platform::Sha256Hex(sums);
  std::string upper = sum;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, and plain char may be signed.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The lines land in the version's section because the table ends inside it, with a newline.
  auto tableWith = [](const std::string& line) { return kSignedTable + "Size = 64\n" + line; };

  auto server = NewServer();
  // Each table gets a signature of its own, so the listing succeeds and the faults show only when
  // the sums are asked for. /badsize/ has two Size lines, 64 and then 1e6; the expected error
  // names 1e6, so the later one is the one read.
  for (const auto& [dir, table] :
       std::vector<std::pair<std::string, std::string>>{{"/good/", tableWith("Sums = " + sum + "\n")},
                                                        {"/upper/", tableWith("Sums = " + upper + "\n")},
                                                        {"/other/", tableWith("Sums = " + std::string(64, 'b') + "\n")},
                                                        {"/none/", tableWith("")},
                                                        {"/short/", tableWith("Sums = abc\n")},
                                                        {"/nosize/", kSignedTable + "Sums = " + sum + "\n"},
                                                        {"/badsize/", tableWith("Sums = " + sum + "\nSize = 1e6\n")}}) {
    Publish(*server, dir, table, Signature(table));
    server->Answer(dir + "v1.4.0_d15.03.24/SHA256SUMS", 200, sums);
  }
  server->Start();
  auto sumsUrl = [&](const std::string& dir) { return server->Url(dir + "v1.4.0_d15.03.24/SHA256SUMS"); };
  // "{sums}" stands for the URL of the sums list, which differs by folder and is filled in before
  // the comparison.
  const std::string sumsRefused = "список контрольных сумм {sums} не прошёл проверку: ";
  const struct {
    std::string Dir, Error;
  } cases[] = {
      {"/good/", ""},
      {"/upper/", ""},
      {"/other/", sumsRefused + "его SHA-256 " + sum + ", а ключ Sums раздела [v1.4.0_d15.03.24] называет " +
                      std::string(64, 'b') + ": это список другого выпуска"},
      {"/none/", sumsRefused + "в разделе [v1.4.0_d15.03.24] списка версий нет ключа Sums с его суммой SHA-256"},
      {"/short/",
       sumsRefused +
           "ключ Sums раздела [v1.4.0_d15.03.24] должен состоять из 64 шестнадцатеричных цифр, а в нём \"abc\""},
      {"/nosize/", "в разделе [v1.4.0_d15.03.24] списка версий нет ключа Size с суммой длин его файлов"},
      {"/badsize/", "ключ Size раздела [v1.4.0_d15.03.24]: \"1e6\" не является числом байт в десятичной записи"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Dir);
    ::unlink(StatePath().c_str());
    auto storage = Signed(server->Url(c.Dir));
    // The listing and the request for the sums go through the same storage. A bad Sums or Size
    // must not fail the listing, only the version that carries it.
    auto list = storage->GetVersionList();
    ASSERT_TRUE(list) << list.error().Text();
    ASSERT_EQ(list->size(), 1u);
    auto got = storage->GetVersionSums(list->front());
    if (c.Error.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->Sums, (platform::Sha256Sums{{"a.deb", std::string(64, 'a')}}));
      // This is the Size of the section; the sums list gives no lengths.
      EXPECT_EQ(got->Size, 64);
      EXPECT_EQ(got->Stored, 0);
    } else {
      ASSERT_FALSE(got);
      std::string want = c.Error;
      // The errors about Size contain no placeholder and stay as they are. The 6 below is the
      // length of "{sums}".
      const std::size_t at = want.find("{sums}");
      if (at != std::string::npos) want.replace(at, 6, sumsUrl(c.Dir));
      EXPECT_EQ(got.error().Text(), want);
    }
  }

  // Without a keyring Sums is not read and nothing is asked for; Size is
  // read when there, and a bad one refuses the version alone.
  config::Config cfg;
  // /nosize/ is refused when signatures are demanded; without a keyring the absent Size is merely
  // reported as absent.
  for (const auto& [dir, size] :
       std::vector<std::pair<std::string, std::optional<std::int64_t>>>{{"/nosize/", std::nullopt}, {"/good/", 64}}) {
    cfg.KelvoOsUpdateUrl = server->Url(dir);
    auto plain = NewRemoteStorage(cfg, logger_, *client_);
    auto list = plain->GetVersionList();
    ASSERT_TRUE(list) << list.error().Text();
    auto got = plain->GetVersionSums(list->front());
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_FALSE(got->Sums.has_value());
    EXPECT_EQ(got->Size, size);
  }
  cfg.KelvoOsUpdateUrl = server->Url("/badsize/");
  auto list = NewRemoteStorage(cfg, logger_, *client_)->GetVersionList();
  ASSERT_TRUE(list) << list.error().Text();
  // The list comes from one storage and is handed to another with the same settings; a version is
  // not tied to the storage that listed it.
  EXPECT_FALSE(NewRemoteStorage(cfg, logger_, *client_)->GetVersionSums(list->front()));
}

}  // namespace
}  // namespace kelvo::storage
