/*
 * Creates the directory, the CA inside it and the leaf once, and hands out client options and
 * servers that match them. The pointers are static, so the helpers work only between suite set-up
 * and tear-down.
 */
#include "support/https_fixture.h"

namespace kelvo::testing {

void HttpsFixture::SetUpTestSuite() {
  caDir_ = new TempDir;
  ca_ = new TestCa(caDir_->Path());
  leaf_ = new CertFiles(ca_->IssueLeaf("localhost"));
}

void HttpsFixture::TearDownTestSuite() {
  // Reverse order of creation; the null pointers leave a clean start for the next suite sharing
  // these statics.
  delete leaf_;
  delete ca_;
  delete caDir_;
  leaf_ = nullptr;
  ca_ = nullptr;
  caDir_ = nullptr;
}

platform::HttpClientOptions HttpsFixture::TrustingOptions() {
  platform::HttpClientOptions options;
  options.CaFile = ca_->CertFile();
  options.BypassProxy = true;
  return options;
}

std::unique_ptr<TestServer> HttpsFixture::NewServer() { return std::make_unique<TestServer>(*leaf_); }

}  // namespace kelvo::testing
