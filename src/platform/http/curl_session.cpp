#include "platform/http/curl_session.h"

#include <mutex>

#include "platform/process/close_on_exec.h"

namespace kelvo::platform {

CurlSession::CurlSession() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // libcurl 7.88 makes the socket pair that wakes curl_multi_poll without
  // SOCK_CLOEXEC, and it lives as long as the multi handle.
  NewDescriptorsCloseOnExec wakeup;
  multi_ = curl_multi_init();
  wakeup.MarkNew();
  share_ = curl_share_init();
  // Transfers run on the thread that started them, so the share needs no locks.
  if (share_ && curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
    curl_share_cleanup(share_);
    share_ = nullptr;
  }
}

CurlSession::~CurlSession() {
  if (multi_) curl_multi_cleanup(multi_);
  if (share_) curl_share_cleanup(share_);
}

}  // namespace kelvo::platform
