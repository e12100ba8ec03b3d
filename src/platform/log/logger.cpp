/*
 * Builds one JSON line per event in memory and passes it to the shared output only when Msg is
 * called. The line starts as an open object holding the level; Str and Bool append members to it,
 * and Msg adds the last ones and the closing brace. Msg therefore comes last and once per event,
 * as nothing resets the line.
 */
#include "platform/log/logger.h"

#include <unistd.h>

#include <utility>

namespace kelvo::platform {
namespace {

void AppendString(std::string& line, std::string_view bytes) {
  line += '"';
  line += JsonEscape(bytes);
  line += '"';
}

// The leading comma is right even for the caller's first key, because the line already holds the
// level member.
void AppendKey(std::string& line, std::string_view key) {
  line += ',';
  AppendString(line, key);
  line += ':';
}

// The event is already lost; the notice is best effort and must stay on one
// line so it cannot be mistaken for the start of another message.
void ReportLostEvent(const Error& err) {
  std::string notice = "kelvo-os-update: событие журнала потеряно: " + err.Text();
  for (char& c : notice) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  notice += '\n';
  ssize_t ignored = ::write(STDERR_FILENO, notice.data(), notice.size());
  (void)ignored;
}

}  // namespace

Logger::Logger() = default;

Logger::Logger(std::shared_ptr<LogOutput> output, Clock now) : output_(std::move(output)), now_(std::move(now)) {
  if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
}

Logger::Event Logger::Info() const { return Event(output_, now_); }

Logger::Event::Event(std::shared_ptr<LogOutput> output, Clock now)
    : output_(std::move(output)), now_(std::move(now)), line_(R"({"level":"info")") {}

Logger::Event& Logger::Event::Str(std::string_view key, std::string_view value) {
  AppendKey(line_, key);
  AppendString(line_, value);
  return *this;
}

Logger::Event& Logger::Event::Bool(std::string_view key, bool value) {
  AppendKey(line_, key);
  line_ += value ? "true" : "false";
  return *this;
}

void Logger::Event::Msg(std::string_view message) {
  // Must come before now_(): a default Logger has no clock either, and calling an empty
  // std::function throws.
  if (!output_) return;
  AppendKey(line_, "time");
  AppendString(line_, Rfc3339Local(now_()));
  if (!message.empty()) {
    AppendKey(line_, "message");
    AppendString(line_, message);
  }
  line_ += "}\n";
  auto written = output_->WriteLine(line_);
  if (!written) ReportLostEvent(written.error());
}

}  // namespace kelvo::platform
