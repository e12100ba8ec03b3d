// A board built with a release keyring: a signed release installs, and a
// table or a file changed after signing, a missing signature or one by
// another key is refused before anything is installed. Real gpg and gpgv,
// with a throwaway key made for each case.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>

#include "fault_checks.h"
#include "platform/sha256.h"
#include "support/gpg_key.h"

namespace kelvo::e2e {
namespace {

namespace fs = std::filesystem;
using kelvo::testing::GpgKey;
using kelvo::testing::ReadFile;
using kelvo::testing::WriteFile;

const std::string kSumsUrl = VersionDirUrl(kV110) + "/SHA256SUMS";

std::string Sha256Of(const std::string& bytes) {
  platform::Sha256 hash;
  hash.Update(bytes);
  return *hash.HexDigest();
}

// Signs the publish tree as README's "Sign a release" does: the table, then
// each version directory's SHA256SUMS of its files.
void SignTree(const BoardSandbox& board, const GpgKey& key) {
  const std::string table = board.ServerPath("kelvo-os-version-table");
  key.Sign(table, table + ".sig");
  for (const auto& dir : fs::directory_iterator(board.ServerPath())) {
    if (!dir.is_directory()) continue;
    std::vector<std::string> names;
    for (const auto& file : fs::directory_iterator(dir.path())) {
      const std::string name = file.path().filename().string();
      if (name != "SHA256SUMS" && !name.ends_with(".sig")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::string sums;
    for (const auto& name : names) sums += Sha256Of(ReadFile(dir.path() / name)) + "  " + name + "\n";
    const std::string list = (dir.path() / "SHA256SUMS").string();
    WriteFile(list, sums);
    key.Sign(list, list + ".sig");
  }
}

// The fault board with the signed program and the key's keyring in place.
void PrepareSignedBoard(BoardSandbox& board, const GpgKey& key) {
  board.options.signedRelease = true;
  PrepareFaultBoard(board);
  const std::string keyring = board.UsrLocal(std::string(KELVO_E2E_KEYRING).substr(std::string("/usr/local/").size()));
  fs::create_directories(fs::path(keyring).parent_path());
  key.ExportKeyring(keyring);
}

bool Requested(const BoardSandbox& board, const std::string& urlPath) {
  for (const auto& line : board.ServerRequests()) {
    if (line.starts_with("GET " + urlPath + " ")) return true;
  }
  return false;
}

// One key for the cases of a process; its agent is stopped at exit.
const GpgKey& Key() {
  static const GpgKey key("Kelvo OS test releases <releases@example.test>");
  return key;
}

TEST(SignedReleaseTest, ASignedReleaseInstallsAndItsSignaturesAreLogged) {
  BoardSandbox board;
  PrepareSignedBoard(board, Key());
  SignTree(board, Key());

  RunResult run = board.Run();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(VersionFileState(board), "file:" + kV110);
  EXPECT_EQ(board.Boxes(), (std::vector<Call>{OfferBox(kInstalled, kV110), NewestBox(kV110)}));
  EXPECT_THAT(board.Trace(), ::testing::Contains("dpkg --install " + kDebPath));
  EXPECT_EQ(ScratchListing(board), std::nullopt);
  ExpectNoStrays(board);
  // gpgv's own words never reach the terminal; the progress bars do.
  EXPECT_THAT(run.err, ::testing::Not(::testing::HasSubstr("gpg")));
  EXPECT_THAT(run.err, ::testing::Not(::testing::HasSubstr("signature")));
  EXPECT_THAT(run.err, ::testing::HasSubstr("Скачивание " + kDeb));
  EXPECT_EQ(run.out, "");

  const std::string log = board.Log();
  for (const std::string& url : {kTableUrl, kSumsUrl}) {
    EXPECT_THAT(log, ::testing::HasSubstr("{\"level\":\"info\",\"signed_file\":\"" + url + "\",\"fingerprint\":\"" +
                                          Key().Fingerprint() + "\",\"time\":"))
        << url;
  }
  EXPECT_THAT(log, ::testing::HasSubstr("\"message\":\"Подпись проверена\"}\n"));
}

struct SignedCase {
  std::string name;
  // Runs after the tree is signed with Key(): what went wrong since.
  std::function<void(BoardSandbox&)> spoil;
  FaultOutcome want;
};

void PrintTo(const SignedCase& c, std::ostream* os) { *os << c.name; }

const std::string kTableRefused = "подпись списка версий " + kTableUrl + " не прошла проверку: ";
const std::string kSumsRefused = "список контрольных сумм " + kSumsUrl + " не прошёл проверку: ";
const std::string kDebRefused =
    "во время запроса по адресу " + kDebUrl + " для получения deb-пакета " + kDeb + " произошла ошибка: ";

std::vector<SignedCase> Cases() {
  auto listFault = [](std::string error, std::vector<std::string> holds) {
    return FaultOutcome{.title = kTitle, .sentence = kListFailed, .error = std::move(error), .prefix = true,
                        .errorHolds = std::move(holds)};
  };
  auto updateFault = [](std::string error, std::vector<std::string> holds, Listing scratch) {
    return FaultOutcome{.title = VersionTitle(kV110), .sentence = kUpdateFailed, .error = std::move(error),
                        .prefix = true, .errorHolds = std::move(holds), .scratch = std::move(scratch)};
  };
  return {
      {"TableChangedAfterSigning",
       [](BoardSandbox& b) {
         WriteFile(b.ServerPath("kelvo-os-version-table"), ReadFile(b.ServerPath("kelvo-os-version-table")) + "\n");
       },
       listFault(kTableRefused + "подпись ", {"не соответствует файлу"})},
      {"TableSignatureMissing", [](BoardSandbox& b) { fs::remove(b.ServerPath("kelvo-os-version-table.sig")); },
       listFault(kTableRefused + "файл " + kTableUrl + ".sig недоступен: статус-код 404 отличный от 200", {})},
      {"TableSignedByAnotherKey",
       [](BoardSandbox& b) {
         GpgKey other("Someone else <other@example.test>");
         other.Sign(b.ServerPath("kelvo-os-version-table"), b.ServerPath("kelvo-os-version-table.sig"));
       },
       listFault(kTableRefused + "подпись ", {"которого нет в связке ключей " + std::string(KELVO_E2E_KEYRING)})},
      {"KeyringMissing", [](BoardSandbox& b) { fs::remove_all(b.UsrLocal("share")); },
       listFault(kTableRefused + "связка ключей " + std::string(KELVO_E2E_KEYRING) + " недоступна", {})},
      {"DebReplacedAfterSigning", [](BoardSandbox& b) { b.ServeFile(kV110, kDeb, Payload(1000)); },
       // The preinst came first and stays, never run; the deb is not kept.
       updateFault(kDebRefused + "контрольная сумма SHA-256 файла ", {"не совпадает со списком SHA256SUMS"},
                   {{"SHA256SUMS", -1}, {"SHA256SUMS.sig", -1}, {"preinst", -1}})},
      {"SumsChangedAfterSigning",
       [](BoardSandbox& b) {
         const std::string list = b.ServerPath(kV110 + "/SHA256SUMS");
         WriteFile(list, ReadFile(list) + std::string(64, '0') + "  extra\n");
       },
       updateFault(kSumsRefused + "подпись ", {"не соответствует файлу"}, {{"SHA256SUMS", -1}, {"SHA256SUMS.sig", -1}})},
  };
}

class SignedFaultTest : public ::testing::TestWithParam<SignedCase> {};

TEST_P(SignedFaultTest, IsRefusedWithNothingInstalled) {
  const SignedCase& c = GetParam();
  BoardSandbox board;
  PrepareSignedBoard(board, Key());
  SignTree(board, Key());
  c.spoil(board);

  RunResult run = board.Run();
  ExpectFault(board, run, c.want);
  EXPECT_EQ(board.Trace(), std::vector<std::string>{}) << "nothing ran";
  EXPECT_THAT(board.Log(), ::testing::Not(::testing::HasSubstr("\"message\":\"Установка\"")));
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Refusals, SignedFaultTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<SignedCase>& info) { return info.param.name; });

// A refused list of sums stops the version before any of its files is asked for.
TEST(SignedReleaseTest, NoItemIsFetchedWhenTheListOfSumsIsRefused) {
  BoardSandbox board;
  PrepareSignedBoard(board, Key());
  SignTree(board, Key());
  fs::remove(board.ServerPath(kV110 + "/SHA256SUMS.sig"));

  RunResult run = board.Run();
  ExpectFault(board, run,
              {.title = VersionTitle(kV110), .sentence = kUpdateFailed,
               .error = kSumsRefused + "файл " + kSumsUrl + ".sig недоступен: статус-код 404 отличный от 200",
               .scratch = Listing{}});
  for (const std::string& item : {std::string("preinst"), kDeb, std::string("postinst")}) {
    EXPECT_FALSE(Requested(board, "/kelvo-os/" + kV110 + "/" + item)) << item;
  }
}

}  // namespace
}  // namespace kelvo::e2e
