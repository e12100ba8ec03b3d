#include "platform/http/curl_transfer.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <openssl/x509_vfy.h>

#include "platform/text/go_quote.h"

namespace kelvo::platform {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// A limit for a message: "60", "2.5".
double Seconds(std::chrono::milliseconds limit) { return static_cast<double>(limit.count()) / 1000; }

std::string Bytes(std::int64_t n) {
  if (n % 1024 == 0) return fmt::format("{} КиБ", n / 1024);
  return fmt::format("{} байт", n);
}

std::string Day(std::chrono::system_clock::time_point t) {
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(t)};
  return fmt::format("{:02}.{:02}.{:04}", static_cast<unsigned>(day.day()), static_cast<unsigned>(day.month()),
                     static_cast<int>(day.year()));
}

// libcurl names a proxy it cannot use by the whole string it was given
// ("Unsupported proxy scheme for '...'"): a password in it must not reach a
// text.
std::string RedactProxyIn(std::string text, const ProxyChoice& proxy) {
  const auto replace = [&text](const std::string& from, const std::string& to) {
    if (from.empty() || from == to) return;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  };
  replace(proxy.Url, proxy.RedactedUrl());
  const size_t scheme = proxy.Url.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t at = proxy.Url.rfind('@');
  if (at != std::string::npos && at > start) replace(proxy.Url.substr(start, at - start + 1), "***@");
  return text;
}

// The server (or, with a proxy, the proxy) could not be resolved or no TCP
// connection to it was made.
bool Unreached(CURL* easy, CURLcode code) {
  if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT) return true;
  if (code != CURLE_OPERATION_TIMEDOUT) return false;
  // libcurl's only time limit here is the connection's, which covers the
  // TLS handshake too: the server was reached if TCP connected.
  curl_off_t connected = 0;
  return curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected) == CURLE_OK && connected == 0;
}

// libcurl 7.88 opens its sockets without SOCK_CLOEXEC, and a kept-alive
// connection is open while the children of an update run.
curl_socket_t OpenSocket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

CurlTransfer::CurlTransfer(std::string url, const HttpClientOptions& options, std::shared_ptr<CurlSession> session,
                           std::optional<std::int64_t> from)
    : url_(std::move(url)),
      range_(from ? fmt::format("{}-", *from) : ""),
      options_(options),
      session_(std::move(session)),
      multi_(session_->Multi()),
      window_(options_.BodyWindow, options_.BodyWindowMinBytes) {}

CurlTransfer::~CurlTransfer() {
  if (attached_ && !finished_) drainShortRest();
  // Removed before its end, the transfer's connection is closed rather than
  // cached, so an unread body never reaches the next request.
  if (attached_) curl_multi_remove_handle(multi_, easy_);
  if (easy_) curl_easy_cleanup(easy_);
}

Error CurlTransfer::failed(const std::string& detail) const {
  return Error::New(fmt::format("GET {}: {}", url_, detail));
}

std::string CurlTransfer::clockHint() const {
  long verify = X509_V_OK;
  if (curl_easy_getinfo(easy_, CURLINFO_SSL_VERIFYRESULT, &verify) != CURLE_OK) return "";
  if (verify != X509_V_ERR_CERT_NOT_YET_VALID && verify != X509_V_ERR_CERT_HAS_EXPIRED) return "";
  // A board without a battery-backed clock wakes up in 1970; a certificate
  // judged by such a clock is "not yet valid", which says nothing to a user.
  const auto now = options_.Now();
  if (now >= options_.BuildTime) return "";
  return fmt::format(
      ". Похоже, часы платы отстают: на них {}, а программа собрана {}; установите точное время, например "
      "командой timedatectl set-ntp true",
      Day(now), Day(options_.BuildTime));
}

