#include "storage/remote_storage.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "entity/installers.h"
#include "entity/download_fixture_for_test.h"
#include "support/tls_server.h"

namespace kelvo::storage {
namespace {

const std::string kTable = "[v1.4.0_d15.03.24]\nTest = no\nDate = 15.03.24\nVersion = 1.4.0\nDebs = a.deb\n";

class RemoteStorageTest : public entity::testing::DownloadFixture {
 protected:
  platform::Result<std::vector<entity::VersionSection>> List(const std::string& base, bool devMode = false) {
    config::Config cfg;
    cfg.KelvoOsUpdateUrl = base;
    cfg.DevMode = devMode;
    return NewRemoteStorage(cfg, logger_, *client_)->GetVersionList();
  }
};

TEST_F(RemoteStorageTest, ReadsTheTableUnderTheBaseUrl) {
  auto server = NewServer();
  server->Answer("/os/kelvo-os-version-table", 200, kTable);
  server->Start();
  for (std::string base : {server->Url("/os/"), server->Url("/os")}) {
    SCOPED_TRACE(base);
    auto list = List(base);
    ASSERT_TRUE(list) << list.error().Text();
    ASSERT_EQ(list->size(), 1u);
    auto* deb = dynamic_cast<const entity::Deb*>((*list)[0].DebList.at(0).get());
    ASSERT_NE(deb, nullptr);
    EXPECT_EQ(deb->VersionDirUrl, server->Url("/os/v1.4.0_d15.03.24"));
  }
}

TEST_F(RemoteStorageTest, AnswersOtherThan200RefuseTheTable) {
  auto server = NewServer();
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
  plain.Answer("/kelvo-os-version-table", 200, kTable);
  plain.Start();
  auto server = NewServer();
  server->Redirect("/moved/kelvo-os-version-table", server->Url("/os/kelvo-os-version-table"));
  server->Redirect("/plain/kelvo-os-version-table", plain.Url("/kelvo-os-version-table"));
  server->Answer("/os/kelvo-os-version-table", 200, kTable);
  server->Start();

  auto moved = List(server->Url("/moved/"));
  ASSERT_TRUE(moved) << moved.error().Text();
  EXPECT_EQ(moved->size(), 1u);

  auto plainList = List(server->Url("/plain/"));
  ASSERT_FALSE(plainList);
  EXPECT_NE(plainList.error().Text().find("only HTTPS"), std::string::npos) << plainList.error().Text();
}

TEST_F(RemoteStorageTest, EmptyBodyIsAnEmptyListAndFaultsComeBackUnchanged) {
  auto server = NewServer();
  server->Answer("/empty/kelvo-os-version-table", 200, "", /*chunked=*/true);
  server->Answer("/bad/kelvo-os-version-table", 200, "[v1\n");
  server->CutBody("/cut/kelvo-os-version-table", kTable, 10);
  server->Start();

  auto empty = List(server->Url("/empty/"));
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_TRUE(empty->empty());

  auto bad = List(server->Url("/bad/"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "unclosed section: [v1\n");

  auto cut = List(server->Url("/cut/"));
  ASSERT_FALSE(cut);
  EXPECT_NE(cut.error().Text().find("transfer closed"), std::string::npos) << cut.error().Text();

  kelvo::testing::ClosedPort closed;
  auto down = List(closed.Url("/os/"));
  ASSERT_FALSE(down);
  EXPECT_NE(down.error().Text().find("Couldn't connect"), std::string::npos) << down.error().Text();
}

TEST_F(RemoteStorageTest, ATableBeyondTheLimitIsRefusedWhetherItsLengthIsDeclaredOrNot) {
  // A comment fills the table up to the size; the one section stays valid.
  auto tableOf = [](std::size_t size) { return kTable + "#" + std::string(size - kTable.size() - 2, 'c') + "\n"; };
  const std::size_t limit = static_cast<std::size_t>(kMaxVersionListSize);
  auto server = NewServer();
  server->Answer("/fits/kelvo-os-version-table", 200, tableOf(limit));
  server->Answer("/declared/kelvo-os-version-table", 200, tableOf(limit + 1));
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

}  // namespace
}  // namespace kelvo::storage
