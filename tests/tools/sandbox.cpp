// Runs one command as root in a throwaway copy of the parts of the machine
// that kelvo-os-update touches: its own mount and network namespaces, with
// /usr/local, the CA bundle, /etc and /dev (as overlays) and optionally the
// dpkg database replaced by per-run copies. Nothing mounted here outlives the
// run, and the host's files are never written. /dev/log is the sandbox's own:
// none (the program's system-log messages are lost, as in a container), or
// with --syslog a socket whose messages go to a file; never the host's.
//
// A program rather than a shell script because every end-to-end case starts
// it: a script spent most of a case's CPU starting mount, mkdir and the
// like, some twenty processes per sandbox.
//
// kelvo-test-sandbox [options] -- command [args...]
//   --usr-local DIR     bound over /usr/local (required)
//   --usr-local-size SIZE
//                       /usr/local is instead a tmpfs of SIZE bytes (a small
//                       disk that can fill) holding a copy of DIR; what it holds
//                       when the command ends is copied back into DIR
//   --ca FILE           bound over /etc/ssl/certs/ca-certificates.crt (required)
//   --scratch DIR       an empty directory for the sandbox's own files (required)
//   --server BIN        started inside with the --server-arg's and --ready-file;
//                       the command runs once it listens, and it is stopped after
//   --server-arg ARG    one argument for the server (repeatable)
//   --proxy BIN         started inside like --server, with the --proxy-arg's
//   --proxy-arg ARG     one argument for the proxy (repeatable)
//   --hosts-line LINE   appended to /etc/hosts (repeatable)
//   --apt-conf FILE     copied to /etc/apt/apt.conf.d/90kelvo-test; the
//                       machine's own apt configuration (apt.conf and
//                       apt.conf.d, where its proxy would be) is never seen
//   --dev-mode KIND     /etc/kelvo-os-update/dev_mode as: none (no directory),
//                       absent (directory only), file, dir, link-file, link-nothing
//   --dpkg              a copy of /var/lib/dpkg, so a real dpkg can install;
//                       otherwise /var is read-only,
//                       and dpkg's lock and journal are empty ones of the sandbox
//   --dpkg-dir DIR      as --dpkg, but DIR (a copy of /var/lib/dpkg that the
//                       caller made) is the database, so that what one run
//                       leaves there (a journal cut off mid-install) meets the
//                       next run
//   --ro PATH           PATH (as seen inside) bound onto itself read-only, after
//                       the other mounts (repeatable)
//   --hide FILE         FILE (as seen inside) covered by an empty file that is
//                       not executable, as on a board without that tool
//                       (repeatable)
//   --run DIR           bound over /run, where the program takes its
//                       one-run-at-a-time lock; runs given the same DIR
//                       exclude each other (default: a directory of the
//                       sandbox's own); DIR/lock is the world-writable
//                       /run/lock that every board has
//   --state DIR         bound over /var/lib/kelvo-os-update, where the program
//                       keeps what it remembers between runs (default: an
//                       empty directory of the sandbox's own); the rest of
//                       /var/lib is an overlay whose changes stay in here
//   --var-log DIR       bound over /var/log, an empty directory where the
//                       run's logs land (dpkg.log, the program's transcript);
//                       default: a directory of the sandbox's own
//   --check-program FILE
//                       FILE bound at /usr/lib/kelvo-os-update/check-for-update
//                       (/usr/lib an overlay, its upper layer on a tmpfs), where
//                       the login script asks it
//   --workdir DIR       working directory of the command
//   --syslog SINK FILE  SINK (kelvo-test-syslog-sink) bound at /dev/log before
//                       the command starts, writing each message it receives
//                       to FILE as one line; stopped after the command, once
//                       it has read every message
//   --status-file FILE  the command's exit status is written there
//   --umask MASK        file-creation mask of the command
//   --whole-system      every file system of the machine is the sandbox's
//                       own: one overlay per mounted file system (upper
//                       layers on a tmpfs), /proc, /sys and /dev bound
//                       through, read-only mounts bound as they are, then a
//                       pivot into that tree; for a maker's deb, which may
//                       write anywhere. The directories given to the options
//                       above and to --bind-through are bound through, so
//                       that what the command leaves there stays
//   --bind-through DIR  DIR (an existing directory) the same inside and out
//                       with --whole-system (repeatable)
//   --layers-size SIZE  the tmpfs of --whole-system's upper layers (default 1g),
//                       SCRATCH/layers inside too: N/up holds what was written
//                       on the file system that SCRATCH/layers/map names N
// The exit status is the command's (128 + N when signal N ended it); 125
// when the sandbox itself failed.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kSandboxFailed = 125;

