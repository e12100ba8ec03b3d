/*
 * Works out which file below a publish directory answers a board's request, and reads facts about
 * files on disk. ServedPath joins the request URL, puts base and request through the same decoding
 * and cleaning, and returns the part below the base. A caller must place that relative path under
 * its directory before handing it to the probing, hashing or reading functions, which share no
 * state.
 */
#include "tools/served_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/http/url_join.h"
#include "platform/name_rule.h"
#include "platform/trust/sha256.h"
#include "storage/remote_storage.h"

namespace kelvo::tools {
namespace {

using platform::Error;
using platform::Fail;
using platform::Result;

// Large enough that hashing a deb is bound by the disk, small enough to stay
// out of the way.
constexpr std::size_t kReadPiece = 128 * 1024;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What a web server makes of a URL path before it maps it onto its files.
std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must exist and be hex, otherwise the "%" is kept: "%4" at the end and "%zz" pass
    // unchanged. A single pass turns "%252e" into "%2e", not ".".
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

Result<std::string> DecodedPath(const std::string& url) {
  auto parsed = platform::ParseUrl(url);
  if (!parsed) return Fail(parsed.error());
  // Decoding comes before cleaning, so "%2e%2e" already counts as ".." when the path is cleaned.
  return platform::CleanPath("/" + Unescape(parsed->Path));
}

}  // namespace

Result<std::string> ServedPath(const std::string& baseUrl, const std::string& version, const std::string& name) {
  auto versionUrl = platform::JoinUrlPath(baseUrl, version);
  if (!versionUrl) return Fail(versionUrl.error());
  auto url = platform::JoinUrlPath(*versionUrl, name);
  if (!url) return Fail(url.error());
  auto base = DecodedPath(baseUrl);
  if (!base) return Fail(base.error());
  auto path = DecodedPath(*url);
  if (!path) return Fail(path.error());
  // The closing slash keeps "/os-old/x" from matching base "/os"; a root base already has it. With
  // "/os", the path "/os/v1/a.deb" yields "v1/a.deb".
  const std::string prefix = *base == "/" ? "/" : *base + "/";
  // A path equal to the prefix names no file, and a NUL (from "%00") would cut the name short in C
  // calls such as stat.
  if (!path->starts_with(prefix) || path->size() == prefix.size() || path->find('\0') != std::string::npos) {
    return Fail(Error::New(fmt::format("boards fetch it as {}, outside the base {}", *url, baseUrl)));
  }
  return path->substr(prefix.size());
}

Result<FileState> ProbeFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileState::kAbsent;
    return Fail(platform::SysError("stat", path, errno));
  }
  return S_ISREG(st.st_mode) ? FileState::kRegular : FileState::kNotRegular;
}

Result<std::string> HashFile(const std::string& path) {
  auto file = platform::OpenFile(path, O_RDONLY);
  if (!file) return Fail(file.error());
  platform::Sha256 sha;
  std::vector<char> buffer(kReadPiece);
  for (;;) {
    auto n = platform::ReadSome(file->Fd(), buffer.data(), buffer.size(), path);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    // A read may fill less than the buffer, so just the *n bytes are hashed.
    sha.Update(std::string_view(buffer.data(), *n));
  }
  return sha.HexDigest();
}

Result<std::string> ReadWholeFile(const std::string& path) {
  return platform::ReadFileUpTo(path, static_cast<std::size_t>(storage::kMaxVersionListSize));
}

}  // namespace kelvo::tools
