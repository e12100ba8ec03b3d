/*
 * Runs DownloadItem against a local TLS server and, at the end, an in-memory client, then compares
 * the error text, the file's bytes and mode, the log lines and the version's byte count with what
 * each answer should give. A test sets up the answers, starts the server, builds DownloadParams
 * through the fixture and inspects the scratch directory after the call. Checks against a signed
 * list come in only when a test points params.Files at its own VersionFiles. DownloadItem changes
 * that object as it goes (Stored grows, Kept entries are erased), so it must outlive the call, and
 * its counts carry over from one download to the next.
 */
#include "entity/download.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <random>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/release_files.h"
#include "platform/trust/sha256.h"
#include "support/download_fixture.h"
#include "support/private_mounts.h"
#include "support/scoped_state.h"
#include "support/temp_dir.h"
#include "support/tls_server.h"

namespace kelvo::entity {
namespace {

using kelvo::testing::Exists;
using kelvo::testing::ModeOf;
using kelvo::testing::ReadFile;
using kelvo::testing::WriteFile;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// DownloadItem, where only success matters.
platform::Status DownloadItemFile(const DownloadParams& params, const std::string& downloadPath,
                                  platform::HttpClient& client) {
  // The difference between kStored and kNoFile is lost here: a script answered with 404 also comes
  // back as success. A test that cares must look at the scratch directory.
  auto downloaded = DownloadItem(params, downloadPath, client);
  if (!downloaded) return platform::Fail(downloaded.error());
  return {};
}

std::string RandomBytes(size_t n) {
  // The fixed seed gives the same bytes on every call, so a failure repeats, and a shorter result
  // is a prefix of a longer one. Bytes without a pattern also make a piece that is lost, doubled
  // or out of order show up in a comparison, which a run of one letter would hide.
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// The bar's filled mark is a whole escape sequence and not one character, so the string
// constructor that repeats a char cannot build it.
std::string Repeated(const std::string& mark, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += mark;
  return out;
}

// Names come in readdir's order, which is not sorted; the callers compare with an empty list or a
// single name, where order does not matter.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // Only the two directory links are dropped. Another hidden file still counts, so a leftover
    // dot file would fail the tests that expect an empty directory.
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

// Adds to the shared fixture the parameters and the short call that most tests here use. Tests
// that need another client, another directory or a signed list call DownloadItem or
// DownloadItemFile themselves.
class DownloadTest : public kelvo::testing::DownloadFixture {
 protected:
  // Parameters with recognisable messages, so a test sees which one was used.
  DownloadParams Params(DownloadVariant variant, const std::string& name, const std::string& dirUrl) {
    // Files is left out and so stays null: no sum is looked up, no byte is counted against a Size,
    // and no kept file is considered until a test sets it.
    return DownloadParams{
        .Variant = variant,
        .Name = name,
        .VersionDirUrl = dirUrl,
        .Event =
            [this, name] {
              // The event is started anew at each call, through the fixture's logger, so its line
              // lands in output_. The name is captured by value because this function is stored in
              // the parameters and runs after Params has returned.
              auto e = logger_.Info();
              e.Str("item", name);
              return e;
            },
        .UrlFailure = [](const std::string& cause) { return "URL: " + cause; },
        .RequestFailure = [](const std::string& url,
                             const std::string& cause) { return fmt::format("REQUEST {}: {}", url, cause); },
        .Description = "Скачивание " + name,
    };
  }

  platform::Status Download(DownloadVariant variant, const std::string& name, const std::string& dirUrl) {
    return DownloadItemFile(Params(variant, name, dirUrl), dir_.Path(), *client_);
  }
};

constexpr auto kStatusChecking = DownloadVariant::kStatusChecking;
constexpr auto kCreateFirst = DownloadVariant::kCreateFirst;

// A 206 to a plain request counts as "no file" although it has a body: the variant accepts 200
// alone. With no list to promise the file, DownloadItem returns kNoFile before it creates
// anything, and before StoreBody makes the bar.
TEST_F(DownloadTest, StatusCheckingStoresNothingAndShowsNoBarForAnswersOtherThan200) {
  auto server = NewServer();
  server->Answer("/v/missing", 404, "not here");
  server->Answer("/v/nothing", 204, "");
  server->Answer("/v/part", 206, "partial body");
  server->Start();
  for (std::string name : {"missing", "nothing", "part"}) {
    SCOPED_TRACE(name);
    ::testing::internal::CaptureStderr();
    auto st = Download(kStatusChecking, name, server->Url("/v/"));
    // The capture is ended before the assertion, since a failed ASSERT returns at once and would
    // leave standard error redirected for the tests after it.
    std::string bar = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(bar, "");
  }
  EXPECT_THAT(Entries(dir_.Path()), ::testing::IsEmpty());
  // The event is written before the request, so a call that ends without a file still logs its
  // line: three names, three lines.
  EXPECT_EQ(output_->Lines.size(), 3u);
}

TEST_F(DownloadTest, StatusCheckingFailsOnAnswersOfAServerInTrouble) {
  auto server = NewServer();
  // The path itself names the status: a request for /v/503 is answered 503, so one handler serves
  // both loops below.
  server->Handle("/v/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content("trouble", "text/plain");
  });
  server->Start();
  // 408 and 429 are the two transient codes below 500; 500 and 599 are the ends of the range that
  // IsTransientStatus takes whole.
  for (int status : {408, 429, 500, 502, 503, 504, 599}) {
    const std::string name = std::to_string(status);
    SCOPED_TRACE(name);
    auto st = Download(kStatusChecking, name, server->Url("/v/"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(),
              fmt::format("REQUEST {}: статус-код {} отличный от 200", server->Url("/v/" + name), status));
  }
  // The other client errors still say that the item has no file.
  for (int status : {400, 401, 403, 404, 410}) {
    SCOPED_TRACE(status);
    EXPECT_TRUE(Download(kStatusChecking, std::to_string(status), server->Url("/v/")));
  }
  // Holds for both loops: this variant creates the file only after an answer of 200, so neither a
  // failure nor a missing script leaves a trace.
  EXPECT_THAT(Entries(dir_.Path()), ::testing::IsEmpty());
}

TEST(TransientStatusTest, ClassesOfAnswers) {
  for (int status : {408, 429, 500, 501, 599}) EXPECT_TRUE(IsTransientStatus(status)) << status;
  // The neighbours of each accepted value are here, so a bound moved by one is noticed: 407 and
  // 409 around 408, 428 and 430 around 429, 499 and 600 around the 5xx range.
  for (int status : {100, 200, 204, 301, 304, 400, 404, 407, 409, 428, 430, 499, 600}) {
    EXPECT_FALSE(IsTransientStatus(status)) << status;
  }
}

// An empty script is not the same as no script. The first Read returns 0 and ends CopyBody's loop
// without a write, but the file has already been created and MakeExecutable still runs.
TEST_F(DownloadTest, StatusCheckingStoresAn200EmptyBodyAsAnExecutableEmptyFile) {
  auto server = NewServer();
  server->Answer("/v/preinst", 200, "");
  server->Start();
  auto st = Download(kStatusChecking, "preinst", server->Url("/v/"));
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(ReadFile(dir_.Sub("preinst")), "");
  EXPECT_EQ(ModeOf(dir_.Sub("preinst")), 0755);
}

TEST_F(DownloadTest, StoresTheBodyByteForByteWithAndWithoutALength) {
  // 3 MiB is 24 times the copy's largest buffer of 128 KiB, so the copy loop has to go round many
  // times and a mistake between pieces would show.
  const std::string big = RandomBytes(3 << 20);
  kelvo::testing::TempDir files;
  WriteFile(files.Sub("sized.bin"), big);
  auto server = NewServer();
  server->ServeDirectory(files.Path(), "/v");
  // Without a declared length CheckRoom has nothing to compare and lets the body through, and the
  // bar gets a negative total.
  server->Answer("/v/chunked.bin", 200, big, /*chunked=*/true);
  server->Start();
  // The second variant writes over the files the first one stored, so it also passes through the
  // truncation of an existing file.
  for (auto variant : {kCreateFirst, kStatusChecking}) {
    for (std::string name : {"sized.bin", "chunked.bin"}) {
      SCOPED_TRACE(name + (variant == kCreateFirst ? " create-first" : " status-checking"));
      ::testing::internal::CaptureStderr();
      auto st = Download(variant, name, server->Url("/v/"));
      std::string bar = ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(st) << st.error().Text();
      // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes of binary data.
      EXPECT_TRUE(ReadFile(dir_.Sub(name)) == big);
      EXPECT_EQ(ModeOf(dir_.Sub(name)), 0755);
      EXPECT_THAT(bar, HasSubstr("Скачивание " + name));
    }
  }
}

// This variant creates the file before it asks, so a refused answer leaves it behind with no
// bytes. The error page must not be in it, or it could later be taken for a package.
TEST_F(DownloadTest, CreateFirstRefusesAnAnswerOtherThan200AndLeavesTheEmptyFile) {
  auto server = NewServer();
  server->Answer("/v/pkg.deb", 404, "<html>not found</html>");
  server->Start();
  auto st = Download(kCreateFirst, "pkg.deb", server->Url("/v/"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), fmt::format("REQUEST {}: статус-код 404 отличный от 200", server->Url("/v/pkg.deb")));
  EXPECT_TRUE(Exists(dir_.Sub("pkg.deb")));
  EXPECT_EQ(ReadFile(dir_.Sub("pkg.deb")), "");
}

TEST_F(DownloadTest, CreateFirstFailedRequestLeavesTheEmptyFile) {
  const kelvo::testing::ClosedPort closed;
  const std::string url = closed.Url("/v/");
  auto st = Download(kCreateFirst, "pkg.deb", url);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Text(), StartsWith("REQUEST " + url + "pkg.deb: "));
  // The cause after the prefix comes from the HTTP client and its wording is not fixed here; the
  // test only requires that there is one.
  EXPECT_GT(st.error().Text().size(), ("REQUEST " + url + "pkg.deb: ").size());
  EXPECT_TRUE(Exists(dir_.Sub("pkg.deb")));
  EXPECT_EQ(ReadFile(dir_.Sub("pkg.deb")), "");

  // The status-checking variant creates nothing before an answer.
  st = Download(kStatusChecking, "preinst", url);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Text(), StartsWith("REQUEST " + url + "preinst: "));
  EXPECT_FALSE(Exists(dir_.Sub("preinst")));
}

// A broken transfer is not one of the disk errors that Useless names, so StoreBody keeps the
// partial file for a later attempt to continue.
TEST_F(DownloadTest, BodyCutShortFailsTheCopyAndLeavesThePartialFile) {
  const std::string body = RandomBytes(1 << 20);
  const size_t sent = 300000;
  auto server = NewServer();
  server->CutBody("/v/.*", body, sent);
  server->Start();
  for (auto variant : {kCreateFirst, kStatusChecking}) {
    SCOPED_TRACE(variant == kCreateFirst ? "create-first" : "status-checking");
    const std::string name = variant == kCreateFirst ? "a.deb" : "postinst";
    ::testing::internal::CaptureStderr();
    auto st = Download(variant, name, server->Url("/v/"));
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().Text(),
                StartsWith("во время копирования тела ответа в файл " + dir_.Sub(name) + " произошла ошибка: "));
    std::string kept = ReadFile(dir_.Sub(name));
    EXPECT_GT(kept.size(), 0u);
    // Only bounds are checked here, because the connection decides how much arrives before the cut
    // is seen. The test with PiecedClient below checks the exact count.
    EXPECT_LE(kept.size(), sent);
    // What is left must be a prefix of the body: a resume appends right after it, and a gap would
    // spoil the whole file.
    EXPECT_TRUE(body.compare(0, kept.size(), kept) == 0);
  }
}

