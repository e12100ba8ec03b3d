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
  static Error New(std::string text) { return Error(std::make_shared<const std::string>(std::move(text))); }

  const std::string& Text() const { return *text_; }

  // Copies share one identity; two New() calls never compare equal.
  friend bool operator==(const Error& a, const Error& b) { return a.text_ == b.text_; }

 private:
  explicit Error(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}
  std::shared_ptr<const std::string> text_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

// "op path: reason" from errno, the form file-system errors take in dialog texts.
Error SysError(const std::string& op, const std::string& path, int errnum);

}  // namespace kelvo::platform

// Passes an error up unchanged: KELVO_TRY(DoThing());
#define KELVO_TRY(expr)                                                          \
  do {                                                                           \
    auto kelvo_try_result_ = (expr);                                             \
    if (!kelvo_try_result_) return ::std::unexpected(kelvo_try_result_.error()); \
  } while (0)
