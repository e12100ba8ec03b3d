// What the download and installer tests share: the suite's test CA and
// loopback leaf, a client that trusts only that CA, a logger that keeps its
// lines and a scratch directory.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/curl_http_client.h"
#include "platform/log/logger.h"
#include "support/https_fixture.h"
#include "support/temp_dir.h"

namespace kelvo::testing {

class RecordingOutput : public platform::LogOutput {
 public:
  platform::Status WriteLine(std::string_view line) override {
    Lines.emplace_back(line);
    return {};
  }
  std::vector<std::string> Lines;
};

// A line with its RFC 3339 "time" value replaced by "<time>"; lines whose time
// is not of that form keep it, so a comparison shows them.
std::string MaskTime(const std::string& line);

class DownloadFixture : public HttpsFixture {
 protected:
  void SetUp() override {
    client_ = platform::NewCurlHttpClient(TrustingOptions());
    output_ = std::make_shared<RecordingOutput>();
    logger_ = platform::Logger(output_);
  }

  // The logged lines so far, each with its time masked.
  std::vector<std::string> MaskedLines() const;

  std::unique_ptr<platform::HttpClient> client_;
  std::shared_ptr<RecordingOutput> output_;
  platform::Logger logger_;
  TempDir dir_;  // the scratch directory
};

}  // namespace kelvo::testing
