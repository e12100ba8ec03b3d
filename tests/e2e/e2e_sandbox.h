// One end-to-end case: a throwaway board (/usr/local, /etc, the CA bundle,
// optionally the dpkg database) and an update server with a test CA that the
// cases share, in which the real kelvo-os-update runs as root through
// kelvo-test-sandbox.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/pseudo_terminal.h"
#include "support/temp_dir.h"

namespace kelvo::e2e {

// The recorded arguments of one call of a stand-in tool.
using Call = std::vector<std::string>;

struct RunResult {
  int Status = -1;  // exit status; -1 when killed or not run
  std::string Out;  // what the program wrote to its standard output
  std::string Err;
  // The user's terminal had the same mode after the run as before it (runs
  // in a terminal only).
  bool TerminalModeKept = true;
};

// One message that the sandbox's /dev/log received (SandboxOptions::SystemLog).
struct SystemLogMessage {
  int Priority = -1;  // facility * 8 + level; -1: the line was not a syslog(3) message
  std::string Ident;  // the tag before "[PID]: "
  std::string Text;   // the message; the whole line when Priority is -1
  friend bool operator==(const SystemLogMessage&, const SystemLogMessage&) = default;
};
void PrintTo(const SystemLogMessage& m, std::ostream* os);

struct SandboxOptions {
  std::string DevMode = "none";         // see kelvo-test-sandbox --dev-mode
  bool RealDpkg = false;                // a copy of the dpkg database for a real dpkg
  std::vector<std::string> ReadOnly;    // paths, as seen inside, made read-only
  std::vector<std::string> Hidden;      // files, as seen inside, as if not installed
  std::string Umask;                    // empty: inherited
  std::string Tz;                       // empty: inherited
  bool Server = true;                   // false: nothing listens on the update port
  long long ServerRate = 0;             // bytes per second, 0: unthrottled
  std::string Ca;                       // empty: the test CA in the case's certs/
  std::vector<std::string> ServerArgs;  // more arguments for the update server
  std::string UsrLocalSize;             // non-empty: /usr/local is a tmpfs of this size
  std::vector<std::string> Wrapper;     // a command line that runs the program
  // The program built with a release keyring (KELVO_E2E_KEYRING, under the
  // board's /usr/local), which checks signatures and sums.
  bool SignedRelease = false;
  // The signed program built as if long after today: the board's clock is
  // then earlier than the build and cannot be trusted.
  bool ClockUnset = false;
  // A CONNECT proxy started inside on 127.0.0.1:3128 (kProxyUrl), which
  // resolves the named server (ServeByNameOnly) to the update server.
  bool Proxy = false;
  // The text of a file in /etc/apt/apt.conf.d; the machine's own apt
  // configuration is never seen in the sandbox.
  std::string AptConf;
  // NAME=value entries added to the program's environment (which holds no
  // proxy variable otherwise).
  std::vector<std::string> Env;
  // Run(): standard input and output are the slave side of a pseudo-terminal
  // that the runner opens, as in a user's terminal; false starts the program
  // as cron or `ssh` without -t do: a session of its own (setsid), standard
  // input from /dev/null and standard output a file. Standard error is a
  // file either way.
  bool Terminal = true;
  // Run(): the program's TERM; nullopt: unset. (A run in tmux has tmux's.)
  std::optional<std::string> Term = "xterm";
  // A socket at the sandbox's /dev/log that keeps what it receives
  // (SystemLog()); otherwise there is none, as in a container.
  bool SystemLog = false;

  // Runs instead of the updater the options choose (the check for a login
  // notice, the login script).
  std::string Program;
  // The check program at its installed path, /usr/lib/kelvo-os-update, for
  // the login script to ask.
  bool CheckProgramInstalled = false;
};

inline const std::string kProxyUrl = "http://127.0.0.1:3128";

class BoardSandbox {
 public:
  // Makes the case directory: a test CA and server certificate, a board whose
  // /usr/local holds the wallpaper stand-in, stand-ins for apt and snap that
  // record their calls, and an empty update directory on the server.
  BoardSandbox();

  SandboxOptions Options;