struct Options {
  std::string UsrLocal, UsrLocalSize, Ca, Scratch, Server, Proxy, AptConf, DevMode = "none";
  std::string DpkgDir, WorkDir, StatusFile, Umask, RunDir, State, VarLog, CheckProgram, SyslogSink, SyslogFile;
  std::string LayersSize = "1g";
  bool Dpkg = false, WholeSystem = false;
  std::vector<std::string> ServerArgs, ProxyArgs, HostsLines, ReadOnly, Hidden, BindThrough, Command;
};

// The helpers started inside (server, proxy) and the system-log sink: each
// stopped on the way out, whatever the way.
std::vector<pid_t> helpers;
pid_t sink = 0;

void StopChild(pid_t pid) {
  ::kill(pid, SIGTERM);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The sink reads what is queued before it ends on SIGTERM.
void StopSink() {
  if (sink != 0) StopChild(sink);
  sink = 0;
}

void StopHelpers() {
  for (pid_t pid : helpers) StopChild(pid);
  helpers.clear();
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "sandbox: %s\n", what.c_str());
  StopSink();
  StopHelpers();
  std::exit(kSandboxFailed);
}

// `what`, with the system's reason when errno holds one.
[[noreturn]] void FailErrno(const std::string& what) { Fail(what + ": " + std::strerror(errno)); }

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void MakeDir(const std::string& path, const std::string& what) {
  if (::mkdir(path.c_str(), 0777) != 0) FailErrno(what);
}

void MakeDirs(const std::string& path, const std::string& what) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) Fail(what + ": " + ec.message());
}

void WriteFile(const std::string& path, const std::string& text, int flags, const std::string& what) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
  if (fd < 0) FailErrno(what);
  if (!text.empty() && ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    ::close(fd);
    FailErrno(what);
  }
  ::close(fd);
}

void Mount(const std::string& source, const std::string& target, const char* type, unsigned long flags,
           const std::string& data, const std::string& what) {
  if (::mount(source.c_str(), target.c_str(), type, flags, data.empty() ? nullptr : data.c_str()) != 0) {
    FailErrno(what);
  }
}

void Bind(const std::string& source, const std::string& target, const std::string& what) {
  Mount(source, target, nullptr, MS_BIND, "", what);
}

// `path` bound onto itself and made read-only, keeping the flags it had
// (nosuid, nodev, ...), which a remount would otherwise drop.
void BindReadOnly(const std::string& path, const std::string& what) {
  Bind(path, path, what);
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) FailErrno(what);
  unsigned long kept = 0;
  for (auto [from, to] : {std::pair{ST_NOSUID, MS_NOSUID},
                          {ST_NODEV, MS_NODEV},
                          {ST_NOEXEC, MS_NOEXEC},
                          {ST_NOATIME, MS_NOATIME},
                          {ST_NODIRATIME, MS_NODIRATIME},
                          {ST_RELATIME, MS_RELATIME}}) {
    if ((st.f_flag & from) != 0) kept |= to;
  }
  Mount("none", path, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | kept, "", what);
}

void Overlay(const std::string& lower, const std::string& layers, const std::string& target, const std::string& what) {
  Mount("overlay", target, "overlay", 0,
        "lowerdir=" + lower + ",upperdir=" + layers + "/up,workdir=" + layers + "/work", what);
}

