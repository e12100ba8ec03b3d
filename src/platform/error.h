// Errors as values: a text with an identity, so named errors compare by
// identity while ad-hoc ones with the same text stay distinct.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace kelvo::platform {

class Error {
 public:
  // A fresh error, distinct from every other even with the same text.
  static Error New(std::string text) { return WithErrno(std::move(text), 0); }
  // The same, caused by the system's error number `errnum`, which callers
  // that act on the cause (a full disk, a name taken) compare.
  static Error WithErrno(std::string text, int errnum) {
    return Error(std::make_shared<const State>(State{.Text = std::move(text), .Errno = errnum}));
  }

  const std::string& Text() const { return state_->Text; }
  // The system's error number behind the error; 0 when there is none.
  int Errno() const { return state_->Errno; }

  // Copies share one identity; two New() calls never compare equal.
  friend bool operator==(const Error& a, const Error& b) { return a.state_ == b.state_; }

 private:
  struct State {
    std::string Text;
    int Errno = 0;
  };
  explicit Error(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

// "op path: reason" from errno, the form file-system errors take in dialog
// texts; the error keeps `errnum` (Errno).
Error SysError(const std::string& op, const std::string& path, int errnum);

}  // namespace kelvo::platform

// Passes an error up unchanged: KELVO_TRY(DoThing());
#define KELVO_TRY(expr)                                                          \
  do {                                                                           \
    auto kelvo_try_result_ = (expr);                                             \
    if (!kelvo_try_result_) return ::std::unexpected(kelvo_try_result_.error()); \
  } while (0)