// A small file system, so that running out of room costs no real disk.
TEST_F(DownloadTest, AFileThatCannotFitIsRefusedOrRemoved) {
  // The body needs 3145728 bytes plus the reserve of 1048576, 4194304 in all, while the file
  // system below holds 2097152 at most. It fails with the reserve and without it.
  const std::string body = RandomBytes(3 << 20);
  const std::string scratch = dir_.Path();
  // The server and the client are made in the forked child: a thread of the
  // parent could hold a lock at the fork that the child would then wait on
  // for ever.
  auto outcome = kelvo::testing::InPrivateMountNamespace([&]() -> std::string {
    // A mount that fails is returned as text and so fails the test at its end; only a missing
    // namespace leads to the skip.
    if (auto err = kelvo::testing::MountTmpfs(scratch, "2m"); !err.empty()) return err;
    auto server = NewServer();
    server->Answer("/v/sized.deb", 200, body);
    server->Answer("/v/postinst", 200, body);
    server->Answer("/v/chunked.deb", 200, body, /*chunked=*/true);
    server->Start();
    platform::HttpClientOptions options;
    options.CaFile = ca_->CertFile();
    options.BypassProxy = true;
    options.StallLimit = std::chrono::seconds(20);
    auto client = platform::NewCurlHttpClient(options);
    auto download = [&](DownloadVariant variant, const std::string& name, const std::string& dirUrl) {
      return DownloadItemFile(Params(variant, name, dirUrl), scratch, *client);
    };
    std::string report;
    // A gtest expectation that failed in the forked child would be recorded there and lost to the
    // parent. Failures are gathered as text instead and returned, and an empty report means that
    // all checks held.
    auto expect = [&](bool ok, const std::string& what) {
      if (!ok) report += what + "\n";
    };
    // A declared length that does not fit: refused before a byte is written.
    for (auto variant : {kCreateFirst, kStatusChecking}) {
      const std::string name = variant == kCreateFirst ? "sized.deb" : "postinst";
      auto st = download(variant, name, server->Url("/v/"));
      const std::string prefix =
          fmt::format("REQUEST {}: недостаточно места: файлу нужно {} байт и ещё {} байт запаса, а в {} свободно ",
                      server->Url("/v/" + name), body.size(), 1 << 20, scratch);
      // The message is matched at its start and its end only: the number between them is the free
      // space, which depends on the file system's own bookkeeping.
      expect(!st && st.error().Text().starts_with(prefix) && st.error().Text().ends_with(" байт"),
             name + ": " + (st ? "stored" : st.error().Text()));
      // The create-first variant has made its empty file, as for any refused answer.
      expect(variant == kCreateFirst ? ReadFile(dir_.Sub(name)).empty() : !Exists(dir_.Sub(name)),
             name + ": bytes were written");
    }
    // No declared length: the disk fills during the copy, and the partial
    // file goes so that the board keeps its room.
    ::testing::internal::CaptureStderr();
    // CheckRoom passes a body of unknown length, so the writes go on until one returns ENOSPC.
    // StoreBody counts that error as useless and unlinks the file.
    auto st = download(kCreateFirst, "chunked.deb", server->Url("/v/"));
    ::testing::internal::GetCapturedStderr();
    const std::string path = dir_.Sub("chunked.deb");
    expect(!st && st.error().Text() == "во время копирования тела ответа в файл " + path + " произошла ошибка: write " +
                                           path + ": No space left on device",
           "chunked: " + (st ? "stored" : st.error().Text()));
    expect(!Exists(path), "chunked: the partial file stayed");
    return report;
  });
  if (!outcome) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(*outcome, "");
}