Error CurlTransfer::linkFailed(const std::string& detail, bool unreached) const {
  if (!options_.Proxy) return failed(detail);
  const ProxyChoice& proxy = *options_.Proxy;
  if (!proxy.InUse()) {
    if (!unreached) return failed(detail);
    // sudo drops the caller's proxy variables: apt's setting is the one that
    // survives it, so it comes first.
    return failed(detail +
                  ". Если сервер доступен только через прокси, укажите его в настройке apt Acquire::https::Proxy "
                  "или в переменной окружения https_proxy");
  }
  return Error::New(fmt::format("GET {} через прокси {}: {}", url_, proxy.Description(), RedactProxyIn(detail, proxy)));
}

Error CurlTransfer::transferError(CURLcode code) const {
  std::string detail = errbuf_[0] != '\0' ? std::string(errbuf_) : curl_easy_strerror(code);
  if (code == CURLE_PEER_FAILED_VERIFICATION) detail += clockHint();
  if (code == CURLE_UNSUPPORTED_PROTOCOL) {
    if (!redirectedTo_.empty()) {
      return failed(fmt::format("redirect to {} refused, only HTTPS is allowed ({})", GoQuote(redirectedTo_), detail));
    }
    return failed(fmt::format("only HTTPS is allowed ({})", detail));
  }
  return linkFailed(detail, Unreached(easy_, code));
}

Status CurlTransfer::configure() {
  // libcurl takes C strings: a URL cut short at a NUL would be another URL.
  if (url_.find('\0') != std::string::npos) return Fail(failed("the URL holds a NUL byte"));
  if (!session_->Usable()) return Fail(failed("cannot set up a transfer"));
  easy_ = curl_easy_init();
  if (!easy_) return Fail(failed("cannot set up a transfer"));

  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy_, option, value);
  };
  set(CURLOPT_ERRORBUFFER, errbuf_);
  set(CURLOPT_URL, url_.c_str());
  set(CURLOPT_HTTPGET, 1L);
  // libcurl writes it as "Range: bytes=<from>-", the one header of our own.
  if (!range_.empty()) set(CURLOPT_RANGE, range_.c_str());
  // libcurl's own 16 KiB receive buffer: over TLS it hands out no more than
  // that per call whatever the size, pieces go straight into the reader's
  // buffer, and a larger one would be a fresh mapping of pages per request
  // (above malloc's mmap threshold), a cost that shows on many small files.
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SHARE, session_->Share());
  set(CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
  set(CURLOPT_PRIVATE, static_cast<void*>(this));
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.ConnectTimeout.count()));
  // A proxy's answer to CONNECT must not be taken for the server's head.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &CurlTransfer::onBody);
  set(CURLOPT_WRITEDATA, this);
  if (!options_.CaFile.empty()) {
    set(CURLOPT_CAINFO, options_.CaFile.c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  if (options_.BypassProxy) {
    set(CURLOPT_NOPROXY, "*");
  } else if (options_.Proxy) {
    // An empty string is "no proxy", whatever the environment says.
    set(CURLOPT_PROXY, options_.Proxy->Url.c_str());
  }
  if (rc != CURLE_OK) return Fail(failed(fmt::format("cannot set up a transfer: {}", curl_easy_strerror(rc))));

  CURLMcode mc = curl_multi_add_handle(multi_, easy_);
  if (mc != CURLM_OK) return Fail(failed(fmt::format("cannot start a transfer: {}", curl_multi_strerror(mc))));
  attached_ = true;
  return {};
}

Status CurlTransfer::Open() {
  lastData_ = Clock::now();
  headDeadline_ = lastData_ + options_.HeadLimit;
  KELVO_TRY(configure());
  KELVO_TRY(pump([this] { return headDone_; }));
  if (!headDone_) {
    if (failure_) return Fail(*failure_);
    return Fail(failed("the transfer ended without a response"));
  }
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    length_ = length;
  }
  returnedAt_ = Clock::now();
  return {};
}

size_t CurlTransfer::onHeader(char* data, size_t, size_t count, void* self) {
  static_cast<CurlTransfer*>(self)->headerLine(std::string_view(data, count));
  return count;
}

