#include "entity/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "config/release_files.h"
#include "entity/listed_file.h"
#include "platform/files.h"
#include "platform/http/content_range.h"
#include "platform/http/url_join.h"
#include "platform/name_rule.h"
#include "platform/text/go_quote.h"
#include "platform/trust/background_sha256.h"
#include "progressbar/progressbar.h"

namespace kelvo::entity {
namespace {

using platform::Error;
using platform::Fail;
using platform::Status;

// Large enough that a fast link spends its time in the kernel, small enough
// that memory stays flat whatever the file's size.
constexpr std::size_t kCopyPiece = 128 * 1024;

// A copy that failed so leaves a file of no use to the next attempt either.
bool Useless(const Error& err) { return err.Errno() == ENOSPC || err.Errno() == EDQUOT || err.Errno() == EFBIG; }

// Pieces hashed behind the copy: enough that a short wait for the disk or
// the link does not leave the hashing thread idle.
constexpr std::size_t kHashPieces = 4;
// Bodies up to this length (as declared) are hashed on the receiving thread.
constexpr std::int64_t kHashInLineUpTo = 1 << 20;

// The copy's buffer for `response`: kCopyPiece, or less for a body declared
// shorter (a small file needs no 128 KiB of fresh pages; the least is what
// libcurl hands over at once).
std::size_t PieceFor(const platform::HttpResponse& response) {
  constexpr std::int64_t kLeast = 16 * 1024;
  const std::int64_t length = response.ContentLength();
  if (length < 0) return kCopyPiece;
  return static_cast<std::size_t>(std::clamp<std::int64_t>(length, kLeast, kCopyPiece));
}

// `hash`, when given, sees every byte written: its buffers are the copy's
// buffers, each handed over once written. Each read fills the buffer with
// what the link has at once (HttpResponse::Read gathers libcurl's 16 KiB
// pieces and comes back short only when it would wait), and what it brought
// is written before the next read: a fast link makes few large writes, a
// slow one still stores as it goes, and a cut leaves on disk every byte that
// came, which is what a resume continues from. An error whose Errno is that
// of a full disk, or EFBIG once the version's bytes would pass its Size,
// leaves a file of no use to anyone (Useless).
Status CopyBody(platform::HttpResponse& response, const platform::File& file, const std::string& path,
                progressbar::ProgressBar& bar, platform::BackgroundSha256* hash, VersionFiles* versionFiles) {
  std::unique_ptr<char[]> own;
  std::span<char> buffer;
  if (hash != nullptr) {
    buffer = hash->Buffer();
  } else {
    const std::size_t size = PieceFor(response);
    own.reset(new char[size]);  // no need to clear what is written before it is read
    buffer = {own.get(), size};
  }
  while (true) {
    auto n = response.Read(buffer.data(), buffer.size());
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    const std::string_view piece(buffer.data(), *n);
    if (versionFiles != nullptr && versionFiles->Capped()) {
      if (static_cast<std::int64_t>(*n) > *versionFiles->Size - versionFiles->Stored) {
        return Fail(
            Error::WithErrno(fmt::format("файлы версии больше {} байт, названных ключом {} её раздела в списке версий",
                                         *versionFiles->Size, config::kRelease.SizeKey),
                             EFBIG));
      }
      versionFiles->Stored += static_cast<std::int64_t>(*n);
    }
    KELVO_TRY(platform::WriteAll(file.Fd(), piece, path));
    bar.Write(piece);
    if (hash != nullptr) {
      hash->Hash(*n);
      buffer = hash->Buffer();
    }
  }
  return {};
}

// 0755 whatever the file-creation mask: every item may be run.
Status MakeExecutable(const std::string& path) {
  if (::chmod(path.c_str(), 0755) != 0) {
    return Fail(Error::New(fmt::format("во время смены прав на файл {} произошла ошибка: {}", path,
                                       platform::SysError("chmod", path, errno).Text())));
  }
  return {};
}

platform::Result<platform::File> CreateItemFile(const std::string& path) {
  auto file = platform::CreateFile(path, O_RDWR | O_TRUNC, 0666);
  if (!file) {
    return Fail(Error::New(fmt::format("во время создания файла {} произошла ошибка: {}", path, file.error().Text())));
  }
  return file;
}

// Streams the body into the open file, checks it against the list when
// there is one, and makes it executable. `length` is the whole file's for
// the bar; a continued file has `kept` bytes before the body, whose digest
// `keptHash` is.
Status StoreBody(platform::HttpResponse& response, const platform::File& file, const std::string& path,
                 const std::string& url, const DownloadParams& params, std::int64_t length, std::int64_t kept = 0,
                 std::optional<platform::Sha256> keptHash = std::nullopt) {
  auto bar = progressbar::GetProgressBar(length, params.Description, kept);
  const ListedFile listed(params.Sums(), params.Name);
  std::optional<platform::BackgroundSha256> hash;
  if (listed.Checked()) {
    // A small body is hashed as it comes: handing its pieces to the hashing
    // thread would cost more than the hashing.
    const std::int64_t body = response.ContentLength();
    const auto where = body >= 0 && body <= kHashInLineUpTo ? platform::BackgroundSha256::Where::kInLine
                                                            : platform::BackgroundSha256::Where::kBehind;
    if (keptHash) {
      hash.emplace(PieceFor(response), kHashPieces, std::move(*keptHash), where);
    } else {
      hash.emplace(PieceFor(response), kHashPieces, where);
    }
  }
  if (auto st = CopyBody(response, file, path, *bar, hash ? &*hash : nullptr, params.Files); !st) {
    // A half-written file on a full disk would starve the board's other
    // services; one past the version's Size can never match its sum. Neither
    // is of use to the next attempt.
    if (Useless(st.error())) ::unlink(path.c_str());
    return Fail(Error::New(
        fmt::format("во время копирования тела ответа в файл {} произошла ошибка: {}", path, st.error().Text())));
  }
  if (hash) {
    auto digest = hash->HexDigest();
    Status matches = digest ? listed.Matches(*digest) : Fail(digest.error());
    if (!matches) {
      // What does not match the signed list must never be run or installed.
      ::unlink(path.c_str());
      return Fail(Error::WithErrno(params.RequestFailure(url, matches.error().Text()), EBADMSG));
    }
  }
  return MakeExecutable(path);
}

std::string StatusCause(int status) { return fmt::format("статус-код {} отличный от 200", status); }

// With a list, a file it does not name is refused before a byte is stored.
Status CheckListed(const DownloadParams& params, const std::string& url) {
  auto listed = ListedFile(params.Sums(), params.Name).Listed();
  if (!listed) return Fail(Error::New(params.RequestFailure(url, listed.error().Text())));
  return {};
}

// A declared length that does not fit is refused before a byte is written. A
// file system that cannot say how much room it has is left to the writes.
Status CheckRoom(const DownloadParams& params, const std::string& url, const std::string& dir, std::int64_t length) {
  struct statvfs fs {};
  if (length < 0 || ::statvfs(dir.c_str(), &fs) != 0) return {};
  const auto available = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
  if (static_cast<unsigned long long>(length) + kSpaceReserve <= available) return {};
  return Fail(Error::New(params.RequestFailure(
      url, fmt::format("недостаточно места: файлу нужно {} байт и ещё {} байт запаса, а в {} свободно {} байт", length,
                       kSpaceReserve, dir, available))));
}

// The file an earlier attempt of the same release left, if any.
KeptFile* KeptOf(const DownloadParams& params) {
  if (params.Files == nullptr || !params.Files->Sums) return nullptr;
  auto found = params.Files->Kept.find(params.Name);
  return found == params.Files->Kept.end() ? nullptr : &found->second;
}

// A kept file with the listed sum is taken as downloaded: no request, and
// its bar finished at once.
Status TakeWholeFile(const DownloadParams& params, const std::string& path, std::int64_t bytes) {
  // A bar whose start is its length draws its finished line as it is made.
  (void)progressbar::GetProgressBar(bytes, params.Description, bytes);
  return MakeExecutable(path);
}

// A part that the server did not continue: the next attempt starts the file
// from its first byte.
std::unexpected<Error> DropPart(const DownloadParams& params, const std::string& path, std::int64_t bytes,
                                const std::string& url, const std::string& cause) {
  ::unlink(path.c_str());
  params.Files->Stored -= bytes;
  return Fail(Error::New(params.RequestFailure(url, cause)));
}

// What became of a kept part.
enum class PartOutcome {
  kStored,      // the file is whole and matches its sum
  kFetchWhole,  // the part is gone and the file is to be fetched from its first byte
};

// Asks for the rest of a kept part. A 206 that starts where the part ends
// is appended, hashed on from the part's digest; a 200 replaces the part
// with the whole file; any other answer removes the part. A request that
// gets no answer at all keeps it for the next attempt. A part that cannot
// be right (the server finds nothing past its end: 416; or the file it
// makes does not match its sum) is removed and the file fetched whole: a
// power cut can leave a kept part with bytes that never reached the disk.
platform::Result<PartOutcome> ContinuePart(const DownloadParams& params, const std::string& path,
                                           const std::string& url, const std::string& dir,
                                           platform::HttpClient& client) {
  KeptFile kept = std::move(params.Files->Kept.at(params.Name));
  params.Files->Kept.erase(params.Name);
  const std::int64_t from = kept.Bytes;

  auto response = client.GetFrom(url, from);
  if (!response) return Fail(Error::New(params.RequestFailure(url, response.error().Text())));
  const int status = (*response)->StatusCode();
  if (status == 200) {
    params.Files->Stored -= from;
    auto file = CreateItemFile(path);
    if (!file) return Fail(file.error());
    KELVO_TRY(CheckRoom(params, url, dir, (*response)->ContentLength()));
    KELVO_TRY(StoreBody(**response, *file, path, url, params, (*response)->ContentLength()));
    return PartOutcome::kStored;
  }
  if (status == 416) {
    ::unlink(path.c_str());
    params.Files->Stored -= from;
    return PartOutcome::kFetchWhole;
  }
  if (status != 206) {
    return DropPart(params, path, from, url,
                    fmt::format("статус-код {} в ответ на запрос продолжения файла с байта {}", status, from));
  }
  const std::string rawRange = (*response)->ContentRange();
  auto range = platform::ParseContentRange(rawRange);
  if (!range || range->First != from) {
    return DropPart(params, path, from, url,
                    fmt::format("ответ 206 на запрос продолжения файла с байта {} начинается не с него "
                                "(Content-Range: {})",
                                from, platform::GoQuote(rawRange)));
  }
  KELVO_TRY(CheckRoom(params, url, dir, (*response)->ContentLength()));
  auto file = platform::OpenFile(path, O_WRONLY | O_APPEND);
  if (!file) {
    return Fail(Error::New(fmt::format("во время открытия файла {} произошла ошибка: {}", path, file.error().Text())));
  }
  // The body goes on exactly where the hashed part ends.
  if (::ftruncate(file->Fd(), from) != 0) {
    return Fail(Error::New(fmt::format("во время открытия файла {} произошла ошибка: {}", path,
                                       platform::SysError("ftruncate", path, errno).Text())));
  }
  const std::int64_t length = range->Complete >= 0                ? range->Complete
                              : (*response)->ContentLength() >= 0 ? from + (*response)->ContentLength()
                                                                  : -1;
  std::optional<platform::Sha256> keptHash;
  if (kept.Hash) keptHash = std::move(*kept.Hash);
  const std::int64_t storedBefore = params.Files->Stored - from;
  auto stored = StoreBody(**response, *file, path, url, params, length, from, std::move(keptHash));
  if (!stored && stored.error().Errno() == EBADMSG) {
    // StoreBody removed what did not match; none of it counts any more.
    params.Files->Stored = storedBefore;
    return PartOutcome::kFetchWhole;
  }
  if (!stored) return Fail(stored.error());
  return PartOutcome::kStored;
}

}  // namespace

bool IsTransientStatus(int status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

platform::Result<DownloadOutcome> DownloadItem(const DownloadParams& params, const std::string& downloadPath,
                                               platform::HttpClient& client) {
  using enum DownloadOutcome;
  // Every way out below that returns success has stored the file.
  const auto stored = [](Status st) -> platform::Result<DownloadOutcome> {
    if (!st) return Fail(st.error());
    return kStored;
  };
  params.Event().Msg("Скачивание");

  auto localPath = platform::PathBelow(downloadPath, params.Name);
  if (!localPath) return Fail(localPath.error());

  auto url = platform::JoinUrlPath(params.VersionDirUrl, params.Name);
  if (!url) return Fail(Error::New(params.UrlFailure(url.error().Text())));

  if (const KeptFile* kept = KeptOf(params)) {
    if (kept->Whole) return stored(TakeWholeFile(params, *localPath, kept->Bytes));
    auto continued = ContinuePart(params, *localPath, *url, downloadPath, client);
    if (!continued) return Fail(continued.error());
    if (*continued == PartOutcome::kStored) return kStored;
    // Once more from the first byte, in this run; only a failure of that
    // fetch fails the version.
  }

  if (params.Variant == DownloadVariant::kStatusChecking) {
    auto response = client.Get(*url);
    if (!response) return Fail(Error::New(params.RequestFailure(*url, response.error().Text())));
    if (int status = (*response)->StatusCode(); status != 200) {
      // A server in trouble has not said that the item has no file.
      if (IsTransientStatus(status)) return Fail(Error::New(params.RequestFailure(*url, StatusCause(status))));
      // A signed list that names the file promised it.
      if (ListedFile(params.Sums(), params.Name).Promised()) {
        return Fail(
            Error::New(params.RequestFailure(*url, fmt::format("{}, а файл указан в списке контрольных сумм {}",
                                                               StatusCause(status), config::kRelease.SumsFile))));
      }
      return kNoFile;
    }
    KELVO_TRY(CheckListed(params, *url));
    KELVO_TRY(CheckRoom(params, *url, downloadPath, (*response)->ContentLength()));
    auto file = CreateItemFile(*localPath);
    if (!file) return Fail(file.error());
    return stored(StoreBody(**response, *file, *localPath, *url, params, (*response)->ContentLength()));
  }

  auto file = CreateItemFile(*localPath);
  if (!file) return Fail(file.error());
  auto response = client.Get(*url);
  if (!response) return Fail(Error::New(params.RequestFailure(*url, response.error().Text())));
  // An error page stored as a package would only fail later, after the
  // version's scripts had already run; refuse it before anything is installed.
  if (int status = (*response)->StatusCode(); status != 200) {
    return Fail(Error::New(params.RequestFailure(*url, StatusCause(status))));
  }
  KELVO_TRY(CheckListed(params, *url));
  KELVO_TRY(CheckRoom(params, *url, downloadPath, (*response)->ContentLength()));
  return stored(StoreBody(**response, *file, *localPath, *url, params, (*response)->ContentLength()));
}

}  // namespace kelvo::entity