TEST_F(DownloadTest, ReplacesAnExistingFileAndSetsMode0755WhateverTheMask) {
  // The old file is longer than the new body, so without truncation 9997 old bytes would follow
  // "new". Its mode is 0600, which opening an existing file does not change, so only the later
  // chmod can give 0755.
  WriteFile(dir_.Sub("tool"), std::string(10000, 'o'), 0600);
  auto server = NewServer();
  server->Answer("/v/tool", 200, "new");
  server->Start();
  auto st = [&] {
    // The mask lasts only as long as the lambda, so the assertions and later tests run with the
    // usual one. chmod ignores the mask, unlike the mode passed when a file is created.
    kelvo::testing::ScopedUmask mask(077);
    ::testing::internal::CaptureStderr();
    auto downloaded = Download(kCreateFirst, "tool", server->Url("/v/"));
    ::testing::internal::GetCapturedStderr();
    return downloaded;
  }();
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(ReadFile(dir_.Sub("tool")), "new");
  EXPECT_EQ(ModeOf(dir_.Sub("tool")), 0755);
}

TEST_F(DownloadTest, RefusesNamesOutsideTheScratchDirectoryBeforeAnyRequest) {
  // Atomic because the handler runs on the server's threads while the test reads the count on its
  // own.
  std::atomic<int> requests = 0;
  auto server = NewServer();
  // The pattern matches whatever path is asked for, so a request made with an odd or climbing path
  // would be counted too.
  server->Handle(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("x", "text/plain");
  });
  server->Start();
  // The scratch directory sits one level down, so a climb has somewhere to land.
  const std::string scratch = dir_.Sub("version");
  ASSERT_EQ(::mkdir(scratch.c_str(), 0755), 0);
  // Each name with the path it would reach: the user sees the whole refusal.
  const struct {
    std::string Name;
    // The path after its dots are resolved: "a/../../x" goes into a, back out, and then one level
    // above the scratch directory, which ends at x beside it.
    std::string Path;
  } refused[] = {
      {"", scratch}, {".", scratch}, {"..", dir_.Path()}, {"../x", dir_.Sub("x")}, {"a/../../x", dir_.Sub("x")},
  };
  for (auto variant : {kCreateFirst, kStatusChecking}) {
    for (const auto& [name, path] : refused) {
      SCOPED_TRACE("name \"" + name + "\"");
      // Emptied for each case, so that the count of one line below belongs to this call alone.
      output_->Lines.clear();
      auto st = DownloadItem(Params(variant, name, server->Url("/v/")), scratch, *client_);
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), "имя \"" + name + "\" недопустимо: путь \"" + path +
                                       "\" не лежит внутри директории \"" + scratch + "\"");
      // The event comes before the name is checked, so even a refused name leaves its line in the
      // log.
      ASSERT_EQ(output_->Lines.size(), 1u);
      EXPECT_THAT(output_->Lines[0], HasSubstr("\"message\":\"Скачивание\""));
    }
  }
  EXPECT_EQ(requests, 0);
  EXPECT_THAT(Entries(dir_.Path()), ::testing::ElementsAre("version"));
  EXPECT_THAT(Entries(scratch), ::testing::IsEmpty());
}