  // --- the board ---
  std::string UsrLocal(const std::string& rel = "") const;  // host path of /usr/local/rel
  void SetInstalledVersion(const std::string& name);
  std::string InstalledVersion() const;
  std::string WorkDir() const;  // the working directory: the log lives here
  std::string Log() const;
  // Lines that the fixture scripts, the stand-ins, the wallpaper stand-in and
  // the tiny deb's postinst appended to /usr/local/trace, in order.
  std::vector<std::string> Trace() const;
  std::string DpkgStatus() const;  // the sandbox's dpkg status file (realDpkg)
  // Host path of /var/lib/kelvo-os-update/rel, kept between the case's runs.
  std::string State(const std::string& rel = "") const;
  // What the sandbox's /dev/log received over the case's runs, in order
  // (Options.SystemLog).
  std::vector<SystemLogMessage> SystemLog() const;

  // --- the update server ---
  std::string ServerPath(const std::string& rel = "") const;  // host path under /kelvo-os/
  void WriteTable(const std::string& ini);
  void ServeFile(const std::string& version, const std::string& name, const std::string& content);
  // A shell script that appends "<name> <argc>" to /usr/local/trace and exits.
  void ServeScript(const std::string& version, const std::string& name, int exitStatus = 0);
  void ServeTinyDeb(const std::string& version, const std::string& file, const std::string& package);
  // A tiny deb of `package`, kept off the server, whose postinst (`holdIn`
  // "postrm": its postrm, on an upgrade) waits while /usr/local/dpkg-hold exists: for
  // another dpkg run (dpkg-elsewhere.sh). Returns its path, the same inside
  // the sandbox.
  std::string MakeHeldDeb(const std::string& package, const std::string& holdIn = "postinst");
  std::vector<std::string> ServerRequests() const;  // "GET /path status"
  // The program built for KELVO_E2E_NAMED_HOST_URL runs instead: the
  // sandbox's /etc/hosts maps the server's name to 127.0.0.2, where nothing
  // listens, and the server's certificate is made anew for that name. Only a
  // proxy that knows the name (Options.Proxy) reaches the server.
  void ServeByNameOnly();
  // The request lines the proxy received ("CONNECT host:port HTTP/1.1").
  std::vector<std::string> ProxyRequests() const;

  // --- stand-ins ---
  // whiptail stand-in first on PATH: answers each box with the next exit
  // status (0 = first button) and records every box's arguments; the box
  // of the last answer runs `lastBoxFirst` (shell) before it answers.
  void ScriptWhiptail(const std::vector<int>& answers, const std::string& lastBoxFirst = "");
  std::vector<Call> Boxes() const;
  std::vector<Call> Calls(const std::string& tool) const;  // "apt", "snap"
  void FailTool(const std::string& tool, int exitStatus);  // the stand-in exits so

  // --- running ---
  // kelvo-test-sandbox and its arguments around the program; `statusFile` receives
  // the exit status (for runs in a terminal).
  std::vector<std::string> Command(const std::string& statusFile = "") const;
  RunResult Run() const;
  // Run() in a terminal, calling `during` about every 10 ms while the
  // program runs with what its terminal has shown so far and the user's side
  // of that terminal (to type into, or to hang up).
  using During = std::function<void(const std::string& shown, kelvo::testing::PseudoTerminal& user)>;
  RunResult Run(const During& during) const;
  // The program's transcript of its install steps' output, as the runs left it.
  std::string Transcript() const;

  std::string Path(const std::string& rel) const { return dir_.Sub(rel); }

 private:
  kelvo::testing::TempDir dir_;
  mutable int runs_ = 0;
  bool namedHost_ = false;
};

// make-certs.sh's files of `kind` (a test CA, its key, a server certificate
// and key) copied into `dir`. Every case that asks for one kind gets the
// same CA: a case that needs a CA the others' boards do not trust names
// another `set`.
void CopyCertificates(const std::string& dir, const std::string& kind, const std::string& set = "");

// The text after "panic: " in a run's standard error holds `errorText`
// (continuation lines indented by a tab) up to its end of line.
bool PanicReports(const std::string& stderrText, const std::string& errorText);

}  // namespace kelvo::e2e
