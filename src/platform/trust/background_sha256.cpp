#include "platform/trust/background_sha256.h"

#include <deque>
#include <functional>
#include <string_view>
#include <system_error>
#include <utility>

namespace kelvo::platform {
namespace {

// The process's one hashing thread: the jobs of every stream, in the order
// they were handed over. It lives until the process ends.
class HashThread {
 public:
  // nullptr when no thread could be started.
  static HashThread* Get() {
    static HashThread* thread = [] {
      auto* t = new HashThread;
      try {
        t->thread_ = std::thread([t] { t->run(); });
        t->thread_.detach();
      } catch (const std::system_error&) {
        delete t;
        return static_cast<HashThread*>(nullptr);
      }
      return t;
    }();
    return thread;
  }

  void Post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      ready_.wait(lock, [this] { return !jobs_.empty(); });
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::thread thread_;
};

}  // namespace

BackgroundSha256::BackgroundSha256(std::size_t pieceSize, std::size_t pieces, Where where)
    : BackgroundSha256(pieceSize, pieces, Sha256(), where) {}

BackgroundSha256::BackgroundSha256(std::size_t pieceSize, std::size_t pieces, Sha256 start, Where where)
    : pieceSize_(pieceSize),
      buffers_(pieces == 0 || where == Where::kInLine ? 1 : pieces),
      sizes_(buffers_.size()),
      hash_(std::move(start)),
      behind_(where == Where::kBehind && HashThread::Get() != nullptr) {
  for (auto& buffer : buffers_) buffer.reset(new char[pieceSize_]);
}

// The thread's jobs name this object: none may be left when it goes.
BackgroundSha256::~BackgroundSha256() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return hashed_ == handed_; });
}

std::span<char> BackgroundSha256::Buffer() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return handed_ - hashed_ < buffers_.size(); });
  return {buffers_[handed_ % buffers_.size()].get(), pieceSize_};
}

void BackgroundSha256::Hash(std::size_t size) {
  const std::size_t slot = handed_ % buffers_.size();
  if (!behind_) {
    hash_.Update(std::string_view(buffers_[slot].get(), size));
    ++handed_;
    ++hashed_;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    sizes_[slot] = size;
    ++handed_;
  }
  HashThread::Get()->Post([this] { hashNext(); });
}

Result<std::string> BackgroundSha256::HexDigest() {
  std::unique_lock lock(mutex_);
  // run() updates hash_ without the lock, but only while hashed_ is behind handed_.
  changed_.wait(lock, [this] { return hashed_ == handed_; });
  return hash_.HexDigest();
}

void BackgroundSha256::hashNext() {
  std::unique_lock lock(mutex_);
  const std::size_t slot = hashed_ % buffers_.size();
  const std::string_view piece(buffers_[slot].get(), sizes_[slot]);
  // The caller fills other buffers meanwhile; this one is not lent out
  // again until hashed_ has moved past it.
  lock.unlock();
  hash_.Update(piece);
  lock.lock();
  ++hashed_;
  changed_.notify_all();
}

}  // namespace kelvo::platform