TEST_F(DownloadTest, UrlThatCannotBeFormedFailsWithTheInstallersMessage) {
  // "%zz" is no hexadecimal escape, so JoinUrlPath fails. That happens before either variant
  // creates a file or sends a request, which is why no server is needed and UrlFailure, not
  // RequestFailure, words the error.
  for (auto variant : {kCreateFirst, kStatusChecking}) {
    auto st = Download(variant, "x", "https://host/%zz/");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), R"(URL: parse "https://host/%zz/": invalid URL escape "%zz")");
    EXPECT_FALSE(Exists(dir_.Sub("x")));
  }
}

TEST_F(DownloadTest, FileThatCannotBeCreatedFailsWithTheCreationMessage) {
  auto server = NewServer();
  server->Answer("/v/.*", 200, "body");
  server->Start();
  // This directory is not created. The create-first variant fails before its request; the other
  // one fails after a 200, since CheckRoom treats a directory that statvfs cannot read as no
  // objection and leaves the error to the file's creation.
  const std::string gone = dir_.Sub("gone");
  for (auto variant : {kCreateFirst, kStatusChecking}) {
    auto st = DownloadItem(Params(variant, "f", server->Url("/v/")), gone, *client_);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "во время создания файла " + gone + "/f произошла ошибка: open " + gone +
                                     "/f: No such file or directory");
  }
}

