// HTTPS GET with the body read piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/error.h"

namespace kelvo::platform {

// The final response of a request; the body is pulled in pieces so that
// nothing is ever held whole in memory.
class HttpResponse {
 public:
  virtual ~HttpResponse() = default;
  virtual int StatusCode() const = 0;
  // Declared body length, -1 when the answer declares none.
  virtual std::int64_t ContentLength() const = 0;
  // The final answer's Content-Range as sent, "" when it has none.
  virtual std::string ContentRange() const = 0;
  // Up to `capacity` (> 0) bytes into `buffer`; 0 at the end of the body. A
  // failed transfer (connection lost, body cut short, stall) is an error, and
  // every later call returns the same error.
  virtual Result<std::size_t> Read(char* buffer, std::size_t capacity) = 0;
};

// A prepared request: the method (only "GET" is ever sent) and the URL, with
// no body and no headers of our own (a continued download's Range is
// HttpClient::GetFrom's).
struct HttpRequest {
  std::string Method;
  std::string Url;
};

// A GET of `url`; fails when `url` does not parse as a URL.
Result<HttpRequest> NewGetRequest(const std::string& url);

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends a GET of `url` with no headers of our own; returns once the final
  // response's head is in, or an error (connection, certificate, redirect).
  virtual Result<std::unique_ptr<HttpResponse>> Get(const std::string& url) = 0;
  // The same GET with one header of our own, "Range: bytes=<from>-", for
  // the rest of a file whose first `from` (> 0) bytes are at hand. The
  // server decides: 206 with a Content-Range, 200 with the whole file, or
  // any other answer; the caller judges which.
  virtual Result<std::unique_ptr<HttpResponse>> GetFrom(const std::string& url, std::int64_t from) = 0;

  // Sends a prepared request through Get; any method but "GET" is refused.
  Result<std::unique_ptr<HttpResponse>> Do(const HttpRequest& request);
};

}  // namespace kelvo::platform
