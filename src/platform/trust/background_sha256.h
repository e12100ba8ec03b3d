// SHA-256 of a stream, computed behind the code that receives and stores the
// bytes, on the process's one hashing thread (started at its first use and
// kept for the run: a thread per file cost more than hashing a small one).
// Without SHA instructions a core hashes about 300 MB/s, slower than TLS on a
// fast link: hashed in line, every byte of a large file would wait for it;
// hashed behind, the hash and the transfer share the cores. A small stream
// is better hashed in line (Where::kInLine): handing its pieces over costs
// more than it saves.
//
// The caller fills the buffers this object lends it, one after another, and
// hands each back; memory stays at a few buffers whatever the stream's size.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/trust/sha256.h"

namespace kelvo::platform {

class BackgroundSha256 {
 public:
  enum class Where { kBehind, kInLine };
  // `pieces` buffers of `pieceSize` bytes each. Where no thread can be
  // started, every piece is hashed in line: slower, the same digest.
  BackgroundSha256(std::size_t pieceSize, std::size_t pieces, Where where = Where::kBehind);
  // The same, going on from `start`, the digest of the bytes before the
  // stream (a file's first part, hashed earlier).
  BackgroundSha256(std::size_t pieceSize, std::size_t pieces, Sha256 start, Where where = Where::kBehind);
  ~BackgroundSha256();
  BackgroundSha256(const BackgroundSha256&) = delete;
  BackgroundSha256& operator=(const BackgroundSha256&) = delete;

  // The buffer to fill next; waits while every buffer is still being hashed.
  std::span<char> Buffer();

  // Hands back the buffer of the last Buffer() call, of which the first
  // `size` bytes are the stream's next ones.
  void Hash(std::size_t size);

  // Waits for every piece handed back and gives the digest of them all.
  Result<std::string> HexDigest();

 private:
  // On the hashing thread: the oldest piece handed back.
  void hashNext();

  // Left uninitialised: every byte is written before it is read.
  std::size_t pieceSize_;
  std::vector<std::unique_ptr<char[]>> buffers_;
  std::vector<std::size_t> sizes_;
  Sha256 hash_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Pieces handed back and pieces hashed since the start; the buffer of
  // piece n is buffers_[n % buffers_.size()].
  std::size_t handed_ = 0;
  std::size_t hashed_ = 0;
  bool behind_ = false;
};

}  // namespace kelvo::platform