// With a verified list every stored byte is hashed on the way in; what the
// list does not vouch for is refused with the item's request message and
// never left executable.
TEST_F(DownloadTest, AListOfSumsDecidesWhatIsStored) {
  // Longer than the 1 MiB that StoreBody hashes on the receiving thread, so the two large packages
  // go through the hashing thread while the short scripts are hashed in line.
  const std::string big = RandomBytes(3 << 20);
  auto server = NewServer();
  server->Answer("/v/good.deb", 200, big, /*chunked=*/true);
  server->Answer("/v/changed.deb", 200, big);
  server->Answer("/v/unlisted.deb", 200, "deb");
  server->Answer("/v/preinst", 200, "#!/bin/sh\n");
  server->Answer("/v/htop", 200, "#!/bin/sh\n");
  // Gives 404 to postinst and absent, which have no answer of their own. The list names the first
  // and not the second, and that alone makes one a failure and the other a success.
  server->Answer("/v/.*", 404, "not here");
  server->Start();
  // The sum of changed.deb is that of the body with one byte more, so the bytes served cannot
  // match it. unlisted.deb and htop are served but left out of the list.
  const platform::Sha256Sums sums = {
      {"good.deb", *platform::Sha256Hex(big)},
      {"changed.deb", *platform::Sha256Hex(big + "x")},
      {"preinst", *platform::Sha256Hex("#!/bin/sh\n")},
      {"postinst", *platform::Sha256Hex("#!/bin/sh\n")},
  };
  // The largest possible Size keeps the cap out of these cases, although the one object counts the
  // bytes of all of them.
  VersionFiles release{.Sums = sums, .Size = INT64_MAX};
  struct Case {
    DownloadVariant Variant;
    std::string Name;
    std::string Cause;  // empty: stored, executable, byte for byte
  };
  // The expected causes come from the same functions that the trust code offers for matching and
  // lookup, so this table checks that the cause is passed on and not how it is worded.
  const std::vector<Case> cases = {
      {kCreateFirst, "good.deb", ""},
      {kStatusChecking, "preinst", ""},
      {kCreateFirst, "changed.deb",
       platform::MatchSha256(sums, "changed.deb", *platform::Sha256Hex(big), config::kRelease.SumsFile).error().Text()},
      {kCreateFirst, "unlisted.deb",
       platform::LookupSha256(sums, "unlisted.deb", config::kRelease.SumsFile).error().Text()},
      {kStatusChecking, "htop", platform::LookupSha256(sums, "htop", config::kRelease.SumsFile).error().Text()},
      // The list promised the script, so its absence is no longer "no script".
      {kStatusChecking, "postinst",
       "статус-код 404 отличный от 200, а файл указан в списке контрольных сумм SHA256SUMS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    DownloadParams params = Params(c.Variant, c.Name, server->Url("/v/"));
    params.Files = &release;
    ::testing::internal::CaptureStderr();
    auto st = DownloadItem(params, dir_.Path(), *client_);
    ::testing::internal::GetCapturedStderr();
    const std::string path = dir_.Sub(c.Name);
    if (c.Cause.empty()) {
      ASSERT_TRUE(st) << st.error().Text();
      EXPECT_EQ(ReadFile(path), c.Name == "good.deb" ? big : "#!/bin/sh\n");
      EXPECT_EQ(ModeOf(path), 0755);
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), fmt::format("REQUEST {}: {}", server->Url("/v/" + c.Name), c.Cause));
    // The refused cases differ in what they leave: unlisted.deb is an empty file without the 0755
    // mode, since create-first made it before the list was asked, while htop and postinst are not
    // created at all.
    EXPECT_TRUE(!Exists(path) || ModeOf(path) != 0755) << "left executable";
  }
  // A file whose sum differs is not kept at all.
  EXPECT_FALSE(Exists(dir_.Sub("changed.deb")));
  // Without a script in the list, its absence is what it always was.
  DownloadParams params = Params(kStatusChecking, "absent", server->Url("/v/"));
  params.Files = &release;
  EXPECT_TRUE(DownloadItem(params, dir_.Path(), *client_));
  EXPECT_FALSE(Exists(dir_.Sub("absent")));
}

// A version's downloads together stop at its Size: the file that would pass
// it is removed as soon as its bytes do, whatever length the server claims.
TEST_F(DownloadTest, TheVersionsBytesStopAtItsSize) {
  // Together the two bodies are 203000 bytes. The second has no declared length, so only the
  // running count in CopyBody can find that it is too long.
  const std::string first(3000, 'a'), second(200000, 'b');
  auto server = NewServer();
  server->Answer("/v/first.deb", 200, first);
  server->Answer("/v/second.deb", 200, second, /*chunked=*/true);
  server->Start();
  // The exact total must pass and one byte less must fail. After first.deb 200000 bytes are left
  // for the first size, which second.deb fills exactly; for the second size 199999 are left, and
  // its last piece is refused before it is written.
  for (const std::int64_t size : {std::int64_t{203000}, std::int64_t{202999}}) {
    SCOPED_TRACE(size);
    // A new object for each size: Stored adds up over both files and would otherwise start the
    // second round already full.
    VersionFiles release{.Sums = platform::Sha256Sums{{"first.deb", *platform::Sha256Hex(first)},
                                                      {"second.deb", *platform::Sha256Hex(second)}},
                         .Size = size};
    ::testing::internal::CaptureStderr();
    platform::Status got;
    for (const std::string name : {"first.deb", "second.deb"}) {
      DownloadParams params = Params(kCreateFirst, name, server->Url("/v/"));
      params.Files = &release;
      got = DownloadItemFile(params, dir_.Path(), *client_);
      // Stops at the first failure, so that a later download cannot overwrite the status that is
      // checked below.
      if (!got) break;
    }
    ::testing::internal::GetCapturedStderr();
    if (size == 203000) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(release.Stored, 203000);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(),
              fmt::format("во время копирования тела ответа в файл {} произошла ошибка: файлы версии больше 202999 "
                          "байт, названных ключом Size её раздела в списке версий",
                          dir_.Sub("second.deb")));
    EXPECT_FALSE(Exists(dir_.Sub("second.deb")));
    // A bound and not an equality: pieces accepted before the refused one stay counted, and their
    // number depends on how the body arrived.
    EXPECT_LE(release.Stored, 202999);
  }
}

