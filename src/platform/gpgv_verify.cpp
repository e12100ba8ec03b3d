/*
 * Checks a detached OpenPGP signature by running gpgv and judging its machine-readable status
 * lines together with its exit status. The inputs are examined first, so that common mistakes get
 * messages of their own. The child then runs with a pipe for its status, which is read to the end
 * before the child is waited for. The collected text becomes a set of flags, and these give either
 * the signing key's fingerprint or one error naming the cause.
 */
#include "platform/gpgv_verify.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/spawn_setup.h"

extern char** environ;

namespace kelvo::platform {
namespace {

// gpgv writes its status lines to this descriptor of its own.
constexpr int kStatusFd = 3;
// A verification says a few hundred bytes; more is kept from no one.
constexpr size_t kMaxStatusBytes = 1 << 20;

// What gpgv's status lines said, keyword by keyword (see doc/DETAILS of GnuPG).
struct GpgvStatus {
  bool good = false;                       // GOODSIG
  std::optional<std::string> fingerprint;  // first field of the first VALIDSIG
  bool bad = false;                        // BADSIG
  std::optional<std::string> missing_key;  // NO_PUBKEY, or ERRSIG with code 9
  std::optional<std::string> errsig_code;  // any other ERRSIG
  bool no_data = false;                    // NODATA: no OpenPGP packet at all
  bool expired_key = false;                // EXPKEYSIG
  bool expired_sig = false;                // EXPSIG
  bool revoked_key = false;                // REVKEYSIG
};

// Splits at spaces and drops empty fields, so "a  b" gives "a" and "b". The views point into
// `line`, so whatever must outlive the text has to be copied, as ParseStatus does.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (start < line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    if (end > start) fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

// Lines without the status prefix and unknown keywords are passed over. Field 0 is the keyword, so
// the arguments start at f[1] and the <rc> of ERRSIG is f[6]; the size checks keep a shortened
// line from being indexed past its end.
GpgvStatus ParseStatus(std::string_view text) {
  constexpr std::string_view kPrefix = "[GNUPG:] ";
  GpgvStatus status;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline takes the rest of the text. Adding 1 to npos would wrap to 0,
    // remove nothing and loop forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.starts_with(kPrefix)) continue;
    const auto f = Fields(line.substr(kPrefix.size()));
    if (f.empty()) continue;
    const std::string_view keyword = f[0];
    if (keyword == "GOODSIG") {
      status.good = true;
    } else if (keyword == "VALIDSIG" && f.size() > 1) {
      if (!status.fingerprint) status.fingerprint = std::string(f[1]);
    } else if (keyword == "BADSIG") {
      status.bad = true;
    } else if (keyword == "NO_PUBKEY" && f.size() > 1) {
      status.missing_key = std::string(f[1]);
    } else if (keyword == "ERRSIG" && f.size() > 6) {
      // ERRSIG <keyid> <pkalgo> <hashalgo> <sig_class> <time> <rc> [<fpr>]
      if (f[6] == "9") {
        // A key id already taken from NO_PUBKEY stays.
        if (!status.missing_key) status.missing_key = std::string(f[1]);
      } else {
        status.errsig_code = std::string(f[6]);
      }
    } else if (keyword == "NODATA") {
      status.no_data = true;
    } else if (keyword == "EXPKEYSIG") {
      status.expired_key = true;
    } else if (keyword == "EXPSIG") {
      status.expired_sig = true;
    } else if (keyword == "REVKEYSIG") {
      status.revoked_key = true;
    }
  }
  return status;
}

// Decodes the raw value from waitpid, which is not the exit code itself: exit code 2 reads "exit
// status 2", and death by SIGKILL reads "signal 9".
std::string EndingText(int wait_status) {
  if (WIFEXITED(wait_status)) return fmt::format("exit status {}", WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return fmt::format("signal {}", WTERMSIG(wait_status));
  return fmt::format("wait status {}", wait_status);
}

// A descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Storing -1 makes a second Reset or the destructor harmless; otherwise it could close an
  // unrelated descriptor that has since been given the same number.
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Pairs the init call with its destroy, which runs only if init succeeded. Check ok() before
// handing get() to other calls. Copying is barred because two owners would destroy the same
// actions.
class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// The wait status is kept raw for the W* macros, and the text is cut at kMaxStatusBytes.
struct GpgvRun {
  int wait_status = 0;
  std::string status_text;
};

// Runs gpgv with standard input, output and error on /dev/null, the status
// pipe as descriptor 3 and every other descriptor closed, and collects the
// status lines until gpgv has ended.
Result<GpgvRun> RunGpgv(const std::string& path, const std::vector<std::string>& args) {
  // The error number is passed in as a value, because posix_spawn returns its error while the
  // other calls set errno. It goes into the text only: Errno() of the resulting error is 0.
  const auto failure = [&](const std::string& what, int err) {
    return Fail(Error::New(fmt::format("{} {}: {}", what, path, std::strerror(err))));
  };
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return failure("pipe for", errno);
  Fd read_end(ends[0]);
  Fd pipe_write(ends[1]);
  // Above the descriptors the child's actions set up, so that none of them
  // replaces it before it is duplicated.
  Fd write_end(::fcntl(pipe_write.get(), F_DUPFD_CLOEXEC, kStatusFd + 1));
  if (write_end.get() < 0) return failure("pipe for", errno);
  pipe_write.Reset();

  FileActions actions;
  // The child performs these in the order added. The duplicate must come before the closing from 4
  // upwards, which closes the original write end. Duplicating also drops close-on-exec, so
  // descriptor 3 survives into gpgv while both pipe ends held here do not.
  if (!actions.ok() || ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), kStatusFd) != 0 ||
      ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) != 0 ||
      ::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0) != 0 ||
      ::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0) != 0 ||
      ::posix_spawn_file_actions_addclosefrom_np(actions.get(), kStatusFd + 1) != 0) {
    return Fail(Error::New(fmt::format("fork/exec {}: cannot prepare the child", path)));
  }
  SpawnAttributes attributes;
  if (!attributes.ok()) return Fail(Error::New(fmt::format("fork/exec {}: cannot prepare the child", path)));

  // The array borrows the strings in `args`, which must stay unchanged until the spawn returns.
  // The closing null pointer marks its end.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("gpgv"));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  write_end.Reset();  // gpgv holds the only write end now: its end is our end of file
  if (rc != 0) return failure("fork/exec", rc);

  GpgvRun run;
  int read_error = 0;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n > 0) {
      // Past the limit gpgv is still drained, so that it never blocks on us.
      const size_t room = kMaxStatusBytes - run.status_text.size();
      // With 100 bytes of room and 4096 read, 100 are kept. From then on room is 0 and further
      // reads append nothing, so the subtraction never wraps.
      run.status_text.append(buffer, std::min(room, static_cast<size_t>(n)));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    // Remembered rather than returned at once, because the child must still be waited for or it
    // would remain as a zombie.
    read_error = errno;
    break;
  }
  // Closed before the wait: after a read error gpgv may still be writing, and with no reader left
  // its write fails instead of blocking on a full pipe.
  read_end.Reset();
  while (::waitpid(pid, &run.wait_status, 0) < 0) {
    if (errno != EINTR) return failure("wait", errno);
  }
  if (read_error != 0) return failure("read status of", read_error);
  return run;
}

