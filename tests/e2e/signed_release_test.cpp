// A board built with a release keyring: a signed release installs, and a
// server without the key cannot make it run anything the maker did not sign
// for that version: a table or a file changed after signing, files of
// another release, an older table served again, an expired table, a
// signature that would keep gpgv busy, all are refused before anything is
// installed. Real gpg and gpgv, with throwaway keys.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fault_checks.h"
#include "platform/trust/sha256.h"
#include "platform/utc_time.h"
#include "signed_board.h"
#include "support/gpg_key.h"
#include "support/signature_bomb.h"

namespace kelvo::e2e {
namespace {

namespace fs = std::filesystem;
using kelvo::testing::GpgKey;
using kelvo::testing::GpgTime;
using kelvo::testing::ReadFile;
using kelvo::testing::WriteFile;
using std::chrono::hours;

const std::string kSumsUrl = VersionDirUrl(kV110) + "/SHA256SUMS";
const std::string kTableSigUrl = kTableUrl + ".sig";

// The next release key, which the boards' keyring does not hold yet.
const GpgKey& NextKey() {
  static const GpgKey key("Kelvo OS next releases <next@example.test>");
  return key;
}

void ReplaceTableLine(const BoardSandbox& board, const std::string& from, const std::string& to) {
  std::string table = ReadFile(board.ServerPath("kelvo-os-version-table"));
  const std::size_t at = table.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  table.replace(at, from.size(), to);
  WriteFile(board.ServerPath("kelvo-os-version-table"), table);
}

// Replaces the Valid-Until line that WriteSums put first.
void PutValidUntil(const BoardSandbox& board, const std::string& when) {
  std::string table = ReadFile(board.ServerPath("kelvo-os-version-table"));
  ASSERT_TRUE(table.starts_with("Valid-Until = "));
  table.replace(0, table.find('\n'), "Valid-Until = " + when);
  WriteFile(board.ServerPath("kelvo-os-version-table"), table);
}

long long Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A day after the test program started: a table signature the board has
// already accepted, and which no table signed during the run can match.
const long long kAcceptedTomorrow = Now() + 86400;

TEST(SignedReleaseTest, ASignedReleaseInstallsAndItsSignatureIsLogged) {
  BoardSandbox board;
  PrepareSignedBoard(board, Key());
  SignTree(board, Key());

  RunResult run = board.Run();
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(VersionFileState(board), "file:" + kV110);
  EXPECT_EQ(board.Boxes(), (std::vector<Call>{OfferBox(kInstalled, kV110), NewestBox(kV110)}));
  EXPECT_THAT(board.Trace(), ::testing::Contains("dpkg --install " + kDebPath));
  EXPECT_EQ(ScratchListing(board), std::nullopt);
  ExpectNoStrays(board);
  // gpgv's own words never reach the terminal; the progress bars do.
  EXPECT_THAT(run.Err, ::testing::Not(::testing::HasSubstr("gpg")));
  EXPECT_THAT(run.Err, ::testing::Not(::testing::HasSubstr("signature")));
  EXPECT_THAT(run.Err, ::testing::HasSubstr("Скачивание " + kDeb));
  EXPECT_EQ(run.Out, "");

  const std::string log = board.Log();
  EXPECT_THAT(log, ::testing::HasSubstr("{\"level\":\"info\",\"signed_file\":\"" + kTableUrl + "\",\"fingerprint\":\"" +
                                        Key().Fingerprint() + "\",\"time\":"));
  EXPECT_THAT(log, ::testing::HasSubstr("\"message\":\"Подпись проверена\"}\n"));
  EXPECT_THAT(log,
              ::testing::HasSubstr("{\"level\":\"info\",\"sums_file\":\"" + kSumsUrl + "\",\"sha256\":\"" +
                                   *platform::Sha256Hex(ReadFile(board.ServerPath(kV110 + "/SHA256SUMS"))) + "\""));
  // One signature per run: the version's list is chained by its sum.
  EXPECT_FALSE(Requested(board, "/kelvo-os/" + kV110 + "/SHA256SUMS.sig"));
  // The table's signature time is remembered, in the record's own form.
  const std::string remembered = Remembered(board, Key());
  ASSERT_FALSE(remembered.empty()) << ReadFile(board.State("table-signatures"));
  EXPECT_NEAR(std::stoll(remembered), Now(), 600);
  EXPECT_EQ(ReadFile(board.State("table-signatures")), Key().Fingerprint() + " " + remembered + "\n");
}

struct SignedCase {
  std::string Name;
  // Runs after the tree is signed with Key(): what went wrong since.
  std::function<void(BoardSandbox&)> Spoil;
  FaultOutcome Want;
};

void PrintTo(const SignedCase& c, std::ostream* os) { *os << c.Name; }

const std::string kTableRefused = "подпись списка версий " + kTableUrl + " не прошла проверку: ";
const std::string kTableNotAccepted = "список версий " + kTableUrl + " не принят: ";
const std::string kSumsRefused = "список контрольных сумм " + kSumsUrl + " не прошёл проверку: ";
const std::string kNotForTheTable =
    " сделана не для файла kelvo-os-version-table: в ней нет отметки "
    "signed-file@kelvo-os.example=kelvo-os-version-table";
const std::string kDebRefused =
    "во время запроса по адресу " + kDebUrl + " для получения deb-пакета " + kDeb + " произошла ошибка: ";

// `list` as a version's SHA256SUMS with the signature that scripts/sign-release
// makes for it, both served in the table's place.
void ServeListAsTable(const BoardSandbox& board, const std::string& list) {
  const std::string table = board.ServerPath("kelvo-os-version-table");
  WriteFile(table, list);
  Key().Sign(table, table + ".sig", false, "", "SHA256SUMS");
}

// Stands for Key()'s fingerprint in a case's expected texts: the cases are
// listed when the test program starts, and making the key then would cost
// every run of the program a gpg key and agent, whichever case it runs.
const std::string kKeyFingerprint = "{Key().Fingerprint()}";

FaultOutcome WithKeyFingerprint(FaultOutcome want) {
  ReplaceAll(want.Error, kKeyFingerprint, Key().Fingerprint());
  return want;
}

std::vector<SignedCase> SignedCases() {
  auto listFault = [](std::string error, std::vector<std::string> holds) {
    return FaultOutcome{.Title = kTitle,
                        .Sentence = kListFailed,
                        .Error = std::move(error),
                        .Prefix = true,
                        .ErrorHolds = std::move(holds)};
  };
  auto updateFault = [](std::string error, std::vector<std::string> holds, Listing scratch) {
    return FaultOutcome{.Title = VersionTitle(kV110),
                        .Sentence = kUpdateFailed,
                        .Error = std::move(error),
                        .Prefix = true,
                        .ErrorHolds = std::move(holds),
                        .Scratch = std::move(scratch)};
  };
  return {
      {"TableChangedAfterSigning",
       [](BoardSandbox& b) {
         WriteFile(b.ServerPath("kelvo-os-version-table"), ReadFile(b.ServerPath("kelvo-os-version-table")) + "\n");
       },
       listFault(kTableRefused + "подпись ", {"не соответствует файлу"})},
      {"TableSignatureMissing", [](BoardSandbox& b) { fs::remove(b.ServerPath("kelvo-os-version-table.sig")); },
       listFault(kTableRefused + "файл " + kTableSigUrl + " недоступен: статус-код 404 отличный от 200", {})},
      {"TableSignedByAnotherKey", [](BoardSandbox& b) { SignTable(b, NextKey()); },
       listFault(kTableRefused + "подпись ", {"которого нет в связке ключей " + std::string(KELVO_E2E_KEYRING)})},
      {"TableSignedOnlyByAnExpiredKey",
       [](BoardSandbox& b) {
         // Made three days ago to last one day, and signing while it lasted.
         GpgKey expired("Expired releases <expired@example.test>", "1d", GpgTime(-hours(72)));
         expired.ExportKeyring(b.UsrLocal("share/keyrings/kelvo-test.gpg"));
         SignTable(b, expired, GpgTime(-hours(71)));
       },
       listFault(kTableRefused + "подпись ", {"сделана ключом, срок действия которого истёк"})},
      {"KeyringMissing", [](BoardSandbox& b) { fs::remove_all(b.UsrLocal("share")); },
       listFault(kTableRefused + "связка ключей " + std::string(KELVO_E2E_KEYRING) + " недоступна", {})},
      {"SignatureOverSixteenKiB",
       [](BoardSandbox& b) {
         const std::string sig = ReadFile(b.ServerPath("kelvo-os-version-table.sig"));
         std::string many;
         while (many.size() <= 16 * 1024) many += sig;
         WriteFile(b.ServerPath("kelvo-os-version-table.sig"), many);
       },
       listFault(kTableRefused + "файл " + kTableSigUrl + " больше 16 КиБ", {})},
      // A few KiB that would take gpgv minutes: refused before gpgv runs.
      {"SignatureOfCompressedCopies",
       [](BoardSandbox& b) {
         const std::string sig = ReadFile(b.ServerPath("kelvo-os-version-table.sig"));
         const std::string bomb = kelvo::testing::CompressedSignatures(sig, 20000);
         ASSERT_FALSE(bomb.empty());
         ASSERT_LT(bomb.size(), 16u * 1024);
         WriteFile(b.ServerPath("kelvo-os-version-table.sig"), bomb);
       },
       listFault(kTableRefused + "файл подписи " + kTableSigUrl +
                     " не принят: пакет «сжатые данные» там, где допустимы только подписи",
                 {})},
      // The board has accepted a table signed a day from now: this one is older.
      // One time for the record and the text, so that the case passes however
      // long after the program's start it runs.
      {"TableOlderThanOneAccepted",
       [](BoardSandbox& b) {
         WriteFile(b.State("table-signatures"), Key().Fingerprint() + " " + std::to_string(kAcceptedTomorrow) + "\n");
       },
       listFault(kTableNotAccepted + "он подписан ключом " + kKeyFingerprint + " в ",
                 {"а это устройство уже приняло список, подписанный этим ключом в " +
                  platform::FormatUtcTime(std::chrono::sys_seconds(std::chrono::seconds(kAcceptedTomorrow))) +
                  ": сервер отдаёт устаревший список"})},
      {"TablePastValidUntil",
       [](BoardSandbox& b) {
         PutValidUntil(b, "2020-01-01T00:00:00Z");
         SignTable(b, Key());
       },
       listFault(kTableNotAccepted + "срок его действия истёк 2020-01-01T00:00:00Z (Valid-Until), а часы устройства "
                                     "показывают ",
                 {})},
      {"MalformedValidUntil",
       [](BoardSandbox& b) {
         PutValidUntil(b, "2030-01-01");
         SignTable(b, Key());
       },
       listFault(kTableNotAccepted + "значение Valid-Until: \"2030-01-01\" не является моментом", {})},
      // Whatever else the key signed is not a table: a version's list of sums
      // (empty for a version of apt and snap items only, or with names that
      // read as keys) served with its genuine signature in the table's place.
      {"AVersionsSumsListServedAsTheTable", [](BoardSandbox& b) { ServeListAsTable(b, SumsOf(b.ServerPath(kV110))); },
       listFault(kTableRefused + "подпись " + kTableSigUrl + kNotForTheTable, {})},
      {"AnEmptySumsListServedAsTheTable", [](BoardSandbox& b) { ServeListAsTable(b, ""); },
       listFault(kTableRefused + "подпись " + kTableSigUrl + kNotForTheTable, {})},
      {"ASumsListWhoseNamesReadAsKeysServedAsTheTable",
       [](BoardSandbox& b) {
         ServeListAsTable(b, std::string(64, 'a') + "  Valid-Until=2099-01-01T00:00:00Z\n" + std::string(64, 'b') +
                                 "  [" + kV110 + "]\n");
       },
       listFault(kTableRefused + "подпись " + kTableSigUrl + kNotForTheTable, {})},
      {"TableSignedWithoutTheNotation", [](BoardSandbox& b) { SignTable(b, Key(), "", false, ""); },
       listFault(kTableRefused + "подпись " + kTableSigUrl + kNotForTheTable, {})},
      {"TableWithoutValidUntil",
       [](BoardSandbox& b) {
         const std::string table = ReadFile(b.ServerPath("kelvo-os-version-table"));
         WriteFile(b.ServerPath("kelvo-os-version-table"), table.substr(table.find('\n') + 1));
         SignTable(b, Key());
       },
       listFault(kTableNotAccepted + "в нём нет ключа Valid-Until: подписанный список должен называть срок своего "
                                     "действия",
                 {})},
      {"TableWithoutAVersion",
       [](BoardSandbox& b) {
         const std::string table = ReadFile(b.ServerPath("kelvo-os-version-table"));
         WriteFile(b.ServerPath("kelvo-os-version-table"), table.substr(0, table.find('\n') + 1));
         SignTable(b, Key());
       },
       listFault(kTableNotAccepted + "в нём нет ни одного раздела версии", {})},
      // A key change replayed: the board accepted a table that key A signed
      // tomorrow; an older one signed by A and by B, whose time the board does
      // not know, is still older than A's.
      {"TableOfTwoKeysOlderThanOneAcceptedFromTheFirst",
       [](BoardSandbox& b) {
         const std::string keyring = b.UsrLocal("share/keyrings/kelvo-test.gpg");
         NextKey().ExportKeyring(keyring + ".next");
         WriteFile(keyring, ReadFile(keyring) + ReadFile(keyring + ".next"));
         fs::remove(keyring + ".next");
         const std::string table = b.ServerPath("kelvo-os-version-table");
         NextKey().Sign(table, table + ".next");
         WriteFile(table + ".sig", ReadFile(table + ".sig") + ReadFile(table + ".next"));
         fs::remove(table + ".next");
         WriteFile(b.State("table-signatures"), Key().Fingerprint() + " " + std::to_string(Now() + 86400) + "\n");
       },
       listFault(
           kTableNotAccepted + "он подписан ключом " + kKeyFingerprint + " в ",
           {"а это устройство уже приняло список, подписанный этим ключом в ", ": сервер отдаёт устаревший список"})},
      {"SectionWithoutSize",
       [](BoardSandbox& b) {
         ReplaceTableLine(b, "Size = ", "Note = ");
         SignTable(b, Key());
       },
       updateFault("в разделе [" + kV110 + "] списка версий нет ключа Size с суммой длин его файлов", {}, Listing{})},
      {"SectionWithoutSums",
       [](BoardSandbox& b) {
         ReplaceTableLine(b, "Sums = ", "Note = ");
         SignTable(b, Key());
       },
       updateFault(kSumsRefused + "в разделе [" + kV110 + "] списка версий нет ключа Sums", {}, Listing{})},
      // The attack of a server without the key: another release's genuine
      // list and files in this version's folder (here an older postinst and
      // a list that leaves the deb out).
      {"AnotherReleasesListAndFiles",
       [](BoardSandbox& b) {
         b.ServeScript(kV110, "postinst", 7);
         fs::remove(b.ServerPath(kV110 + "/" + kDeb));
         WriteFile(b.ServerPath(kV110 + "/SHA256SUMS"), SumsOf(b.ServerPath(kV110)));
       },
       updateFault(kSumsRefused + "его SHA-256 ", {"это список другого выпуска"}, Listing{})},
      {"DebReplacedAfterSigning", [](BoardSandbox& b) { b.ServeFile(kV110, kDeb, Payload(1000)); },
       // The preinst came first and stays, never run; the deb is not kept.
       updateFault(kDebRefused + "контрольная сумма SHA-256 файла ", {"не совпадает со списком SHA256SUMS"},
                   {{"preinst", -1}})},
  };
}

class SignedFaultTest : public ::testing::TestWithParam<SignedCase> {};

TEST_P(SignedFaultTest, IsRefusedWithNothingInstalled) {
  const SignedCase& c = GetParam();
  BoardSandbox board;
  PrepareSignedBoard(board, Key());
  SignTree(board, Key());
  c.Spoil(board);
  const std::string remembered = Remembered(board, Key());

  RunResult run = board.Run();
  ExpectFault(board, run, WithKeyFingerprint(c.Want));
  EXPECT_EQ(board.Trace(), std::vector<std::string>{}) << "nothing ran";
  EXPECT_THAT(board.Log(), ::testing::Not(::testing::HasSubstr("\"message\":\"Установка\"")));
  EXPECT_EQ(run.Out, "");
  if (c.Want.Sentence == kListFailed) {
    EXPECT_EQ(Remembered(board, Key()), remembered) << "a refused table is not remembered";
  }
}

INSTANTIATE_TEST_SUITE_P(Refusals, SignedFaultTest, ::testing::ValuesIn(SignedCases()),
                         [](const ::testing::TestParamInfo<SignedCase>& info) { return info.param.Name; });

// A refused list of sums stops the version before any of its files is asked for.
TEST(SignedReleaseTest, NoItemIsFetchedWhenTheListOfSumsIsRefused) {
  BoardSandbox board;
  PrepareSignedBoard(board, Key());
  SignTree(board, Key());
  fs::remove(board.ServerPath(kV110 + "/SHA256SUMS"));

  RunResult run = board.Run();
  ExpectFault(board, run,
              {.Title = VersionTitle(kV110),
               .Sentence = kUpdateFailed,
               .Error = kSumsRefused + "файл " + kSumsUrl + " недоступен: статус-код 404 отличный от 200",
               .Scratch = Listing{}});
  for (const std::string& item : {std::string("preinst"), kDeb, std::string("postinst")}) {
    EXPECT_FALSE(Requested(board, "/kelvo-os/" + kV110 + "/" + item)) << item;
  }
}

// A server that stretches a listed file cannot fill the board: the version's
// bytes stop at its Size, long before the small disk would be full.
TEST(SignedReleaseTest, ABodyLongerThanTheVersionsSizeStopsThere) {
  BoardSandbox board;
  PrepareSignedBoard(board, Key());
  SignTree(board, Key());
  board.ServeFile(kV110, kDeb, Payload(8 << 20));
  board.Options.UsrLocalSize = "2M";
  board.Options.ServerArgs = {"--chunked", "1"};

  RunResult run = board.Run();

  ExpectFault(
      board, run,
      {.Title = VersionTitle(kV110),
       .Sentence = kUpdateFailed,
       .Error = "во время копирования тела ответа в файл " + kDebPath + " произошла ошибка: файлы версии больше ",
       .Prefix = true,
       .ErrorHolds = {" байт, названных ключом Size её раздела в списке версий"},
       .Scratch = Listing{{"preinst", -1}}});
  EXPECT_EQ(board.Trace(), std::vector<std::string>{}) << "nothing ran";
}

// A clock behind the newest time the board remembered cannot be trusted: a
// table signed a month ahead of it is accepted, but its time is remembered
// only an hour past the one the board had.
TEST(SignedReleaseTest, AnUntrustedClockRemembersNoFarFutureTime) {
  BoardSandbox board;
  PrepareSignedBoard(board, Key());
  WriteSums(board);
  SignTable(board, Key(), GpgTime(std::chrono::days(30)));
  const long long previous = Now() + 10 * 86400;
  WriteFile(board.State("table-signatures"), Key().Fingerprint() + " " + std::to_string(previous) + "\n");

  RunResult run = board.Run();

  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(VersionFileState(board), "file:" + kV110);
  EXPECT_EQ(Remembered(board, Key()), std::to_string(previous + 3600));
  EXPECT_THAT(board.Log(), ::testing::HasSubstr("Время подписи запомнено не полностью: часы устройства отстают"));
}

struct InstallCase {
  std::string Name;
  std::function<void(BoardSandbox&)> Arrange;  // after SignTree
  std::function<void(const BoardSandbox&, const std::string& log)> Check;
};

void PrintTo(const InstallCase& c, std::ostream* os) { *os << c.Name; }

std::vector<InstallCase> InstallCases() {
  return {
      // A key change in progress: the next key's signature beside the current one.
      {"SecondSignatureByAnUnknownKey",
       [](BoardSandbox& b) {
         const std::string table = b.ServerPath("kelvo-os-version-table");
         NextKey().Sign(table, table + ".next");
         WriteFile(table + ".sig", ReadFile(table + ".next") + ReadFile(table + ".sig"));
         fs::remove(table + ".next");
       },
       [](const BoardSandbox&, const std::string& log) {
         EXPECT_THAT(log, ::testing::HasSubstr("\"key\":\"" + NextKey().KeyId() +
                                               "\",\"reason\":\"ключа нет в связке ключей\""));
         EXPECT_THAT(log, ::testing::HasSubstr("\"message\":\"Подпись не учтена\""));
       }},
      {"ArmouredSignature", [](BoardSandbox& b) { SignTable(b, Key(), "", /*armor=*/true); }, nullptr},
      // An earlier, older table was accepted; the time moves on to this one's.
      {"RememberedTimeOlder",
       [](BoardSandbox& b) {
         WriteFile(b.State("table-signatures"), Key().Fingerprint() + " " + std::to_string(Now() - 86400) + "\n");
       },
       [](const BoardSandbox& b, const std::string&) { EXPECT_NEAR(std::stoll(Remembered(b, Key())), Now(), 600); }},
      {"ValidUntilAhead",
       [](BoardSandbox& b) {
         PutValidUntil(b, "2099-12-31T23:59:59Z");
         SignTable(b, Key());
       },
       nullptr},
      // A board whose clock is earlier than the program's build cannot judge expiry.
      {"ValidUntilPastByAClockNotSet",
       [](BoardSandbox& b) {
         b.Options.ClockUnset = true;
         PutValidUntil(b, "2020-01-01T00:00:00Z");
         SignTable(b, Key());
       },
       [](const BoardSandbox&, const std::string& log) {
         EXPECT_THAT(log, ::testing::HasSubstr("\"valid_until\":\"2020-01-01T00:00:00Z\""));
         EXPECT_THAT(log, ::testing::HasSubstr("Срок действия списка версий не проверен: часы устройства отстают"));
       }},
      // A maker's clock a day ahead: accepted, but not remembered.
      {"SignatureTimeAheadOfTheClock", [](BoardSandbox& b) { SignTable(b, Key(), GpgTime(hours(24))); },
       [](const BoardSandbox& b, const std::string& log) {
         EXPECT_EQ(Remembered(b, Key()), "");
         EXPECT_THAT(log, ::testing::HasSubstr("Время подписи не запомнено: оно впереди часов устройства"));
       }},
  };
}

class SignedInstallTest : public ::testing::TestWithParam<InstallCase> {};

TEST_P(SignedInstallTest, Installs) {
  const InstallCase& c = GetParam();
  BoardSandbox board;
  PrepareSignedBoard(board, Key());
  SignTree(board, Key());
  c.Arrange(board);

  RunResult run = board.Run();
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(VersionFileState(board), "file:" + kV110);
  EXPECT_THAT(board.Trace(), ::testing::Contains("dpkg --install " + kDebPath));
  if (c.Check) c.Check(board, board.Log());
}

INSTANTIATE_TEST_SUITE_P(Installs, SignedInstallTest, ::testing::ValuesIn(InstallCases()),
                         [](const ::testing::TestParamInfo<InstallCase>& info) { return info.param.Name; });

}  // namespace
}  // namespace kelvo::e2e
