/*
 * Hands out clients that hold nothing but their options: each Get builds a transfer, opens it and,
 * if that succeeds, returns the transfer itself as the response to read from.
 */
#include "platform/curl_http_client.h"

#include <curl/curl.h>

#include <mutex>
#include <utility>

#include "platform/curl_transfer.h"

namespace kelvo::platform {
namespace {

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientOptions options) : options_(std::move(options)) {
    // libcurl's global set-up runs once per process, even when clients are built on several
    // threads.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  Result<std::unique_ptr<HttpResponse>> Get(const std::string& url) override {
    auto transfer = std::make_unique<CurlTransfer>(url, options_);
    KELVO_TRY(transfer->Open());
    return std::unique_ptr<HttpResponse>(std::move(transfer));
  }

 private:
  HttpClientOptions options_;
};

}  // namespace

std::unique_ptr<HttpClient> NewCurlHttpClient(HttpClientOptions options) {
  return std::make_unique<CurlHttpClient>(std::move(options));
}

}  // namespace kelvo::platform
