// What the transfers of one HTTPS client share for the whole run. The multi
// handle holds libcurl's connection cache, so a request goes out on the
// connection the one before it left open; the share handle holds the TLS
// session cache, so a connection that replaces one the server closed resumes
// the session rather than making a full handshake.
#pragma once

#include <curl/curl.h>

namespace kelvo::platform {

class CurlSession {
 public:
  // A handle libcurl could not make stays null; every transfer then fails.
  CurlSession();
  // Closes the connections still cached.
  ~CurlSession();
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;

  bool Usable() const { return multi_ != nullptr && share_ != nullptr; }
  CURLM* Multi() const { return multi_; }
  CURLSH* Share() const { return share_; }

 private:
  CURLM* multi_ = nullptr;
  CURLSH* share_ = nullptr;
};

}  // namespace kelvo::platform
