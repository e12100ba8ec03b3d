/*
 * Runs a ring of buffers between one caller, who fills them, and one worker thread, which hashes
 * them in order. Buffer() lends a slot, Hash() queues it and run() consumes it, so the two calls
 * must alternate. handed_ and hashed_ carry the whole state of the queue and change under mutex_
 * while the thread exists.
 */
#include "platform/trust/background_sha256.h"

#include <string_view>
#include <system_error>
#include <utility>

namespace kelvo::platform {

BackgroundSha256::BackgroundSha256(std::size_t pieceSize, std::size_t pieces)
    : BackgroundSha256(pieceSize, pieces, Sha256()) {}

// Zero pieces still make one buffer, as every slot is found modulo their number.
BackgroundSha256::BackgroundSha256(std::size_t pieceSize, std::size_t pieces, Sha256 start)
    : buffers_(pieces == 0 ? 1 : pieces, std::vector<char>(pieceSize)),
      sizes_(buffers_.size()),
      hash_(std::move(start)) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // Hashed in line by Hash() instead.
  }
}

BackgroundSha256::~BackgroundSha256() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::span<char> BackgroundSha256::Buffer() {
  std::unique_lock lock(mutex_);
  // With 4 buffers, handed_ 6 and hashed_ 2 it waits; at hashed_ 3 slot 6 % 4 = 2 is free.
  changed_.wait(lock, [this] { return handed_ - hashed_ < buffers_.size(); });
  return buffers_[handed_ % buffers_.size()];
}

void BackgroundSha256::Hash(std::size_t size) {
  const std::size_t slot = handed_ % buffers_.size();
  if (!thread_.joinable()) {
    hash_.Update(std::string_view(buffers_[slot].data(), size));
    ++handed_;
    ++hashed_;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    sizes_[slot] = size;
    ++handed_;
  }
  changed_.notify_all();
}

Result<std::string> BackgroundSha256::HexDigest() {
  std::unique_lock lock(mutex_);
  // run() updates hash_ without the lock, but only while hashed_ is behind handed_.
  changed_.wait(lock, [this] { return hashed_ == handed_; });
  return hash_.HexDigest();
}

void BackgroundSha256::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stopping_ || hashed_ < handed_; });
    if (hashed_ == handed_) return;  // stopping, nothing left
    const std::size_t slot = hashed_ % buffers_.size();
    const std::string_view piece(buffers_[slot].data(), sizes_[slot]);
    // The caller fills other buffers meanwhile; this one is not lent out
    // again until hashed_ has moved past it.
    lock.unlock();
    hash_.Update(piece);
    lock.lock();
    ++hashed_;
    changed_.notify_all();
  }
}

}  // namespace kelvo::platform