// What an earlier attempt left of a file: `bytes` on disk, with their digest.
KeptFile KeptPart(const std::string& path, const std::string& bytes) {
  // The digest must cover exactly the bytes on disk, because ContinuePart hashes on from it
  // without reading the part again. It is moved out during the download, so each result serves one
  // DownloadItem call.
  WriteFile(path, bytes);
  auto hash = std::make_shared<platform::Sha256>();
  hash->Update(bytes);
  return KeptFile{.Bytes = static_cast<std::int64_t>(bytes.size()), .Hash = std::move(hash)};
}

// A kept part is continued with one request for the rest, "Range:
// bytes=N-". A 206 from N is appended and the whole file matched; a 200
// replaces the part; a 416, or a continued file that does not match its sum
// (a part a power cut damaged), removes the part and the file is fetched
// whole once more; anything else removes it and fails the download, for a
// script too (the list promised it). A cut keeps what arrived for the next
// attempt.
TEST_F(DownloadTest, AKeptPartIsContinuedAsTheServerAnswers) {
  const std::string body = RandomBytes(300000);
  const std::string kept = body.substr(0, 100000);
  std::string other = body;
  // One bit is flipped past the kept part. The continued file has the right length and a right
  // beginning, and only the sum of the whole can tell that it is wrong.
  other[250000] ^= 1;
  const std::string rest = body.substr(100000);
  auto server = NewServer();
  std::mutex mu;
  std::vector<std::string> ranges;
  auto record = [&](const httplib::Request& req) {
    std::lock_guard lock(mu);
    // A request without the header is recorded as an empty string, so the list shows both how many
    // requests were made and which of them asked for the whole file.
    ranges.push_back(req.get_header_value("Range"));
  };
  auto stop = std::make_shared<kelvo::testing::StopSignal>();
  auto serveRange = [&, stop](bool honour) {
    return [&, stop, honour](const httplib::Request& req, httplib::Response& res) {
      record(req);
      kelvo::testing::ServeRange(req, res, kelvo::testing::MemoryBody(body), {}, stop, honour);
    };
  };
  auto answer = [&, stop](int status, std::string contentRange, std::string bytes, std::size_t sent) {
    return [&, stop, status, contentRange, bytes, sent](const httplib::Request& req, httplib::Response& res) {
      (void)kelvo::testing::TakeRangeStart(req);
      record(req);
      res.status = status;
      if (!contentRange.empty()) res.set_header("Content-Range", contentRange);
      kelvo::testing::BodyPlan plan;
      // A `sent` shorter than the body cuts the answer after that many bytes; SIZE_MAX therefore
      // means that the body is sent in full.
      if (sent < bytes.size()) {
        plan.Fault = kelvo::testing::FaultKind::kCut;
        plan.FaultAfter = sent;
      }
      kelvo::testing::ServeBody(res, kelvo::testing::MemoryBody(bytes), plan, stop);
    };
  };
  // A ranged request answered by `ranged`, a whole one with the file.
  auto wholeOtherwise = [&, stop](auto ranged) {
    // Needed where the part is given up and the file fetched again: the second request has no
    // Range header and must get the true body, or the retry could not succeed.
    return [&, stop, ranged](const httplib::Request& req, httplib::Response& res) {
      if (req.has_header("Range")) return ranged(req, res);
      record(req);
      kelvo::testing::ServeRange(req, res, kelvo::testing::MemoryBody(body), {}, stop);
    };
  };
  // Both ends are inclusive, so this names 200000 bytes, exactly the length of `rest`.
  const std::string range = "bytes 100000-299999/300000";
  server->Handle("/v/honoured.deb", serveRange(true));
  server->Handle("/v/ignored.deb", serveRange(false));
  server->Handle("/v/missing.deb", answer(404, "", "not here", SIZE_MAX));
  server->Handle("/v/postinst", answer(404, "", "not here", SIZE_MAX));
  server->Handle("/v/refused.deb", wholeOtherwise(answer(416, "bytes */300000", "", SIZE_MAX)));
  // The range starts at 0 and not at 100000. Appending such a body would put its bytes in the
  // wrong place, so the part is dropped before the file is opened.
  server->Handle("/v/elsewhere.deb", answer(206, "bytes 0-199999/300000", rest, SIZE_MAX));
  server->Handle("/v/norange.deb", answer(206, "", rest, SIZE_MAX));
  server->Handle("/v/changed.deb", wholeOtherwise(answer(206, range, other.substr(100000), SIZE_MAX)));
  server->Handle("/v/cut.deb", answer(206, range, rest, 50000));
  server->Start();

  struct Case {
    DownloadVariant Variant;
    std::string Name;
    std::string Cause;                                    // empty: the whole body stored, executable
    // Zero stands for success here and not for an empty file; the loop below tells the two kinds
    // of case apart by this field alone.
    long long LeftOnDisk;                                 // for a failure: the bytes left, -1 for none
    std::int64_t Stored;                                  // the version's bytes afterwards
    std::vector<std::string> Ranges = {"bytes=100000-"};  // of each request made
  };
  const std::vector<std::string> thenWhole = {"bytes=100000-", ""};
  const std::string refused = "статус-код {} в ответ на запрос продолжения файла с байта 100000";
  // Stored starts at 100000 in each case. An ignored range takes the part off and adds the whole,
  // 100000 - 100000 + 300000; a dropped part leaves 0; the cut answer adds its 50000 to make
  // 150000. That last case fails with an empty Cause, so its text is not compared.
  const std::vector<Case> cases = {
      {kCreateFirst, "honoured.deb", "", 0, 300000},
      {kStatusChecking, "honoured.deb", "", 0, 300000},
      {kCreateFirst, "ignored.deb", "", 0, 300000},
      {kCreateFirst, "missing.deb", fmt::format(fmt::runtime(refused), 404), -1, 0},
      {kStatusChecking, "postinst", fmt::format(fmt::runtime(refused), 404), -1, 0},
      {kCreateFirst, "refused.deb", "", 0, 300000, thenWhole},
      {kCreateFirst, "elsewhere.deb",
       "ответ 206 на запрос продолжения файла с байта 100000 начинается не с него (Content-Range: \"bytes "
       "0-199999/300000\")",
       -1, 0},
      {kCreateFirst, "norange.deb",
       "ответ 206 на запрос продолжения файла с байта 100000 начинается не с него (Content-Range: \"\")", -1, 0},
      {kCreateFirst, "changed.deb", "", 0, 300000, thenWhole},
      {kCreateFirst, "cut.deb", "", 150000, 150000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ranges.clear();
    const std::string path = dir_.Sub(c.Name);
    const platform::Sha256Sums sums = {{c.Name, *platform::Sha256Hex(body)}};
    // Size is exactly one whole file. If the bytes of a discarded part stayed in Stored, the
    // second, whole fetch would pass the cap and fail, so the retry cases also prove that the
    // count is taken back.
    VersionFiles release{.Sums = sums, .Size = 300000, .Stored = 100000};
    release.Kept[c.Name] = KeptPart(path, kept);
    DownloadParams params = Params(c.Variant, c.Name, server->Url("/v/"));
    params.Files = &release;
    ::testing::internal::CaptureStderr();
    auto st = DownloadItem(params, dir_.Path(), *client_);
    const std::string bar = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ranges, c.Ranges);
    // ContinuePart erases the entry before it asks, so the whole fetch that may follow does not
    // find the part again.
    EXPECT_FALSE(release.Kept.contains(c.Name)) << "one request per file";
    EXPECT_EQ(release.Stored, c.Stored);
    if (c.LeftOnDisk == 0) {
      ASSERT_TRUE(st) << st.error().Text();
      EXPECT_TRUE(ReadFile(path) == body);
      EXPECT_EQ(ModeOf(path), 0755);
      continue;
    }
    ASSERT_FALSE(st);
    if (!c.Cause.empty()) {
      EXPECT_EQ(st.error().Text(), fmt::format("REQUEST {}: {}", server->Url("/v/" + c.Name), c.Cause));
    }
    if (c.LeftOnDisk < 0) {
      EXPECT_FALSE(Exists(path));
    } else {
      EXPECT_TRUE(ReadFile(path) == body.substr(0, static_cast<std::size_t>(c.LeftOnDisk)));
      // The mode is set only after the sum has matched, so a part kept for the next attempt cannot
      // be run meanwhile.
      EXPECT_NE(ModeOf(path), 0755);
    }
  }
}

