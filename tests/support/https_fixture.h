// A test CA and a loopback leaf it signs, made once per test suite, for the
// tests of everything that downloads over HTTPS.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "platform/http/curl_http_client.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/tls_server.h"

namespace kelvo::testing {

class HttpsFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  // A client built with these trusts the test CA alone and takes no proxy
  // from the environment.
  static platform::HttpClientOptions TrustingOptions();
  // An HTTPS server with the suite's leaf, to be given its answers and started.
  static std::unique_ptr<TestServer> NewServer();

  inline static TempDir* caDir_ = nullptr;
  inline static TestCa* ca_ = nullptr;
  inline static CertFiles* leaf_ = nullptr;
};

}  // namespace kelvo::testing
