// What the download and installer tests share: a test CA with a loopback
// leaf, a client that trusts only that CA, and a logger that keeps its lines.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/curl_http_client.h"
#include "platform/logger.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/tls_server.h"

namespace kelvo::entity::testing {

class RecordingOutput : public platform::LogOutput {
 public:
  platform::Status WriteLine(std::string_view line) override {
    lines.emplace_back(line);
    return {};
  }
  std::vector<std::string> lines;
};

// A line with its RFC 3339 "time" value replaced by "<time>"; lines whose time
// is not of that form keep it, so a comparison shows them.
inline std::string MaskTime(const std::string& line) {
  static const std::regex time(R"re("time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)")re");
  return std::regex_replace(line, time, R"("time":"<time>")");
}

class DownloadFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_dir_ = new kelvo::testing::TempDir;
    ca_ = new kelvo::testing::TestCa(ca_dir_->path());
    leaf_ = new kelvo::testing::CertFiles(ca_->IssueLeaf("localhost"));
  }
  static void TearDownTestSuite() {
    delete leaf_;
    delete ca_;
    delete ca_dir_;
  }

  void SetUp() override {
    platform::HttpClientOptions options;
    options.CaFile = ca_->CertFile();
    options.BypassProxy = true;
    client_ = platform::NewCurlHttpClient(options);
    output_ = std::make_shared<RecordingOutput>();
    logger_ = platform::Logger(output_);
  }

  std::unique_ptr<kelvo::testing::TestServer> NewServer() {
    return std::make_unique<kelvo::testing::TestServer>(*leaf_);
  }

  std::vector<std::string> MaskedLines() const {
    std::vector<std::string> out;
    for (const auto& line : output_->lines) out.push_back(MaskTime(line));
    return out;
  }

  inline static kelvo::testing::TempDir* ca_dir_ = nullptr;
  inline static kelvo::testing::TestCa* ca_ = nullptr;
  inline static kelvo::testing::CertFiles* leaf_ = nullptr;

  std::unique_ptr<platform::HttpClient> client_;
  std::shared_ptr<RecordingOutput> output_;
  platform::Logger logger_;
  kelvo::testing::TempDir dir_;  // the scratch directory
};

}  // namespace kelvo::entity::testing
