#include "platform/http/curl_http_client.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "platform/http/curl_session.h"
#include "platform/http/curl_transfer.h"

namespace kelvo::platform {
namespace {

// One session (multi and share handle) for the life of the client and a
// fresh easy handle per request, rather than one easy handle reused: the
// connection and TLS session caches outlive each request, while a request
// starts with none of the previous one's options, callbacks or pause state,
// and two responses may be open at once. Each response holds the session
// too, so it may outlive the client.
class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientOptions options)
      : options_(std::move(options)), session_(std::make_shared<CurlSession>()) {}

  Result<std::unique_ptr<HttpResponse>> Get(const std::string& url) override { return open(url, std::nullopt); }
  Result<std::unique_ptr<HttpResponse>> GetFrom(const std::string& url, std::int64_t from) override {
    return open(url, from);
  }

 private:
  Result<std::unique_ptr<HttpResponse>> open(const std::string& url, std::optional<std::int64_t> from) {
    auto transfer = std::make_unique<CurlTransfer>(url, options_, session_, from);
    KELVO_TRY(transfer->Open());
    return std::unique_ptr<HttpResponse>(std::move(transfer));
  }

  HttpClientOptions options_;
  std::shared_ptr<CurlSession> session_;
};

}  // namespace

std::unique_ptr<HttpClient> NewCurlHttpClient(HttpClientOptions options) {
  return std::make_unique<CurlHttpClient>(std::move(options));
}

}  // namespace kelvo::platform