// The bar of a continued file counts the kept bytes and the new ones against
// the whole length, the rate only the new ones; a kept whole file is not
// asked for and shows its finished line at once.
TEST_F(DownloadTest, KeptBytesShowOnTheBarAndAWholeFileIsNotFetched) {
  const std::string body = RandomBytes(300000);
  auto server = NewServer();
  server->AnswerRange("/v/part.deb", body);
  // A request for this file would be refused and fail the test, so success shows that the kept
  // copy was used without asking.
  server->Answer("/v/whole.deb", 404, "must not be asked for");
  server->Start();
  const platform::Sha256Sums sums = {{"part.deb", *platform::Sha256Hex(body)},
                                     {"whole.deb", *platform::Sha256Hex(body)}};
  // Stored already holds the kept bytes of both files, 100000 and 300000. Only the missing 200000
  // of part.deb are added, which ends at 600000, exactly Size.
  VersionFiles release{.Sums = sums, .Size = 600000, .Stored = 400000};
  release.Kept["part.deb"] = KeptPart(dir_.Sub("part.deb"), body.substr(0, 100000));
  WriteFile(dir_.Sub("whole.deb"), body);
  // No digest is given: TakeWholeFile uses only the byte count, for the bar, and sets the mode. It
  // does not read the file again, so Whole may be set only for a file already matched with its
  // sum.
  release.Kept["whole.deb"] = {.Bytes = 300000, .Whole = true};

  for (const std::string name : {"part.deb", "whole.deb"}) {
    DownloadParams params = Params(kCreateFirst, name, server->Url("/v/"));
    params.Files = &release;
    ::testing::internal::CaptureStderr();
    auto st = DownloadItem(params, dir_.Path(), *client_);
    const std::string bar = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_TRUE(ReadFile(dir_.Sub(name)) == body);
    EXPECT_EQ(ModeOf(dir_.Sub(name)), 0755);
    if (name == "part.deb") {
      // 100000 of 300000 is 33.3 per cent, shown as 33. The bar starts there and not at 0 because
      // StoreBody passes it the kept bytes.
      EXPECT_THAT(bar, StartsWith("\rСкачивание part.deb  33% ["));
      EXPECT_THAT(bar, HasSubstr("] (100000/300000, 0 it/hr) [0s:0s]"));
      EXPECT_THAT(bar, HasSubstr("] (300000/300000, "));
    } else {
      EXPECT_EQ(bar, "\rСкачивание whole.deb 100% [" + Repeated("\x1b[32m=\x1b[0m", 25) +
                         "] (300000/300000, 0 it/hr)\x1b[0m\n");
    }
  }
  EXPECT_EQ(release.Stored, 600000);
  // Each kept file's "Скачивание" event is written as for any download.
  EXPECT_EQ(output_->Lines.size(), 2u);
}

}  // namespace
}  // namespace kelvo::entity

