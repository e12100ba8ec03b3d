#include "support/https_fixture.h"

namespace kelvo::testing {

void HttpsFixture::SetUpTestSuite() {
  ca_dir_ = new TempDir;
  ca_ = new TestCa(ca_dir_->path());
  leaf_ = new CertFiles(ca_->IssueLeaf("localhost"));
}

void HttpsFixture::TearDownTestSuite() {
  delete leaf_;
  delete ca_;
  delete ca_dir_;
  leaf_ = nullptr;
  ca_ = nullptr;
  ca_dir_ = nullptr;
}

platform::HttpClientOptions HttpsFixture::TrustingOptions() {
  platform::HttpClientOptions options;
  options.CaFile = ca_->CertFile();
  options.BypassProxy = true;
  return options;
}

std::unique_ptr<TestServer> HttpsFixture::NewServer() { return std::make_unique<TestServer>(*leaf_); }

}  // namespace kelvo::testing