void CurlTransfer::headerLine(std::string_view line) {
  lastData_ = Clock::now();
  if (StartsWithNoCase(line, "http/")) {
    blockHasLocation_ = false;
    blockLocation_.clear();
    contentRange_.clear();
    return;
  }
  if (StartsWithNoCase(line, "content-range:")) {
    contentRange_ = std::string(Trim(line.substr(14)));
    return;
  }
  if (StartsWithNoCase(line, "location:")) {
    blockLocation_ = std::string(Trim(line.substr(9)));
    blockHasLocation_ = !blockLocation_.empty();
    return;
  }
  if (line != "\r\n" && line != "\n") return;

  // The block has ended: it is the final head unless it is informational
  // (1xx) or a redirect that libcurl is about to follow.
  long code = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200) return;
  if (code >= 300 && code < 400 && blockHasLocation_) {
    redirectedTo_ = blockLocation_;
    return;
  }
  status_ = static_cast<int>(code);
  headDone_ = true;
  // The body may follow in the same call, before Open returns.
  bodyStart_ = lastData_;
}

size_t CurlTransfer::onBody(char* data, size_t, size_t count, void* self) {
  auto* t = static_cast<CurlTransfer*>(self);
  if (!t->headDone_) return count;  // the body of a redirect or informational answer
  if (t->havePiece()) {
    t->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t->lastData_ = Clock::now();
  t->window_.Add(t->bodyTime(t->lastData_), static_cast<std::int64_t>(count));
  t->bodyReceived_ += static_cast<std::int64_t>(count);
  // Straight into the reader's buffer while it has room: each byte is copied
  // once; only what does not fit waits in piece_.
  const std::size_t direct = std::min(count, t->targetRoom_);
  if (direct > 0) {
    std::memcpy(t->target_, data, direct);
    t->target_ += direct;
    t->targetRoom_ -= direct;
    t->targetFilled_ += direct;
  }
  t->piece_.assign(data + direct, count - direct);
  t->piecePos_ = 0;
  return count;
}

void CurlTransfer::collectFinished() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    char* owner = nullptr;
    if (curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &owner) == CURLE_OK && owner != nullptr) {
      reinterpret_cast<CurlTransfer*>(owner)->finish(msg->data.result);
    }
  }
}

void CurlTransfer::finish(CURLcode result) {
  finished_ = true;
  if (result != CURLE_OK) failure_ = transferError(result);
}

void CurlTransfer::drainShortRest() {
  // A 404 page is a few hundred bytes, sent right behind its head: waiting a
  // moment for it costs far less than a new TCP and TLS handshake.
  constexpr std::int64_t kShortRest = 64 * 1024;
  constexpr auto kWait = std::chrono::milliseconds(250);
  if (!headDone_ || length_ < 0 || length_ - bodyReceived_ > kShortRest) return;
  const auto deadline = Clock::now() + kWait;
  while (!finished_) {
    piece_.clear();
    piecePos_ = 0;
    if (paused_) {
      paused_ = false;
      if (curl_easy_pause(easy_, CURLPAUSE_CONT) != CURLE_OK) return;
      continue;
    }
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) return;
    collectFinished();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (finished_ || left <= 0) return;
    if (curl_multi_poll(multi_, nullptr, 0, static_cast<int>(left), nullptr) != CURLM_OK) return;
  }
}

Error CurlTransfer::stop(Error err) {
  if (attached_) {
    curl_multi_remove_handle(multi_, easy_);
    attached_ = false;
  }
  finished_ = true;
  failure_ = err;
  return err;
}

template <class Ready>
Status CurlTransfer::pump(Ready ready) {
  while (!ready() && !finished_) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi_, &running);
    if (mc != CURLM_OK) return Fail(stop(failed(curl_multi_strerror(mc))));
    collectFinished();
    if (ready() || finished_) break;

    auto left = timeLeft(Clock::now());
    if (!left) return Fail(left.error());
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*left);
    const int waitMs = static_cast<int>(std::clamp<long long>(wait.count(), 1, 1000));
    mc = curl_multi_poll(multi_, nullptr, 0, waitMs, nullptr);
    if (mc != CURLM_OK) return Fail(stop(failed(curl_multi_strerror(mc))));
  }
  return {};
}

