// One GET over libcurl turned into a pull-style response: Open() returns when
// the final head is in, Read() hands the body out piece by piece.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <curl/curl.h>

#include "platform/error.h"
#include "platform/http/curl_http_client.h"
#include "platform/http/curl_session.h"
#include "platform/http/http_client.h"
#include "platform/http/throughput_window.h"

namespace kelvo::platform {

class CurlTransfer final : public HttpResponse {
 public:
  // With `from`, the request asks for the body from that byte on ("Range:
  // bytes=<from>-").
  CurlTransfer(std::string url, const HttpClientOptions& options, std::shared_ptr<CurlSession> session,
               std::optional<std::int64_t> from = std::nullopt);
  ~CurlTransfer() override;
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // Sends the request and follows redirects until the final response's
  // header block has ended.
  Status Open();

  int StatusCode() const override { return status_; }
  std::int64_t ContentLength() const override { return length_; }
  std::string ContentRange() const override { return contentRange_; }
  Result<std::size_t> Read(char* buffer, std::size_t capacity) override;

 private:
  using Clock = std::chrono::steady_clock;

  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static size_t onBody(char* data, size_t size, size_t count, void* self);
  void headerLine(std::string_view line);

  Status configure();
  // Drives the transfer until `ready()` holds or the transfer ends.
  template <class Ready>
  Status pump(Ready ready);
  // How long the pump may wait for the server before a time limit needs
  // another look; a limit passed ends the transfer with its error.
  Result<Clock::duration> timeLeft(Clock::time_point now);
  Result<std::size_t> readPiece(char* buffer, std::size_t capacity);
  // The time of the body so far without the time the caller held it.
  ThroughputWindow::Duration bodyTime(Clock::time_point now) const { return now - bodyStart_ - callerTime_; }
  // Hands every finished transfer of the multi handle its outcome, whichever
  // transfer's pump noticed it.
  void collectFinished();
  void finish(CURLcode result);
  // Reads and drops the rest of a body the caller left unread, if it is short
  // and arrives at once, so that its connection can be kept.
  void drainShortRest();
  Error stop(Error err);
  Error transferError(CURLcode code) const;
  Error failed(const std::string& detail) const;
  // A failure on the way to the server: with the run's proxy in use, the
  // text names it; without one, a server that was never reached
  // (`unreached`) gets a sentence on where a proxy is set.
  Error linkFailed(const std::string& detail, bool unreached) const;
  // A sentence about the board's clock when it, rather than the server, is
  // the likely cause of a refused certificate; empty otherwise.
  std::string clockHint() const;
  bool havePiece() const { return piecePos_ < piece_.size(); }

  std::string url_;
  std::string range_;  // "<from>-", or empty for the whole body
  HttpClientOptions options_;
  std::shared_ptr<CurlSession> session_;
  CURLM* multi_ = nullptr;  // the session's
  CURL* easy_ = nullptr;
  bool attached_ = false;
  char errbuf_[CURL_ERROR_SIZE] = {};

  // The header block being received, and the redirect that was last followed.
  bool blockHasLocation_ = false;
  std::string blockLocation_;
  std::string contentRange_;  // of the block being received, then of the final one
  std::string redirectedTo_;

  bool headDone_ = false;
  int status_ = 0;
  std::int64_t length_ = -1;
  std::int64_t bodyReceived_ = 0;

  // During a Read, where the body goes first: the rest of the caller's
  // buffer. Only what does not fit there is held, as at most one piece;
  // curl is paused while it is unread.
  char* target_ = nullptr;
  std::size_t targetRoom_ = 0;
  std::size_t targetFilled_ = 0;
  std::string piece_;
  size_t piecePos_ = 0;
  bool paused_ = false;
  bool finished_ = false;
  std::optional<Error> failure_;

  // The time limits. The stall timer restarts with every byte from the
  // server and with every Read; the head deadline runs from Open.
  Clock::time_point lastData_;
  Clock::time_point headDeadline_;
  ThroughputWindow window_;
  Clock::time_point bodyStart_;
  Clock::duration callerTime_{};
  Clock::time_point returnedAt_;  // when the caller last got control back
};

}  // namespace kelvo::platform