// Starts argv with our streams. In the `background`, as a shell starts a
// command there: standard input from /dev/null and SIGINT and SIGQUIT
// ignored; and it gets SIGTERM should we end first.
pid_t Start(const std::vector<std::string>& argv, bool background, const std::string& what) {
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) FailErrno(what);
  if (pid == 0) {
    if (background) {
      ::signal(SIGINT, SIG_IGN);
      ::signal(SIGQUIT, SIG_IGN);
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int in = ::open("/dev/null", O_RDONLY);
      if (in < 0 || ::dup2(in, 0) < 0) ::_exit(126);
      if (in != 0) ::close(in);
    }
    ::execvp(cargv[0], cargv.data());
    const int err = errno;
    std::fprintf(stderr, "sandbox: %s: %s\n", argv[0].c_str(), std::strerror(err));
    ::_exit(err == ENOENT ? 127 : 126);
  }
  return pid;
}

// The exit status of a finished child, as a shell gives it.
int StatusOf(int wait) { return WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait); }

int Wait(pid_t pid) {
  int wait = 0;
  while (::waitpid(pid, &wait, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  return StatusOf(wait);
}

// A step done by a tool (a copy that keeps owners, modes and links, as
// `cp -a` does); fails the sandbox when the tool does.
void Run(const std::vector<std::string>& argv, const std::string& what) {
  if (Wait(Start(argv, false, what)) != 0) Fail(what);
}

// A helper is up once `ready` exists (or, for the sink, once its socket is
// there); one that ends before that fails the sandbox.
void AwaitStart(pid_t pid, const std::string& name, const std::string& ready, bool socket) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    struct stat st {};
    if (::stat(ready.c_str(), &st) == 0 && (!socket || S_ISSOCK(st.st_mode))) return;
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      std::erase(helpers, pid);
      if (sink == pid) sink = 0;
      Fail("the " + name + " ended at start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  Fail("the " + name + " did not start");
}

void StartHelper(const std::string& name, const std::string& bin, std::vector<std::string> args,
                 const std::string& scratch) {
  std::string file = name;
  for (char& c : file) c = c == ' ' ? '-' : c;
  const std::string ready = scratch + "/" + file + ".ready";
  ::unlink(ready.c_str());
  args.insert(args.begin(), bin);
  args.insert(args.end(), {"--ready-file", ready});
  helpers.push_back(Start(args, true, "starting the " + name));
  AwaitStart(helpers.back(), name, ready, false);
}

void LoopbackUp() {
  const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) FailErrno("cannot bring up loopback");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(sock, SIOCGIFFLAGS, &request) != 0) FailErrno("cannot bring up loopback");
  request.ifr_flags |= IFF_UP;
  if (::ioctl(sock, SIOCSIFFLAGS, &request) != 0) FailErrno("cannot bring up loopback");
  ::close(sock);
}

