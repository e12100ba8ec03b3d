#include "storage/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/files.h"

namespace kelvo::storage {
namespace {

using platform::Fail;
using platform::Status;
using platform::SysError;

std::string DirOf(const std::string& path);

// A symbolic link stays a link: the content changes where it points, as it
// would with a plain open-and-truncate, also when the target does not exist
// yet. Only the last element is followed, hop by hop (as open would, up to
// its limit); a loop leaves the link itself to be replaced.
std::string ResolveTarget(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat lst {};
    if (::lstat(current.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) return current;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(current.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return path;
    const std::string next(target, static_cast<size_t>(n));
    current = next.front() == '/' ? next : DirOf(current) + "/" + next;
  }
  return path;
}

std::string DirOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Hidden beside the target, so the rename stays within one file system.
std::string TempName(const std::string& dir, const std::string& base) {
  static std::atomic<unsigned> counter{0};
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return fmt::format("{}/.{}.tmp-{}-{}-{:x}", dir == "/" ? "" : dir, base, ::getpid(), counter++,
                     static_cast<unsigned long long>(ticks) & 0xffffff);
}

// A writer killed between creating its temporary file and renaming it (a
// power cut, a SIGKILL) leaves that file for good, one more per such kill.
// Only names of our own pattern count, and only those whose writer no longer
// runs: a writer that is alive (or a process that reuses its PID) keeps its
// file. unlink removes a link itself, never its target; a directory of that
// name stays. Nothing here may stop the write, so every failure is ignored.
void RemoveStaleTemps(const std::string& dir, const std::string& base) {
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) return;
  const std::string prefix = "." + base + ".tmp-";
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = name.substr(prefix.size());
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (ec != std::errc() || end == rest.data() || *end != '-' || pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    (void)::unlinkat(::dirfd(listing.get()), entry->d_name, 0);
  }
}

// Makes the rename itself durable. File systems that cannot sync a
// directory say EINVAL; there is nothing more to do on them.
Status SyncDir(const std::string& dir) {
  auto fd = platform::OpenFile(dir, O_RDONLY | O_DIRECTORY);
  if (!fd) return Fail(fd.error());
  if (::fsync(fd->Fd()) != 0 && errno != EINVAL) return Fail(SysError("fsync", dir, errno));
  return {};
}

// Fills the already created temporary file and closes it.
Status FillTemp(platform::File file, const std::string& tmp, std::string_view content, const struct stat* old) {
  KELVO_TRY(platform::WriteAll(file.Fd(), content, tmp));
  if (old != nullptr) {
    // Ownership is kept where we may set it (always as root); the content
    // matters more than the owner, so a refusal is not an error. It comes
    // before the mode because changing owner clears set-id bits.
    const bool ownerKept = ::fchown(file.Fd(), old->st_uid, old->st_gid) == 0;
    (void)ownerKept;
    if (::fchmod(file.Fd(), old->st_mode & 07777) != 0) return Fail(SysError("chmod", tmp, errno));
  }
  if (::fsync(file.Fd()) != 0) return Fail(SysError("fsync", tmp, errno));
  return file.Close(tmp);
}

}  // namespace

Status ReplaceFileAtomically(const std::string& path, std::string_view content, mode_t newMode) {
  const std::string target = ResolveTarget(path);
  const std::string dir = DirOf(target);

  RemoveStaleTemps(dir, BaseOf(target));

  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;

  std::string tmp;
  platform::File file;
  for (int attempt = 0; !file.IsOpen(); ++attempt) {
    tmp = TempName(dir, BaseOf(target));
    // A new file gets `newMode` through the umask; an existing file's bits
    // are copied exactly afterwards.
    auto created = platform::CreateFile(tmp, O_WRONLY | O_EXCL, exists ? 0600 : newMode);
    if (created) {
      file = std::move(*created);
    } else if (created.error().Errno() != EEXIST || attempt >= 16) {
      return Fail(created.error());
    }
  }

  Status st = FillTemp(std::move(file), tmp, content, exists ? &old : nullptr);
  if (st && ::rename(tmp.c_str(), target.c_str()) != 0) {
    st = Fail(SysError("rename", tmp + " " + target, errno));
  }
  if (!st) {
    ::unlink(tmp.c_str());
    return st;
  }
  // The new content is in place and is what every reader now sees; a
  // directory that cannot be synced only weakens the guarantee across a
  // power cut, which is no reason to tell the user it was not recorded.
  (void)SyncDir(dir);
  return {};
}

}  // namespace kelvo::storage
