#include "storage/kept_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/name_rule.h"
#include "platform/trust/sha256.h"
#include "storage/remove_tree.h"

namespace kelvo::storage {
namespace {

constexpr std::size_t kKeptReadPiece = 128 * 1024;

struct HashedPart {
  std::int64_t Bytes = 0;
  std::shared_ptr<platform::Sha256> Hash;
};

// The file's bytes and digest; nothing when `path` holds no regular file or
// it cannot be read to its end.
std::optional<HashedPart> HashKeptFile(const std::string& path) {
  // No link is followed and no device or pipe is waited on: the downloads
  // put only regular files here.
  auto file = platform::OpenFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!file) return std::nullopt;
  struct stat st {};
  if (::fstat(file->Fd(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  HashedPart hashed{.Hash = std::make_shared<platform::Sha256>()};
  std::vector<char> buffer(kKeptReadPiece);
  while (true) {
    auto n = platform::ReadSome(file->Fd(), buffer.data(), buffer.size(), path);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    hashed.Hash->Update(std::string_view(buffer.data(), *n));
    hashed.Bytes += static_cast<std::int64_t>(*n);
  }
  return hashed;
}

bool IsThere(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string KeptRecordText(const std::string& version, const std::string& sums) {
  return fmt::format("{}\n{}\n", version, sums);
}

platform::Status FindKeptFiles(const std::string& versionDir, entity::VersionFiles& files) {
  if (!files.Sums) return {};
  for (const auto& [name, sum] : *files.Sums) {
    // A name that would leave the directory is refused by its download.
    auto path = platform::PathBelow(versionDir, name);
    if (!path || !IsThere(*path)) continue;
    auto hashed = HashKeptFile(*path);
    if (!hashed) {
      KELVO_TRY(RemoveTree(*path));
      continue;
    }
    auto digest = hashed->Hash->HexDigest();
    if (!digest) return platform::Fail(digest.error());
    entity::KeptFile kept;
    kept.Bytes = hashed->Bytes;
    kept.Whole = *digest == sum;
    if (!kept.Whole) {
      if (kept.Bytes == 0) continue;
      kept.Hash = std::move(hashed->Hash);
    }
    files.Stored += kept.Bytes;
    files.Kept.insert_or_assign(name, std::move(kept));
  }
  return {};
}

}  // namespace kelvo::storage
