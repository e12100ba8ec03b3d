#include "platform/http/http_client.h"

#include <fmt/format.h>

#include "platform/http/url_join.h"
#include "platform/text/go_quote.h"

namespace kelvo::platform {

Result<HttpRequest> NewGetRequest(const std::string& url) {
  auto parsed = ParseUrl(url);
  if (!parsed) return Fail(parsed.error());
  return HttpRequest{"GET", url};
}

Result<std::unique_ptr<HttpResponse>> HttpClient::Do(const HttpRequest& request) {
  if (request.Method != "GET") {
    return Fail(
        Error::New(fmt::format("{} {}: only GET requests are supported", GoQuote(request.Method), request.Url)));
  }
  return Get(request.Url);
}

}  // namespace kelvo::platform