// The file systems mounted right below /dev (pts, shm, ...), which an
// overlay of /dev does not show.
std::vector<std::string> DevMounts() {
  std::vector<std::string> mounts;
  std::set<std::string> seen;
  std::ifstream info("/proc/self/mountinfo");
  for (std::string line; std::getline(info, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    if (point.starts_with("/dev/") && point.find('/', 5) == std::string::npos && point.size() > 5 &&
        seen.insert(point).second) {
      mounts.push_back(point);
    }
  }
  return mounts;
}

void DevMode(const std::string& kind) {
  const std::string dir = "/etc/kelvo-os-update", marker = dir + "/dev_mode";
  if (kind == "none") return;
  if (kind != "absent" && kind != "file" && kind != "dir" && kind != "link-file" && kind != "link-nothing") {
    Fail("unknown --dev-mode " + kind);
  }
  MakeDir(dir, dir);
  if (kind == "file") WriteFile(marker, "", O_TRUNC, marker);
  if (kind == "dir") MakeDir(marker, marker);
  if ((kind == "link-file" && ::symlink("/etc/hostname", marker.c_str()) != 0) ||
      (kind == "link-nothing" && ::symlink("/nonexistent/dev_mode", marker.c_str()) != 0)) {
    FailErrno(marker);
  }
}

// A copy of the host's database taken while its own dpkg is at work holds
// its journal or half-configured packages: the program would then repair
// them in here, running their maintainer scripts against the host's /usr.
void RefuseBusyDpkg(const std::string& copy) {
  const std::string busy = "the host's dpkg is busy or interrupted (see dpkg --audit); try again once it is done";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(copy + "/updates", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") == std::string::npos) Fail(busy);
  }
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) FailErrno("dpkg --audit");
  const pid_t pid = ::fork();
  if (pid < 0) FailErrno("dpkg --audit");
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execlp("dpkg", "dpkg", ("--admindir=" + copy).c_str(), "--audit", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  char buffer[256];
  bool said = false;
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    said = true;
  }
  ::close(out[0]);
  Wait(pid);
  if (said) Fail(busy);
}

// The options that take one value, and those that may come again.
constexpr std::pair<const char*, std::string Options::*> kValueOptions[] = {
    {"--usr-local", &Options::UsrLocal},
    {"--usr-local-size", &Options::UsrLocalSize},
    {"--ca", &Options::Ca},
    {"--scratch", &Options::Scratch},
    {"--server", &Options::Server},
    {"--proxy", &Options::Proxy},
    {"--apt-conf", &Options::AptConf},
    {"--dev-mode", &Options::DevMode},
    {"--dpkg-dir", &Options::DpkgDir},
    {"--workdir", &Options::WorkDir},
    {"--run", &Options::RunDir},
    {"--state", &Options::State},
    {"--var-log", &Options::VarLog},
    {"--check-program", &Options::CheckProgram},
    {"--status-file", &Options::StatusFile},
    {"--umask", &Options::Umask},
    {"--layers-size", &Options::LayersSize}};
constexpr std::pair<const char*, std::vector<std::string> Options::*> kRepeatedOptions[] = {
    {"--server-arg", &Options::ServerArgs}, {"--proxy-arg", &Options::ProxyArgs},
    {"--hosts-line", &Options::HostsLines}, {"--ro", &Options::ReadOnly},
    {"--hide", &Options::Hidden},           {"--bind-through", &Options::BindThrough}};

Options Parse(int argc, char** argv) {
  Options o;
  int i = 1;
  // The next `count` arguments after the option at i, which they must follow.
  auto values = [&](const std::string& option, int count) {
    if (i + count >= argc) Fail(option + " needs " + (count == 1 ? "a value" : "a sink and a file"));
    i += count + 1;
    return argv + i - count;
  };
  while (i < argc && std::string(argv[i]) != "--") {
    const std::string a = argv[i];
    bool known = false;
    for (const auto& [name, member] : kValueOptions) {
      if (a == name) {
        o.*member = values(a, 1)[0];
        known = true;
      }
    }
    for (const auto& [name, member] : kRepeatedOptions) {
      if (a == name) {
        (o.*member).emplace_back(values(a, 1)[0]);
        known = true;
      }
    }
    if (a == "--dpkg" || a == "--whole-system") {
      o.WholeSystem = o.WholeSystem || a == "--whole-system";
      ++i;
    } else if (a == "--syslog") {
      char** v = values(a, 2);
      o.SyslogSink = v[0];
      o.SyslogFile = v[1];
    } else if (!known) {
      Fail("unknown option " + a);
    }
    o.Dpkg = o.Dpkg || a == "--dpkg" || a == "--dpkg-dir";
  }
  if (i < argc) ++i;  // the "--"
  for (; i < argc; ++i) o.Command.emplace_back(argv[i]);
  if (o.Command.empty()) Fail("no command");
  if (!IsDir(o.UsrLocal)) Fail("--usr-local: no directory " + o.UsrLocal);
  if (!IsFile(o.Ca)) Fail("--ca: no file " + o.Ca);
  if (!IsDir(o.Scratch)) Fail("--scratch: no directory " + o.Scratch);
  return o;
}