namespace kelvo::entity {
namespace {

// A body handed out in pieces of one size, short reads included as a slow
// link gives them, and optionally failing after `failAfter` bytes.
class PiecedResponse final : public platform::HttpResponse {
 public:
  // `failAfter` must be greater than the body's length for a transfer that ends well: at an equal
  // value Read would fail where it should report the end.
  PiecedResponse(std::string body, std::size_t piece, std::size_t failAfter)
      : body_(std::move(body)), piece_(piece), failAfter_(failAfter) {}
  int StatusCode() const override { return 200; }
  // The full length is declared even when the body will be cut, as a server does whose connection
  // breaks half-way.
  std::int64_t ContentLength() const override { return static_cast<std::int64_t>(body_.size()); }
  std::string ContentRange() const override { return ""; }
  platform::Result<std::size_t> Read(char* buffer, std::size_t capacity) override {
    if (at_ >= failAfter_) return platform::Fail(platform::Error::New("transfer closed with bytes remaining"));
    // The smallest limit wins: the caller's buffer, the piece, what is left of the body, or what
    // is left before the failure. The check above keeps the last difference from going below zero.
    // At the end of the body the result is 0, which CopyBody takes as the end.
    const std::size_t n = std::min({capacity, piece_, body_.size() - at_, failAfter_ - at_});
    std::memcpy(buffer, body_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string body_;
  std::size_t piece_, failAfter_, at_ = 0;
};

class PiecedClient final : public platform::HttpClient {
 public:
  PiecedClient(std::string body, std::size_t piece, std::size_t failAfter)
      : body_(std::move(body)), piece_(piece), failAfter_(failAfter) {}
  platform::Result<std::unique_ptr<platform::HttpResponse>> Get(const std::string&) override {
    // Each request gets its own response, which starts at the first byte again.
    return std::make_unique<PiecedResponse>(body_, piece_, failAfter_);
  }
  // The offset is ignored and the whole body comes with status 200, like a server without ranges.
  // The test below has no kept files, so it does not come this way.
  platform::Result<std::unique_ptr<platform::HttpResponse>> GetFrom(const std::string& url, std::int64_t) override {
    return Get(url);
  }

 private:
  std::string body_;
  std::size_t piece_, failAfter_;
};

// What is stored is the body byte for byte whatever the pieces the link
// hands over (one byte, TLS's 16 KiB, more than the copy's buffer), with or
// without the signed list's hashing; a body cut part-way leaves on disk
// every byte that came before the cut, buffered or not, which is what a
// resume continues from.
TEST_F(DownloadTest, StoredBytesAreTheBodyWhateverThePiecesAndACutKeepsWhatCame) {
  const std::string body = RandomBytes(300000);
  // The declared 300000 bytes give a buffer of 131072. With the largest piece the buffer is the
  // limit, and the reads are 131072, 131072 and 37856 bytes.
  for (std::size_t piece : {std::size_t{1}, std::size_t{16 * 1024}, std::size_t{1 << 20}}) {
    for (bool listed : {false, true}) {
      // The first value lies past the end and so means no cut. 200001 is a multiple of neither
      // 16384 nor 131072, so the failure comes after a short read whose bytes must already be on
      // disk.
      for (std::size_t cut : {body.size() + 1, std::size_t{200001}}) {
        SCOPED_TRACE(fmt::format("pieces of {}, {}, cut at {}", piece, listed ? "listed" : "unlisted", cut));
        PiecedClient client(body, piece, cut);
        const std::string name = "pieced.deb";
        // Made anew for each combination, as Stored would add up over them. The Size of 1 MiB lies
        // well above the body, so the cap plays no part here.
        VersionFiles release{.Sums = platform::Sha256Sums{{name, *platform::Sha256Hex(body)}}, .Size = 1 << 20};
        // The URL only has to be well formed for JoinUrlPath; PiecedClient does not look at it and
        // nothing is sent.
        DownloadParams params = Params(kCreateFirst, name, "https://example.invalid/v/");
        if (listed) params.Files = &release;
        ::testing::internal::CaptureStderr();
        auto st = DownloadItem(params, dir_.Path(), client);
        (void)::testing::internal::GetCapturedStderr();
        if (cut > body.size()) {
          ASSERT_TRUE(st) << st.error().Text();
          EXPECT_TRUE(ReadFile(dir_.Sub(name)) == body);
        } else {
          ASSERT_FALSE(st);
          // The exact prefix is expected for listed files too: the copy's error is returned before
          // the digest is compared, so the missing bytes do not count as a wrong sum and the part
          // is not removed.
          EXPECT_TRUE(ReadFile(dir_.Sub(name)) == body.substr(0, cut)) << ReadFile(dir_.Sub(name)).size();
        }
        ::unlink(dir_.Sub(name).c_str());
      }
    }
  }
}

}  // namespace
}  // namespace kelvo::entity
