/*
 * Gives a test ready-made clients and turns what they return into plain strings that can be
 * compared.
 */
#include "support/curl_client_fixture.h"

#include <random>

namespace kelvo::testing {

std::unique_ptr<platform::HttpClient> CurlHttpClientTest::Client(std::chrono::milliseconds stall) {
  platform::HttpClientOptions options = TrustingOptions();
  options.StallLimit = stall;
  return platform::NewCurlHttpClient(options);
}

std::string CurlHttpClientTest::GetError(platform::HttpClient& client, const std::string& url) {
  auto r = client.Get(url);
  // A success is reported as text too, so a test that expects an error fails with the status in
  // view.
  if (r) return "unexpected success, status " + std::to_string((*r)->StatusCode());
  return r.error().Text();
}

platform::Result<std::string> ReadAll(platform::HttpResponse& response, std::size_t piece) {
  std::string body;
  std::string buf(piece, '\0');
  while (true) {
    auto n = response.Read(buf.data(), buf.size());
    if (!n) return platform::Fail(n.error());
    // Zero bytes mark the end of the body. An error on any read drops what was gathered before it.
    if (*n == 0) return body;
    body.append(buf.data(), *n);
  }
}

std::string RandomBytes(std::size_t n) {
  // The engine starts afresh from a fixed seed on each call, so a shorter result is a prefix of a
  // longer one.
  std::mt19937 gen(42);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

}  // namespace kelvo::testing