// Set once the whole file system is the sandbox's: nothing below needs an
// overlay of its own then, and one more would stack overlays too deep.
bool wholeSystem = false;

struct HostMount {
  std::string Point;
  bool ReadOnly;
};

// mountinfo's octal escapes ("\040" for a space) undone.
std::string Unescaped(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      out += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool Below(const std::string& path, const std::string& dir) { return path == dir || path.starts_with(dir + "/"); }

// The file systems to overlay: the topmost mount at each point outside the
// kernel's own trees, parents first.
std::vector<HostMount> HostMounts() {
  std::vector<HostMount> mounts;
  std::ifstream info("/proc/self/mountinfo");
  for (std::string line; std::getline(info, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, options;
    fields >> id >> parent >> device >> root >> point >> options;
    point = Unescaped(point);
    if (Below(point, "/proc") || Below(point, "/sys") || Below(point, "/dev")) continue;
    std::erase_if(mounts, [&](const HostMount& m) { return m.Point == point; });
    const bool readOnly = options == "ro" || options.starts_with("ro,");
    mounts.push_back({point, readOnly});
  }
  auto depth = [](const HostMount& m) { return m.Point == "/" ? 0 : std::count(m.Point.begin(), m.Point.end(), '/'); };
  std::stable_sort(mounts.begin(), mounts.end(),
                   [&](const HostMount& a, const HostMount& b) { return depth(a) < depth(b); });
  return mounts;
}

std::string DirOf(const std::string& file) {
  const auto slash = file.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

// The tree the command sees, built in Scratch/root and pivoted into: no
// process is started, one mount call per file system.
void IsolateWholeSystem(const Options& o) {
  const std::string root = o.Scratch + "/root", layers = o.Scratch + "/layers";
  MakeDirs(root, root);
  MakeDirs(layers, layers);
  Mount("kelvo-layers", layers, "tmpfs", 0, "size=" + o.LayersSize + ",mode=0755", "tmpfs for the upper layers");
  int count = 0;
  std::string map;  // "N POINT" per overlay: where each upper layer's files were written
  for (const HostMount& m : HostMounts()) {
    const std::string target = m.Point == "/" ? root : root + m.Point;
    if (!IsDir(target)) continue;  // under a file system already shown whole
    if (m.ReadOnly) {
      Mount(m.Point, target, nullptr, MS_BIND, "", "read-only " + m.Point);
      continue;
    }
    const std::string layer = layers + "/" + std::to_string(count++);
    MakeDir(layer, "overlay directories");
    MakeDir(layer + "/up", "overlay directories");
    MakeDir(layer + "/work", "overlay directories");
    Overlay(m.Point, layer, target, "overlay on " + m.Point);
    map += std::to_string(count - 1) + " " + m.Point + "\n";
  }
  WriteFile(layers + "/map", map, O_TRUNC, layers + "/map");
  for (const char* kernel : {"/proc", "/sys", "/dev"}) {
    Mount(kernel, root + kernel, nullptr, MS_BIND | MS_REC, "", std::string("binding ") + kernel);
  }
  // What the caller reads afterwards, and the sandbox's own scratch.
  std::vector<std::string> through = o.BindThrough;
  for (const std::string* dir : {&o.Scratch, &o.UsrLocal, &o.State, &o.VarLog, &o.RunDir, &o.DpkgDir, &o.WorkDir}) {
    if (!dir->empty()) through.push_back(*dir);
  }
  for (const std::string* file : {&o.StatusFile, &o.SyslogFile}) {
    if (!file->empty()) through.push_back(DirOf(*file));
  }
  for (const auto& dir : through) {
    char* real = ::realpath(dir.c_str(), nullptr);
    if (real == nullptr) FailErrno("--bind-through " + dir);
    const std::string path = real;
    std::free(real);
    if (!IsDir(path)) Fail("--bind-through: no directory " + dir);
    Bind(path, root + path, "binding " + path + " through");
  }
  // The upper layers stay in sight, at the same place: what the command
  // wrote anywhere can be looked at before the sandbox ends.
  char* realLayers = ::realpath(layers.c_str(), nullptr);
  if (realLayers == nullptr) FailErrno(layers);
  Bind(realLayers, root + realLayers, "the upper layers");
  std::free(realLayers);
  if (::chdir(root.c_str()) != 0) FailErrno("cd " + root);
  if (::syscall(SYS_pivot_root, ".", ".") != 0) FailErrno("pivot_root");
  if (::umount2(".", MNT_DETACH) != 0) FailErrno("detaching the old root");
  if (::chdir("/") != 0) FailErrno("cd /");
  wholeSystem = true;
}

// /etc as an overlay whose upper layer lives on a tmpfs of its own (so the
// scratch directory's file system does not matter to overlayfs), with the
// case's CA bundle, hosts lines and apt configuration.
void PrivateEtc(const Options& o) {
  if (!wholeSystem) Overlay("/etc", o.Scratch + "/etc", "/etc", "overlay on /etc");
  Bind(o.Ca, "/etc/ssl/certs/ca-certificates.crt", "CA bundle");
  if (!o.HostsLines.empty()) {
    std::string lines;
    for (const auto& line : o.HostsLines) lines += line + "\n";
    WriteFile("/etc/hosts", lines, O_APPEND, "/etc/hosts");
  }
  // The program reads apt's proxy setting: the machine's own (a proxy of
  // the building machine above all) must not reach a case, whose network is
  // loopback only.
  if (IsDir("/etc/apt")) {
    std::error_code ec;
    fs::remove_all("/etc/apt/apt.conf.d", ec);
    if (!ec) fs::remove("/etc/apt/apt.conf", ec);
    if (ec) Fail("apt's configuration: " + ec.message());
    MakeDir("/etc/apt/apt.conf.d", "apt's configuration");
    if (!o.AptConf.empty()) {
      fs::copy_file(o.AptConf, "/etc/apt/apt.conf.d/90kelvo-test", ec);
      if (ec) Fail("--apt-conf " + o.AptConf + ": " + ec.message());
    }
  }
}

// /dev as an overlay too, so that /dev/log is the sandbox's own and no
// message reaches the host's system log. The overlay shows the device nodes
// but not the file systems mounted below /dev: those are bound in again from
// a view of the old /dev.
void PrivateDev(const Options& o) {
  const std::vector<std::string> mounts = DevMounts();
  const std::string host = o.Scratch + "/dev/host";
  Mount("/dev", host, nullptr, MS_BIND | MS_REC, "", "a view of /dev");
  Overlay(host, o.Scratch + "/dev", "/dev", "overlay on /dev");
  for (const auto& m : mounts) Mount(host + m.substr(4), m, nullptr, MS_BIND | MS_REC, "", m + " in /dev");
  if (Exists("/dev/log") && ::unlink("/dev/log") != 0) FailErrno("/dev/log");
}

void PrivateUsrLocal(const Options& o) {
  if (o.UsrLocalSize.empty()) {
    Bind(o.UsrLocal, "/usr/local", "/usr/local");
    return;
  }
  const std::string copy = o.Scratch + "/usr-local";
  MakeDirs(copy, copy);
  Mount("kelvo-usr-local", copy, "tmpfs", 0, "size=" + o.UsrLocalSize + ",mode=0755", "tmpfs for /usr/local");
  Run({"cp", "-a", o.UsrLocal + "/.", copy + "/"}, "copy of " + o.UsrLocal + " into the tmpfs");
  Bind(copy, "/usr/local", "/usr/local");
}

// /var read-only keeps the host's package database safe from anything that
// runs in here; a real dpkg gets copies of the two places it writes.
void PrivateVar(const Options& o, const std::string& state, const std::string& varLog) {
  if (!wholeSystem) BindReadOnly("/var", "read-only /var");
  // The program keeps its transcript there, a real dpkg its dpkg.log: the
  // host's logs must not take a case's lines.
  if (!IsDir(varLog)) Fail("--var-log: no directory " + varLog);
  Bind(varLog, "/var/log", "/var/log");
  // /var/lib/kelvo-os-update does not exist on the host, and /var is
  // read-only: an overlay on /var/lib (its upper layer on a tmpfs, like
  // /etc's) gives it a place that vanishes with the sandbox.
  if (!wholeSystem) Overlay("/var/lib", o.Scratch + "/var-lib", "/var/lib", "overlay on /var/lib");
  if (!IsDir(state)) Fail("--state: no directory " + state);
  MakeDirs("/var/lib/kelvo-os-update", "/var/lib/kelvo-os-update");
  Bind(state, "/var/lib/kelvo-os-update", "/var/lib/kelvo-os-update");

  if (o.Dpkg) {
    std::string dpkgDir = o.DpkgDir;
    if (dpkgDir.empty() && wholeSystem) {
      // The database is the overlay's already: no copy to take.
      RefuseBusyDpkg("/var/lib/dpkg");
      return;
    }
    if (dpkgDir.empty()) {
      dpkgDir = o.Scratch + "/dpkg";
      Run({"cp", "-a", "/var/lib/dpkg", dpkgDir}, "copy of /var/lib/dpkg");
      RefuseBusyDpkg(dpkgDir);
    }
    if (!IsDir(dpkgDir)) Fail("--dpkg-dir: no directory " + dpkgDir);
    Bind(dpkgDir, "/var/lib/dpkg", "/var/lib/dpkg");
    return;
  }
  // The program waits while dpkg's lock is held and repairs a dpkg whose
  // journal is pending: neither the host's package runs nor an interrupted
  // host dpkg may reach a case, so both places are the sandbox's own.
  if (Exists("/var/lib/dpkg/lock-frontend")) {
    WriteFile(o.Scratch + "/dpkg-lock-frontend", "", O_TRUNC, "dpkg's lock-frontend");
    Bind(o.Scratch + "/dpkg-lock-frontend", "/var/lib/dpkg/lock-frontend", "dpkg's lock-frontend");
  }
  if (IsDir("/var/lib/dpkg/updates")) {
    MakeDir(o.Scratch + "/dpkg-updates", "dpkg's updates");
    Bind(o.Scratch + "/dpkg-updates", "/var/lib/dpkg/updates", "dpkg's updates");
  }
}

// What the command left in the small /usr/local goes back to the caller's.
void CopyBackUsrLocal(const Options& o) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(o.UsrLocal, ec)) {
    fs::remove_all(entry.path(), ec);
    if (ec) break;
  }
  if (ec) Fail("emptying " + o.UsrLocal + ": " + ec.message());
  Run({"cp", "-a", o.Scratch + "/usr-local/.", o.UsrLocal + "/"}, "copy of the tmpfs back into " + o.UsrLocal);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  if (::geteuid() != 0) Fail("needs root (mount and network namespaces)");
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) FailErrno("unshare");
  Mount("none", "/", nullptr, MS_REC | MS_PRIVATE, "", "private mounts");

  // Loopback only: a fixed port cannot meet anything else on the machine.
  LoopbackUp();
  if (o.WholeSystem) IsolateWholeSystem(o);

  const std::string runDir = o.RunDir.empty() ? o.Scratch + "/run" : o.RunDir;
  const std::string state = o.State.empty() ? o.Scratch + "/state" : o.State;
  const std::string varLog = o.VarLog.empty() ? o.Scratch + "/var-log" : o.VarLog;
  if (o.RunDir.empty()) MakeDirs(runDir, "directories in " + o.Scratch);
  if (o.State.empty()) MakeDirs(state, "directories in " + o.Scratch);
  if (o.VarLog.empty()) MakeDirs(varLog, "directories in " + o.Scratch);
  // The upper layers of the overlays on /etc, /dev and /var/lib.
  struct Layer {
    std::string Name, Size, Covers;
  };
  for (const Layer& layer : {Layer{"etc", "16m", "/etc"}, {"dev", "1m", "/dev"}, {"var-lib", "16m", "/var/lib"}}) {
    const std::string dir = o.Scratch + "/" + layer.Name;
    MakeDirs(dir, "directories in " + o.Scratch);
    Mount("kelvo-" + layer.Name, dir, "tmpfs", 0, "size=" + layer.Size, "tmpfs for " + layer.Covers);
    MakeDir(dir + "/up", "overlay directories");
    MakeDir(dir + "/work", "overlay directories");
  }
  MakeDir(o.Scratch + "/dev/host", "overlay directories");

  PrivateEtc(o);
  PrivateDev(o);
  DevMode(o.DevMode);
  PrivateUsrLocal(o);

  if (!IsDir(runDir)) Fail("--run: no directory " + runDir);
  const std::string lock = runDir + "/lock";
  if (!IsDir(lock) && (::mkdir(lock.c_str(), 0700) != 0 || ::chmod(lock.c_str(), 01777) != 0)) FailErrno(lock);
  Bind(runDir, "/run", "/run");

  PrivateVar(o, state, varLog);
  if (!o.CheckProgram.empty()) {
    const std::string layer = o.Scratch + "/usr-lib";
    MakeDirs(layer, "directories in " + o.Scratch);
    Mount("kelvo-usr-lib", layer, "tmpfs", 0, "size=1m", "tmpfs for /usr/lib");
    MakeDir(layer + "/up", "overlay directories");
    MakeDir(layer + "/work", "overlay directories");
    if (!wholeSystem) Overlay("/usr/lib", layer, "/usr/lib", "overlay on /usr/lib");
    MakeDirs("/usr/lib/kelvo-os-update", "/usr/lib/kelvo-os-update");
    WriteFile("/usr/lib/kelvo-os-update/check-for-update", "", O_TRUNC, "the check program's place");
    Bind(o.CheckProgram, "/usr/lib/kelvo-os-update/check-for-update", "the check program");
  }

  for (const auto& p : o.ReadOnly) BindReadOnly(p, "read-only " + p);
  if (!o.Hidden.empty()) {
    const std::string hidden = o.Scratch + "/hidden";
    WriteFile(hidden, "", O_TRUNC, hidden);
    if (::chmod(hidden.c_str(), 0644) != 0) FailErrno(hidden);
    for (const auto& p : o.Hidden) Bind(hidden, p, "hiding " + p);
  }

  if (!o.SyslogSink.empty()) {
    sink = Start({o.SyslogSink, "/dev/log", o.SyslogFile}, true, "the system log sink");
    AwaitStart(sink, "system log sink", "/dev/log", true);
  }
  if (!o.Server.empty()) StartHelper("update server", o.Server, o.ServerArgs, o.Scratch);
  if (!o.Proxy.empty()) StartHelper("proxy", o.Proxy, o.ProxyArgs, o.Scratch);

  if (!o.WorkDir.empty()) {
    if (::chdir(o.WorkDir.c_str()) != 0) FailErrno("cd " + o.WorkDir);
    ::setenv("PWD", o.WorkDir.c_str(), 1);
  }
  if (!o.Umask.empty()) ::umask(static_cast<mode_t>(std::strtoul(o.Umask.c_str(), nullptr, 8)));

  const int status = Wait(Start(o.Command, false, "the command"));
  StopSink();
  if (!o.UsrLocalSize.empty()) CopyBackUsrLocal(o);
  if (!o.StatusFile.empty()) {
    WriteFile(o.StatusFile, std::to_string(status) + "\n", O_TRUNC, o.StatusFile);
  }
  StopHelpers();
  return status;
}
