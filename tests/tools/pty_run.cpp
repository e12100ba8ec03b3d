// Runs a command the way a user's terminal would for the scripts that start
// the program (scripts/chaos, bench/slow_link/rounds.sh): the slave side of
// a fresh pseudo-terminal as its standard input and output, its standard
// error left as it is. What the command writes to the terminal is copied to
// our standard output as it was written.
//
//   kelvo-pty-run COMMAND [ARG...]
//
// No session or group of its own for the command: a kill of the caller's
// process group (scripts/chaos's timeout) reaches it and its children. TERM
// is whatever the caller sets. Exits with the command's status, 128+N when
// signal N ended it, 125 when the terminal could not be set up, 127 when the
// command could not be started.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "support/pseudo_terminal.h"

namespace {

void WriteAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody reads our output: the command still runs to its end
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kelvo-pty-run COMMAND [ARG...]\n");
    return 64;
  }
  kelvo::testing::PseudoTerminal terminal;
  if (!terminal.Ok()) {
    std::fprintf(stderr, "kelvo-pty-run: %s\n", terminal.Error().c_str());
    return 125;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("kelvo-pty-run: fork");
    return 125;
  }
  if (pid == 0) {
    if (!terminal.AttachAsStandardStreams()) ::_exit(125);
    ::execvp(argv[1], argv + 1);
    std::fprintf(stderr, "kelvo-pty-run: cannot start %s\n", argv[1]);
    ::_exit(127);
  }
  terminal.CloseSlave();

  int status = 0;
  while (true) {
    std::string out;
    terminal.Read(out, 20);
    WriteAll(out);
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return 125;
  }
  // What is still on its way; a child the command left behind may hold the
  // terminal, so this reads only what is there.
  for (bool more = true; more;) {
    std::string out;
    more = terminal.Read(out, 0) && !out.empty();
    WriteAll(out);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 125;
}
