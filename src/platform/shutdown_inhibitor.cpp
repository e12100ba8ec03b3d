#include "platform/shutdown_inhibitor.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <systemd/sd-bus.h>

namespace kelvo::platform {
namespace {

// libsystemd, opened at the first lock taken rather than linked: loaded with
// the program, its relocated pages alone were 0.6 MiB of every run's memory,
// for a call made once per version. A board without it installs unguarded.
struct SdBus {
  decltype(&sd_bus_open_system) OpenSystem;
  decltype(&sd_bus_close_unref) CloseUnref;
  decltype(&sd_bus_call_method_async) CallMethodAsync;
  decltype(&sd_bus_process) Process;
  decltype(&sd_bus_wait) Wait;
  decltype(&sd_bus_message_get_error) MessageGetError;
  decltype(&sd_bus_message_read) MessageRead;
  decltype(&sd_bus_error_get_errno) ErrorGetErrno;

  // nullptr when the library or one of its functions is not there.
  static const SdBus* Get() {
    static const std::optional<SdBus> loaded = []() -> std::optional<SdBus> {
      void* lib = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
      if (lib == nullptr) return std::nullopt;
      SdBus bus{};
      bool all = true;
      const auto find = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
        all = all && fn != nullptr;
      };
      find(bus.OpenSystem, "sd_bus_open_system");
      find(bus.CloseUnref, "sd_bus_close_unref");
      find(bus.CallMethodAsync, "sd_bus_call_method_async");
      find(bus.Process, "sd_bus_process");
      find(bus.Wait, "sd_bus_wait");
      find(bus.MessageGetError, "sd_bus_message_get_error");
      find(bus.MessageRead, "sd_bus_message_read");
      find(bus.ErrorGetErrno, "sd_bus_error_get_errno");
      if (!all) return std::nullopt;
      return bus;
    }();
    return loaded ? &*loaded : nullptr;
  }
};

// Closed without a flush: sd_bus_flush first waits for the connection to be
// up, as long as sd-bus allows for authenticating (90 s), and once the answer
// is in, or we have given up on it, nothing of ours is left to send.
struct InhibitorBusCloser {
  void operator()(sd_bus* bus) const { SdBus::Get()->CloseUnref(bus); }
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
  const SdBus& sd = *SdBus::Get();
  if (const sd_bus_error* refusal = sd.MessageGetError(reply)) {
    const char* reason = refusal->message != nullptr ? refusal->message : refusal->name;
    answer.Outcome = Fail(
        Error::WithErrno(fmt::format("logind inhibit: {}", reason ? reason : "refused"), sd.ErrorGetErrno(refusal)));
    return 0;
  }
  int fd = -1;
  if (const int r = sd.MessageRead(reply, "h", &fd); r < 0) {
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

  const SdBus* sd = SdBus::Get();
  if (sd == nullptr) {
    return Fail(Error::WithErrno("logind inhibit: libsystemd.so.0 cannot be loaded", ENOSYS));
  }
  sd_bus* opened = nullptr;
  if (const int r = sd->OpenSystem(&opened); r < 0) return Fail(InhibitError(-r));
  InhibitorBus bus(opened);

  // Asynchronous, so that one deadline of ours bounds every wait: sd_bus_call
  // bounds the call alone, and first waits for the connection's
  // authentication, which sd-bus gives up on only after 90 s, and its Hello.
  InhibitAnswer answer;
  if (const int r =
          sd->CallMethodAsync(bus.get(), nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                              "org.freedesktop.login1.Manager", "Inhibit", TakeInhibitAnswer, &answer, "ssss",
                              request.What.c_str(), request.Who.c_str(), request.Why.c_str(), request.Mode.c_str());
      r < 0) {
    return Fail(InhibitError(-r));
  }
  while (!answer.Outcome) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return Fail(
          Error::WithErrno(fmt::format("logind inhibit: no answer within {} ms", request.Timeout.count()), ETIMEDOUT));
    }
    const int processed = sd->Process(bus.get(), nullptr);
    if (processed < 0) return Fail(InhibitError(-processed));
    if (processed > 0) continue;
    const int waited = sd->Wait(bus.get(), static_cast<std::uint64_t>(left.count()));
    if (waited < 0 && waited != -EINTR) return Fail(InhibitError(-waited));
  }
  return std::move(*answer.Outcome);
}

}  // namespace kelvo::platform
