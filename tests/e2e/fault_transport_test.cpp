// Faults of the link and the server: a body cut short, a server that goes
// quiet or away, a head or a body dribbled out, certificates that must not be trusted, a redirect to plain
// HTTP. Each run reports the fault in a box and after "panic: ", keeps the
// installed version, and the next run finishes the job.
#include <cstdlib>
#include <functional>
#include <ostream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fault_checks.h"

namespace kelvo::e2e {
namespace {

using ::testing::IsEmpty;

const std::string kDebFailure = "во время запроса по адресу " + kDebUrl + " для получения deb-пакета " + kDeb +
                                " произошла ошибка: GET " + kDebUrl + ": ";
const std::string kCopyFailure =
    "во время копирования тела ответа в файл " + kDebPath + " произошла ошибка: GET " + kDebUrl + ": ";
const std::string kTableFailure = "GET " + kTableUrl + ": ";

void ServerFault(BoardSandbox& board, const std::string& kind, long long bytes = 0, long long intervalMs = 1000) {
  board.Options.ServerArgs = {"--fault",
                              kind,
                              "--fault-path",
                              kDebUrlPath,
                              "--fault-bytes",
                              std::to_string(bytes),
                              "--fault-interval-ms",
                              std::to_string(intervalMs)};
}

void Certificates(BoardSandbox& board, const std::string& kind, const std::string& set = "") {
  CopyCertificates(board.Path("certs"), kind, set);
}

struct TransportCase {
  std::string Name;
  std::function<void(BoardSandbox&)> Prepare;
  FaultOutcome Want;
  std::function<void(const BoardSandbox&)> Check = {};
};

void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.Name; }

FaultOutcome DownloadFault(const std::string& error, std::vector<std::string> holds, long long debSize) {
  return {VersionTitle(kV110),
          kUpdateFailed,
          error,
          true,
          std::move(holds),
          "file:" + kInstalled,
          Listing{{"preinst", -1}, {kDeb, debSize}}};
}

FaultOutcome TableFault(std::vector<std::string> holds) {
  return {kTitle, kListFailed, kTableFailure, true, std::move(holds)};
}

// Without the table there is nothing to offer: the error box is the only one.
void NothingOffered(const BoardSandbox& b) { EXPECT_EQ(b.Boxes().size(), 1u); }
// A certificate refused in the handshake: not even the table was asked for.
void NothingOfferedNorRequested(const BoardSandbox& b) {
  NothingOffered(b);
  EXPECT_THAT(b.ServerRequests(), IsEmpty());
}

std::vector<TransportCase> TransportCases() {
  return {
      {"BodyCutPartWay", [](BoardSandbox& b) { ServerFault(b, "cut", 100000); },
       DownloadFault(kCopyFailure, {"transfer closed with " + std::to_string(256 * 1024 - 100000) + " bytes remaining"},
                     100000)},
      {"StallAfterHead", [](BoardSandbox& b) { ServerFault(b, "stall", 0); },
       DownloadFault(kCopyFailure, {"no data received from the server for 3 s"}, 0)},
      {"StallPartWay", [](BoardSandbox& b) { ServerFault(b, "stall", 65536); },
       DownloadFault(kCopyFailure, {"no data received from the server for 3 s"}, 65536)},
      // One header line a second: never a stall, yet the head never ends.
      {"HeadOneLineASecond", [](BoardSandbox& b) { ServerFault(b, "slow-head", 0, 1000); },
       DownloadFault(kDebFailure, {"заголовок ответа не получен целиком за 6 с от начала запроса"}, 0)},
      // One byte just under the stall limit, after a good start.
      {"BodyTrickles", [](BoardSandbox& b) { ServerFault(b, "trickle", 100000, KELVO_E2E_STALL_LIMIT_MS - 500); },
       DownloadFault(kCopyFailure, {"сервер присылает данные слишком медленно: меньше 6 КиБ за 6 с"}, -1)},
      {"ServerGoesAwayMidRun", [](BoardSandbox& b) { ServerFault(b, "exit"); }, DownloadFault(kDebFailure, {}, 0)},
      {"RedirectToPlainHttp", [](BoardSandbox& b) { ServerFault(b, "redirect-http"); },
       DownloadFault(kDebFailure, {"redirect to \"http://127.0.0.1:8443" + kDebUrlPath + "\" refused"}, 0)},
      {"ServerDown", [](BoardSandbox& b) { b.Options.Server = false; }, TableFault({"Couldn't connect"}),
       NothingOffered},
      {"UnknownCa",
       [](BoardSandbox& b) {
         Certificates(b, "good", "another-ca");  // the board keeps trusting the first CA only
       },
       TableFault({"SSL certificate problem: unable to get local issuer certificate"}), NothingOfferedNorRequested},
      {"WrongHostName",
       [](BoardSandbox& b) {
         Certificates(b, "wrong-host");
         b.Options.Ca = "";  // trusts the new CA
       },
       TableFault({"no alternative certificate subject name matches target host name '127.0.0.1'"}),
       NothingOfferedNorRequested},
      {"ExpiredCertificate",
       [](BoardSandbox& b) {
         Certificates(b, "expired");
         b.Options.Ca = "";
       },
       TableFault({"SSL certificate problem: certificate has expired"}), NothingOfferedNorRequested},
  };
}

class TransportFault : public ::testing::TestWithParam<TransportCase> {};

TEST_P(TransportFault, IsReportedKeepsTheInstalledVersionAndTheNextRunFinishes) {
  const TransportCase& c = GetParam();
  BoardSandbox board;
  PrepareFaultBoard(board);
  const std::string trustedCa = board.Path("trusted-ca.crt");
  ASSERT_EQ(std::system(("cp '" + board.Path("certs/ca.crt") + "' '" + trustedCa + "'").c_str()), 0);
  board.Options.Ca = trustedCa;
  c.Prepare(board);
  if (HasFatalFailure()) return;

  RunResult run = board.Run();

  ExpectFault(board, run, c.Want);
  if (c.Check) c.Check(board);

  // The fault is gone: a good server with a certificate the board trusts.
  board.Options = SandboxOptions{};
  Certificates(board, "good");
  ExpectNextRunFinishes(board);
}

INSTANTIATE_TEST_SUITE_P(Link, TransportFault, ::testing::ValuesIn(TransportCases()),
                         [](const auto& info) { return info.param.Name; });

}  // namespace
}  // namespace kelvo::e2e
