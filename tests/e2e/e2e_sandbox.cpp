#include "e2e_sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "support/pseudo_terminal.h"
#include "support/stand_in.h"

namespace kelvo::e2e {
namespace {

using kelvo::testing::ReadFile;
using kelvo::testing::WriteFile;

const std::string kScripts = KELVO_E2E_SCRIPTS;
const char* const kSystemPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
// The host of KELVO_E2E_NAMED_HOST_URL, which make-certs.sh's named-host
// certificate is for.
const char* const kNamedHost = "updates.kelvo.test";

// Runs a helper script of ours and throws when it fails: a case cannot start
// without its fixture.
void RunScript(const std::vector<std::string>& argv) {
  std::string cmd;
  for (const auto& a : argv) cmd += "'" + a + "' ";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

void MakeDirs(const std::string& path) {
  std::string part;
  std::istringstream in(path);
  for (std::string seg; std::getline(in, seg, '/');) {
    part += seg + "/";
    ::mkdir(part.c_str(), 0755);
  }
}

// What `make` writes into an empty directory, made once per build and day
// in the build's tests/e2e/made/KEY-DAY and shared by every case that asks
// for KEY: the certificates' three openssl runs and a tiny deb's dpkg-deb
// were about a tenth of a case's CPU. By the day, since a test certificate is
// valid for a week. Cases started together may both make it: the first to
// rename its copy into place wins, and the other's copy is dropped.
std::string Made(const std::string& key, const std::function<void(const std::string&)>& make) {
  const std::string cache = std::string(KELVO_BINARY_DIR) + "/tests/e2e/made";
  const std::string made = fmt::format("{}/{}-{}", cache, key, std::time(nullptr) / 86400);
  if (kelvo::testing::Exists(made)) return made;
  MakeDirs(cache);
  std::string making = cache + "/making.XXXXXX";
  if (::mkdtemp(making.data()) == nullptr) throw std::runtime_error("cannot make a directory in " + cache);
  make(making);
  if (::rename(making.c_str(), made.c_str()) != 0) {
    std::filesystem::remove_all(making);
    if (!kelvo::testing::Exists(made)) throw std::runtime_error("cannot keep " + made);
  }
  return made;
}

void CopyFile(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// make-tiny-deb.sh's deb of `args` (NAME VERSION ...) copied to `to`.
void CopyTinyDeb(const std::string& to, const std::vector<std::string>& args) {
  std::string key = "deb";  // one name in the cache: a path argument gives its last part
  for (const auto& a : args) key += "-" + std::filesystem::path(a).filename().string();
  const std::string made = Made(key, [&](const std::string& into) {
    std::vector<std::string> argv = {kScripts + "/make-tiny-deb.sh", into + "/package.deb"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunScript(argv);
  });
  CopyFile(made + "/package.deb", to);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

void CopyCertificates(const std::string& dir, const std::string& kind, const std::string& set) {
  const std::string made = Made("certs-" + kind + (set.empty() ? "" : "-" + set), [&](const std::string& into) {
    RunScript({kScripts + "/make-certs.sh", into, kind});
  });
  MakeDirs(dir);
  for (const auto& file : std::filesystem::directory_iterator(made)) {
    CopyFile(file.path(), dir + "/" + file.path().filename().string());
  }
}

BoardSandbox::BoardSandbox() {
  CopyCertificates(Path("certs"), "good");
  MakeDirs(UsrLocal("scripts"));
  MakeDirs(ServerPath());
  MakeDirs(Path("bin"));
  MakeDirs(WorkDir());
  MakeDirs(Path("run"));
  MakeDirs(Path("state"));
  MakeDirs(Path("var-log"));
  // The OS image's wallpaper script: notes that it ran, with how many
  // arguments and which version was recorded at that moment.
  WriteFile(UsrLocal("scripts/startChangeWallpaper.sh"),
            "#!/bin/sh\necho \"wallpaper $# $(cat /usr/local/kelvo-os-version)\" >> /usr/local/trace\n", 0755);
  FailTool("apt", 0);
  FailTool("snap", 0);
}

std::string BoardSandbox::UsrLocal(const std::string& rel) const {
  return rel.empty() ? dir_.Sub("usr-local") : dir_.Sub("usr-local/" + rel);
}

void BoardSandbox::SetInstalledVersion(const std::string& name) { WriteFile(UsrLocal("kelvo-os-version"), name); }

std::string BoardSandbox::InstalledVersion() const { return ReadFile(UsrLocal("kelvo-os-version")); }

std::string BoardSandbox::WorkDir() const { return dir_.Sub("work"); }

std::string BoardSandbox::Log() const { return ReadFile(WorkDir() + "/kelvo-os-update.log"); }

std::vector<std::string> BoardSandbox::Trace() const { return Lines(ReadFile(UsrLocal("trace"))); }

std::string BoardSandbox::DpkgStatus() const {
  return ReadFile(dir_.Sub("sandbox-" + std::to_string(runs_) + "/dpkg/status"));
}

std::string BoardSandbox::State(const std::string& rel) const { return dir_.Sub("state/" + rel); }

void PrintTo(const SystemLogMessage& m, std::ostream* os) {
  *os << "<" << m.Priority << "> " << m.Ident << ": " << ::testing::PrintToString(m.Text);
}

std::vector<SystemLogMessage> BoardSandbox::SystemLog() const {
  // syslog(3)'s form: "<PRI>Mmm dd hh:mm:ss IDENT[PID]: TEXT".
  static const RE2 kMessage(R"((?s)<(\d+)>[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d ([^\[]*)\[\d+\]: (.*))");
  std::vector<SystemLogMessage> messages;
  for (const std::string& line : Lines(ReadFile(Path("syslog")))) {
    // The sink's escapes: "\\" for a backslash, "\n" for a line feed.
    std::string raw;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        raw += line[++i] == 'n' ? '\n' : line[i];
      } else {
        raw += line[i];
      }
    }
    SystemLogMessage m;
    if (!RE2::FullMatch(raw, kMessage, &m.Priority, &m.Ident, &m.Text)) {
      m.Priority = -1;
      m.Text = raw;
    }
    messages.push_back(m);
  }
  return messages;
}

std::string BoardSandbox::ServerPath(const std::string& rel) const {
  return rel.empty() ? dir_.Sub("www/kelvo-os") : dir_.Sub("www/kelvo-os/" + rel);
}

void BoardSandbox::WriteTable(const std::string& ini) { WriteFile(ServerPath("kelvo-os-version-table"), ini); }

void BoardSandbox::ServeFile(const std::string& version, const std::string& name, const std::string& content) {
  MakeDirs(ServerPath(version));
  WriteFile(ServerPath(version + "/" + name), content);
}

void BoardSandbox::ServeScript(const std::string& version, const std::string& name, int exitStatus) {
  ServeFile(version, name,
            "#!/bin/sh\necho \"" + name + " $#\" >> /usr/local/trace\nexit " + std::to_string(exitStatus) + "\n");
}

void BoardSandbox::ServeTinyDeb(const std::string& version, const std::string& file, const std::string& package) {
  MakeDirs(ServerPath(version));
  CopyTinyDeb(ServerPath(version + "/" + file), {package, "1.0"});
}

std::string BoardSandbox::MakeHeldDeb(const std::string& package, const std::string& holdIn) {
  const std::string deb = Path(package + "_1.0_" + holdIn + "_all.deb");
  CopyTinyDeb(deb, {package, "1.0", "0", "/usr/local/dpkg-hold", holdIn});
  return deb;
}

std::vector<std::string> BoardSandbox::ServerRequests() const { return Lines(ReadFile(Path("access.log"))); }

void BoardSandbox::ServeByNameOnly() {
  CopyCertificates(Path("certs"), "named-host");
  namedHost_ = true;
}

std::vector<std::string> BoardSandbox::ProxyRequests() const { return Lines(ReadFile(Path("proxy.log"))); }

void BoardSandbox::ScriptWhiptail(const std::vector<int>& answers, const std::string& lastBoxFirst) {
  std::string list;
  for (int a : answers) list += std::to_string(a) + "\n";
  WriteFile(Path("bin/whiptail.answers"), list);
  const std::string count = Path("bin/whiptail.count");
  // Out of answers: 99, a refusal that the case's box list will show.
  kelvo::testing::WriteRecordingTool(
      Path("bin"), "whiptail",
      "n=$(( $(cat '" + count + "' 2>/dev/null || echo 0) + 1 ))\necho $n > '" + count + "'\na=$(sed -n \"${n}p\" '" +
          Path("bin/whiptail.answers") + "')\n" +
          (lastBoxFirst.empty() ? ""
                                : "[ $n -eq " + std::to_string(answers.size()) + " ] && { " + lastBoxFirst + "; }\n") +
          "exit ${a:-99}");
}

std::vector<Call> BoardSandbox::Boxes() const {
  if (!kelvo::testing::Exists(Path("bin/whiptail.calls"))) return {};
  return kelvo::testing::RecordedCalls(Path("bin"), "whiptail");
}

std::vector<Call> BoardSandbox::Calls(const std::string& tool) const {
  if (!kelvo::testing::Exists(Path("bin/" + tool + ".calls"))) return {};
  return kelvo::testing::RecordedCalls(Path("bin"), tool);
}

void BoardSandbox::FailTool(const std::string& tool, int exitStatus) {
  kelvo::testing::WriteRecordingTool(
      Path("bin"), tool, "echo \"" + tool + " $*\" >> /usr/local/trace\nexit " + std::to_string(exitStatus));
}

std::vector<std::string> BoardSandbox::Command(const std::string& statusFile) const {
  ++runs_;
  const std::string scratch = dir_.Sub("sandbox-" + std::to_string(runs_));
  MakeDirs(scratch);
  std::vector<std::string> argv = {KELVO_E2E_SANDBOX,
                                   "--usr-local",
                                   UsrLocal(),
                                   "--ca",
                                   Options.Ca.empty() ? dir_.Sub("certs/ca.crt") : Options.Ca,
                                   "--scratch",
                                   scratch,
                                   "--workdir",
                                   WorkDir(),
                                   "--run",
                                   dir_.Sub("run"),
                                   "--state",
                                   dir_.Sub("state"),
                                   "--var-log",
                                   dir_.Sub("var-log"),
                                   "--dev-mode",
                                   Options.DevMode};
  if (Options.Server) {
    argv.insert(argv.end(), {"--server", KELVO_E2E_SERVER});
    std::vector<std::string> serverArgs = {"--root",       dir_.Sub("www"),
                                           "--cert",       dir_.Sub("certs/server.crt"),
                                           "--key",        dir_.Sub("certs/server.key"),
                                           "--access-log", dir_.Sub("access.log"),
                                           "--rate",       std::to_string(Options.ServerRate)};
    serverArgs.insert(serverArgs.end(), Options.ServerArgs.begin(), Options.ServerArgs.end());
    for (const auto& a : serverArgs) argv.insert(argv.end(), {"--server-arg", a});
  }
  if (namedHost_) argv.insert(argv.end(), {"--hosts-line", std::string("127.0.0.2 ") + kNamedHost});
  if (Options.Proxy) {
    argv.insert(argv.end(), {"--proxy", KELVO_E2E_PROXY});
    for (const std::string& a :
         {std::string("--port"), kProxyUrl.substr(kProxyUrl.rfind(':') + 1), std::string("--host"),
          std::string(kNamedHost) + "=127.0.0.1", std::string("--log"), Path("proxy.log")}) {
      argv.insert(argv.end(), {"--proxy-arg", a});
    }
  }
  if (!Options.AptConf.empty()) {
    WriteFile(Path("apt.conf"), Options.AptConf);
    argv.insert(argv.end(), {"--apt-conf", Path("apt.conf")});
  }
  if (!Options.UsrLocalSize.empty()) argv.insert(argv.end(), {"--usr-local-size", Options.UsrLocalSize});
  if (Options.RealDpkg) argv.push_back("--dpkg");
  for (const auto& p : Options.ReadOnly) argv.insert(argv.end(), {"--ro", p});
  for (const auto& p : Options.Hidden) argv.insert(argv.end(), {"--hide", p});
  if (!Options.Umask.empty()) argv.insert(argv.end(), {"--umask", Options.Umask});
  if (Options.CheckProgramInstalled) argv.insert(argv.end(), {"--check-program", KELVO_E2E_CHECK_PROGRAM});
  if (Options.SystemLog) argv.insert(argv.end(), {"--syslog", KELVO_E2E_SYSLOG_SINK, dir_.Sub("syslog")});
  if (!statusFile.empty()) argv.insert(argv.end(), {"--status-file", statusFile});
  // The program sees the stand-ins first on PATH, no proxy, apt's files as
  // the sandbox left them, and a UTF-8 locale.
  argv.insert(argv.end(), {"--", "env", "-u", "https_proxy", "-u", "HTTPS_PROXY", "-u", "ALL_PROXY", "-u", "all_proxy",
                           "-u", "no_proxy", "-u", "NO_PROXY", "-u", "APT_CONFIG", "LANG=C.UTF-8",
                           "PATH=" + dir_.Sub("bin") + ":" + kSystemPath});
  if (!Options.Tz.empty()) argv.push_back("TZ=" + Options.Tz);
  argv.insert(argv.end(), Options.Env.begin(), Options.Env.end());
  argv.insert(argv.end(), Options.Wrapper.begin(), Options.Wrapper.end());
  argv.push_back(!Options.Program.empty() ? Options.Program
                 : namedHost_             ? KELVO_E2E_NAMED_HOST_PROGRAM
                 : Options.ClockUnset     ? KELVO_E2E_UNSET_CLOCK_PROGRAM
                 : Options.SignedRelease  ? KELVO_E2E_SIGNED_PROGRAM
                                          : KELVO_E2E_PROGRAM);
  return argv;
}

RunResult BoardSandbox::Run() const { return Run(nullptr); }

std::string BoardSandbox::Transcript() const { return ReadFile(Path("var-log/kelvo-os-update/term.log")); }

RunResult BoardSandbox::Run(const During& during) const {
  std::vector<std::string> argv = Command();
  // Numbered, so that runs started together keep their own streams.
  const std::string out = dir_.Sub("stdout-" + std::to_string(runs_)),
                    err = dir_.Sub("stderr-" + std::to_string(runs_));
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  // Our environment with the case's TERM, made here: the child of a
  // threaded process should do no more than open, dup2 and exec.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("TERM=")) env.push_back(*e);
  }
  if (Options.Term) env.push_back("TERM=" + *Options.Term);
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  std::optional<kelvo::testing::PseudoTerminal> terminal;
  if (Options.Terminal) {
    terminal.emplace();
    if (!terminal->Ok()) throw std::runtime_error(terminal->Error());
  }

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // One group, so a hung run can be ended whole; without a terminal a
    // session of its own, as cron and ssh without -t start a command.
    if (Options.Terminal) {
      ::setpgid(0, 0);
    } else {
      ::setsid();
    }
    // Close-on-exec, so that the program sees these as 0, 1 and 2 only.
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (e < 0) ::_exit(126);
    if (terminal) {
      if (!terminal->AttachAsStandardStreams()) ::_exit(126);
    } else {
      int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (in < 0 || o < 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(o, 1);
    }
    ::dup2(e, 2);
    ::execve(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  if (Options.Terminal) ::setpgid(pid, pid);
  RunResult result;
  // The master is read all along: a program whose output nobody reads
  // would stop once the terminal's buffer is full.
  if (terminal) terminal->CloseSlave();
  termios before{};
  const bool haveMode = terminal && ::tcgetattr(terminal->Master(), &before) == 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  int status = 0;
  while (true) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    if (terminal) {
      terminal->Read(result.Out, 10);
      if (during) during(result.Out, *terminal);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  termios after{};
  if (haveMode && terminal->Master() >= 0 && ::tcgetattr(terminal->Master(), &after) == 0) {
    result.TerminalModeKept = before.c_iflag == after.c_iflag && before.c_oflag == after.c_oflag &&
                              before.c_lflag == after.c_lflag && before.c_cflag == after.c_cflag &&
                              std::equal(std::begin(before.c_cc), std::end(before.c_cc), std::begin(after.c_cc));
  }
  // What is still on its way; a child the run left behind may hold the
  // slave open, so this waits no longer than the data takes.
  if (terminal) {
    for (std::size_t before = std::string::npos; before != result.Out.size();) {
      before = result.Out.size();
      if (!terminal->Read(result.Out, 0)) break;
    }
  } else {
    result.Out = ReadFile(out);
  }
  result.Err = ReadFile(err);
  return result;
}

bool PanicReports(const std::string& stderrText, const std::string& errorText) {
  std::string indented;
  for (char c : errorText) {
    indented += c;
    if (c == '\n') indented += '\t';
  }
  return stderrText.find("panic: " + indented + "\n") != std::string::npos;
}

}  // namespace kelvo::e2e