// A std::string may hold a zero byte, but c_str() readers stop there, so the system would see a
// shorter path than the one named in messages.
bool HoldsNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// Makes the path absolute without requiring the file to exist, and falls back to the path as given
// when that fails.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.string();
}

}  // namespace

// Returns the fingerprint from the first VALIDSIG line. The caller has to compare it if only
// certain keys of the keyring will do, since any key in it can pass here.
Result<std::string> VerifyDetachedSignature(const std::string& keyring, const std::string& signature,
                                            const std::string& data) {
  const auto unverified = [&](const std::string& detail) {
    return Fail(Error::New(fmt::format("подпись {} не удалось проверить: {}", signature, detail)));
  };
  if (HoldsNul(keyring) || HoldsNul(signature) || HoldsNul(data)) return unverified("нулевой байт в пути");

  struct stat st {};
  if (::stat(keyring.c_str(), &st) != 0) {
    return Fail(Error::New(fmt::format("связка ключей {} недоступна: {}", keyring, std::strerror(errno))));
  }
  if (!S_ISREG(st.st_mode)) {
    return Fail(Error::New(fmt::format("связка ключей {} недоступна: это не обычный файл", keyring)));
  }
  const auto gpgv = LookPath("gpgv");
  if (!gpgv) return Fail(Error::New("проверить подпись невозможно: программа gpgv не найдена в PATH"));
  {
    // Opened only to report an unreadable signature in its own words. The descriptor closes at the
    // end of the block, and gpgv opens the file again by name.
    Fd sig(::open(signature.c_str(), O_RDONLY | O_CLOEXEC));
    if (sig.get() < 0) {
      return Fail(Error::New(fmt::format("файл подписи {} недоступен: {}", signature, std::strerror(errno))));
    }
  }

  // Absolute paths: gpgv reads a keyring named without a "/" from its home
  // directory, and "-" as a file would be standard input.
  auto run = RunGpgv(*gpgv, {"--keyring", Absolute(keyring), "--status-fd", std::to_string(kStatusFd), "--",
                             Absolute(signature), Absolute(data)});
  if (!run) return unverified(run.error().Text());
  const GpgvStatus status = ParseStatus(run->status_text);
  const bool exited_ok = WIFEXITED(run->wait_status) && WEXITSTATUS(run->wait_status) == 0;

  // Exit status 0 is not enough by itself: GOODSIG and a fingerprint must be there too, with no
  // sign of a failed signature. A file with one good signature and another by an unknown key
  // therefore fails, as NO_PUBKEY sets missing_key.
  if (exited_ok && status.good && status.fingerprint && !status.bad && !status.missing_key && !status.errsig_code) {
    return *status.fingerprint;
  }
  // Several flags can be set at once, and the first match decides the message. A mismatch
  // therefore outranks a missing key, and both outrank an expired or revoked one.
  if (status.bad) return Fail(Error::New(fmt::format("подпись {} не соответствует файлу {}", signature, data)));
  if (status.missing_key) {
    return Fail(Error::New(fmt::format("подпись {} сделана ключом {}, которого нет в связке ключей {}", signature,
                                       *status.missing_key, keyring)));
  }
  if (status.errsig_code) return unverified(fmt::format("ERRSIG с кодом {}", *status.errsig_code));
  if (status.revoked_key) return Fail(Error::New(fmt::format("подпись {} сделана отозванным ключом", signature)));
  if (status.expired_key) {
    return Fail(Error::New(fmt::format("подпись {} сделана ключом, срок действия которого истёк", signature)));
  }
  if (status.expired_sig) return Fail(Error::New(fmt::format("срок действия подписи {} истёк", signature)));
  if (status.no_data) return Fail(Error::New(fmt::format("файл подписи {} не является подписью OpenPGP", signature)));
  // Reached when no flag explains the refusal. If gpgv exits with 2 and prints no known keyword,
  // the detail is "gpgv: exit status 2".
  return unverified(fmt::format("gpgv: {}", EndingText(run->wait_status)));
}

}  // namespace kelvo::platform
