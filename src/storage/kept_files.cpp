#include "storage/kept_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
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

// Everything of the directory that the release's list does not name: a
// leftover of another build or release, or something planted, that no step
// of this release may ever meet.
platform::Status RemoveUnlisted(const std::string& versionDir, const platform::Sha256Sums& sums) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(versionDir.c_str()), ::closedir);
  if (!dir) return {};
  std::vector<std::string> unlisted;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const bool listed = std::any_of(sums.begin(), sums.end(), [&](const auto& listedFile) {
      const std::string& file = listedFile.first;
      return file == name || file.starts_with(name + "/");
    });
    if (!listed) unlisted.push_back(name);
  }
  for (const std::string& name : unlisted) KELVO_TRY(RemoveTree(versionDir + "/" + name));
  return {};
}

}  // namespace

std::string KeptRecordText(const std::string& version, const std::string& sums) {
  return fmt::format("{}\n{}\n", version, sums);
}

platform::Status FindKeptFiles(const std::string& versionDir, entity::VersionFiles& files) {
  if (!files.Sums) return {};
  KELVO_TRY(RemoveUnlisted(versionDir, *files.Sums));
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
  // Parts that already reach the version's Size cannot be continued to
  // anything that fits: kept, they would fail every later attempt at the
  // cap, against an honest server too. Whole files have their listed sums.
  if (files.Size && files.Stored >= *files.Size) {
    for (auto it = files.Kept.begin(); it != files.Kept.end();) {
      if (it->second.Whole) {
        ++it;
        continue;
      }
      auto path = platform::PathBelow(versionDir, it->first);
      if (path) KELVO_TRY(RemoveTree(*path));
      files.Stored -= it->second.Bytes;
      it = files.Kept.erase(it);
    }
  }
  return {};
}

}  // namespace kelvo::storage