// Our own timers: libcurl's low-speed check fires seconds late and is too
// coarse for a trickle, and it has nothing for a head that never ends.
Result<CurlTransfer::Clock::duration> CurlTransfer::timeLeft(Clock::time_point now) {
  const auto over = [this](const std::string& detail) { return Fail(stop(linkFailed(detail, false))); };
  Clock::duration left = lastData_ + options_.StallLimit - now;
  if (left <= Clock::duration::zero()) {
    return over(fmt::format("no data received from the server for {:g} s", Seconds(options_.StallLimit)));
  }
  if (!headDone_) {
    const Clock::duration headLeft = headDeadline_ - now;
    if (headLeft <= Clock::duration::zero()) {
      return over(
          fmt::format("заголовок ответа не получен целиком за {:g} с от начала запроса", Seconds(options_.HeadLimit)));
    }
    return std::min(left, headLeft);
  }
  const auto at = bodyTime(now);
  if (!window_.Enough(at)) {
    return over(fmt::format("сервер присылает данные слишком медленно: меньше {} за {:g} с",
                            Bytes(options_.BodyWindowMinBytes), Seconds(options_.BodyWindow)));
  }
  return std::min<Clock::duration>(left, window_.UntilNextCheck(at));
}

Result<std::size_t> CurlTransfer::Read(char* buffer, std::size_t capacity) {
  if (capacity == 0) return 0;
  // Only time spent waiting for the server counts towards a stall or a trickle.
  const auto entered = Clock::now();
  lastData_ = entered;
  callerTime_ += entered - returnedAt_;
  auto n = readPiece(buffer, capacity);
  returnedAt_ = Clock::now();
  return n;
}

// Fills `buffer` with what the transfer has at once, waiting for the server
// only while it has nothing: a read that comes back short means that the
// next one would wait, so the caller can store what it holds first.
Result<std::size_t> CurlTransfer::readPiece(char* buffer, std::size_t capacity) {
  struct Target {
    CurlTransfer& T;
    Target(CurlTransfer& t, char* buffer, std::size_t capacity) : T(t) {
      T.target_ = buffer;
      T.targetRoom_ = capacity;
      T.targetFilled_ = 0;
    }
    ~Target() {
      T.target_ = nullptr;
      T.targetRoom_ = 0;
    }
  } target(*this, buffer, capacity);
  const auto fromPiece = [this] {
    const size_t n = std::min(targetRoom_, piece_.size() - piecePos_);
    std::memcpy(target_, piece_.data() + piecePos_, n);
    piecePos_ += n;
    target_ += n;
    targetRoom_ -= n;
    targetFilled_ += n;
  };
  while (true) {
    if (havePiece()) fromPiece();
    if (targetRoom_ == 0 || havePiece()) return targetFilled_;
    // Bytes already in hand go to the caller before an error or the end.
    if (failure_) {
      if (targetFilled_ > 0) return targetFilled_;
      return Fail(*failure_);
    }
    if (finished_) return targetFilled_;
    if (paused_) {
      paused_ = false;
      CURLcode rc = curl_easy_pause(easy_, CURLPAUSE_CONT);
      if (rc != CURLE_OK) return Fail(stop(transferError(rc)));
      continue;
    }
    if (targetFilled_ > 0) {
      // Whatever the socket has now, without waiting for more.
      const std::size_t before = targetFilled_;
      int running = 0;
      const CURLMcode mc = curl_multi_perform(multi_, &running);
      if (mc != CURLM_OK) return Fail(stop(failed(curl_multi_strerror(mc))));
      collectFinished();
      if (targetFilled_ == before && !havePiece() && !finished_) return targetFilled_;
      continue;
    }
    KELVO_TRY(pump([this] { return targetFilled_ > 0 || havePiece(); }));
  }
}

}  // namespace kelvo::platform
