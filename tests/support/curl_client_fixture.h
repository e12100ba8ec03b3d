// What the tests of the libcurl HTTPS client share, one file per concern
// (src/platform/curl_*_test.cpp): the suite's test CA, a client that trusts
// it alone, and ways to read what the client gives.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/http/curl_http_client.h"
#include "platform/http/http_client.h"
#include "support/https_fixture.h"

namespace kelvo::testing {

// One fixture for every file, so gtest keeps them in one suite.
class CurlHttpClientTest : public HttpsFixture {
 protected:
  // Trusts the test CA alone, takes no proxy from the environment, and
  // gives up on a transfer that brings nothing for `stall`.
  static std::unique_ptr<platform::HttpClient> Client(std::chrono::milliseconds stall = std::chrono::seconds(120));

  // The error of a GET that must fail before the head is in.
  static std::string GetError(platform::HttpClient& client, const std::string& url);
};

// Reads the whole body in pieces of `piece` bytes, so pieces are split and
// resumed.
platform::Result<std::string> ReadAll(platform::HttpResponse& response, std::size_t piece = 1000);

// `n` bytes that are the same in every run.
std::string RandomBytes(std::size_t n);

}  // namespace kelvo::testing
