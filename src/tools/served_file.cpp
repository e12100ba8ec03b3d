#include "tools/served_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/name_rule.h"
#include "platform/sha256.h"
#include "platform/url_join.h"

namespace kelvo::tools {
namespace {

using platform::Error;
using platform::Fail;
using platform::Result;
using platform::Status;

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
  return platform::CleanPath("/" + Unescape(parsed->Path));
}

// Feeds the file to `piece` in order, one read at a time.
Status ReadPieces(const std::string& path, const std::function<void(std::string_view)>& piece) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(platform::SysError("open", path, errno));
  std::vector<char> buffer(kReadPiece);
  Status result;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      result = Fail(platform::SysError("read", path, errno));
      break;
    }
    piece(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return result;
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
  const std::string prefix = *base == "/" ? "/" : *base + "/";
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
  platform::Sha256 sha;
  KELVO_TRY(ReadPieces(path, [&sha](std::string_view bytes) { sha.Update(bytes); }));
  return sha.HexDigest();
}

Result<std::string> ReadWholeFile(const std::string& path) {
  std::string bytes;
  KELVO_TRY(ReadPieces(path, [&bytes](std::string_view piece) { bytes.append(piece); }));
  return bytes;
}

}  // namespace kelvo::tools
