#include "platform/shutdown_inhibitor.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <systemd/sd-bus.h>

namespace kelvo::platform {
namespace {

// Closed without a flush: sd_bus_flush first waits for the connection to be
// up, as long as sd-bus allows for authenticating (90 s), and once the answer
// is in, or we have given up on it, nothing of ours is left to send.
struct InhibitorBusCloser {
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using InhibitorBus = std::unique_ptr<sd_bus, InhibitorBusCloser>;

Error InhibitError(int errnum) {
  return Error::WithErrno(fmt::format("logind inhibit: {}", std::strerror(errnum)), errnum);
}

// What the answer brought: the lock, logind's refusal, or nothing yet.
struct InhibitAnswer {
  std::optional<Result<File>> Outcome;
};

int TakeInhibitAnswer(sd_bus_message* reply, void* userdata, sd_bus_error* /*unused*/) {
  auto& answer = *static_cast<InhibitAnswer*>(userdata);
  if (const sd_bus_error* refusal = sd_bus_message_get_error(reply)) {
    const char* reason = refusal->message != nullptr ? refusal->message : refusal->name;
    answer.Outcome = Fail(Error::WithErrno(fmt::format("logind inhibit: {}", reason ? reason : "refused"),
                                           sd_bus_error_get_errno(refusal)));
    return 0;
  }
  int fd = -1;
  if (const int r = sd_bus_message_read(reply, "h", &fd); r < 0) {
    answer.Outcome = Fail(InhibitError(-r));
    return 0;
  }
  // The message closes its own copy when it goes.
  const int lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (lock < 0) {
    answer.Outcome = Fail(InhibitError(errno));
  } else {
    answer.Outcome = File(lock);
  }
  return 0;
}

}  // namespace

Result<File> TakeInhibitorLock(const InhibitorRequest& request) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + request.Timeout;

  sd_bus* opened = nullptr;
  if (const int r = sd_bus_open_system(&opened); r < 0) return Fail(InhibitError(-r));
  InhibitorBus bus(opened);

  // Asynchronous, so that one deadline of ours bounds every wait: sd_bus_call
  // bounds the call alone, and first waits for the connection's
  // authentication, which sd-bus gives up on only after 90 s, and its Hello.
  InhibitAnswer answer;
  if (const int r = sd_bus_call_method_async(bus.get(), nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                                             "org.freedesktop.login1.Manager", "Inhibit", TakeInhibitAnswer, &answer,
                                             "ssss", request.What.c_str(), request.Who.c_str(), request.Why.c_str(),
                                             request.Mode.c_str());
      r < 0) {
    return Fail(InhibitError(-r));
  }
  while (!answer.Outcome) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return Fail(
          Error::WithErrno(fmt::format("logind inhibit: no answer within {} ms", request.Timeout.count()), ETIMEDOUT));
    }
    const int processed = sd_bus_process(bus.get(), nullptr);
    if (processed < 0) return Fail(InhibitError(-processed));
    if (processed > 0) continue;
    const int waited = sd_bus_wait(bus.get(), static_cast<std::uint64_t>(left.count()));
    if (waited < 0 && waited != -EINTR) return Fail(InhibitError(-waited));
  }
  return std::move(*answer.Outcome);
}

}  // namespace kelvo::platform
