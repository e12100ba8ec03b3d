// The system log of the end-to-end sandbox: a datagram socket bound at
// SOCKET (the sandbox's own /dev/log) whose every message is appended to OUT
// as one line, a backslash written as "\\" and a line feed as "\n", so that
// a message of several lines stays one line. On SIGTERM it takes what is
// still queued and ends.
//
//   kelvo-test-syslog-sink SOCKET OUT
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

volatile std::sig_atomic_t stopping = 0;

void Stop(int) { stopping = 1; }

std::string Escaped(const char* data, std::size_t size) {
  std::string line;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\\') {
      line += "\\\\";
    } else if (data[i] == '\n') {
      line += "\\n";
    } else {
      line += data[i];
    }
  }
  return line + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kelvo-test-syslog-sink SOCKET OUT\n");
    return 64;
  }
  std::FILE* out = std::fopen(argv[2], "a");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (sock < 0 || std::strlen(argv[1]) >= sizeof addr.sun_path) {
    std::fprintf(stderr, "kelvo-test-syslog-sink: no socket for %s\n", argv[1]);
    return 1;
  }
  std::strcpy(addr.sun_path, argv[1]);
  ::unlink(argv[1]);
  if (::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("kelvo-test-syslog-sink: bind");
    return 1;
  }
  std::signal(SIGTERM, Stop);

  // syslog(3) sends at most a few KiB; a larger message would be cut here.
  static char buf[64 * 1024];
  while (true) {
    pollfd p{sock, POLLIN, 0};
    const bool last = stopping != 0;
    // Once asked to stop, only what is queued already.
    if (::poll(&p, 1, last ? 0 : 50) > 0) {
      const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
      if (n >= 0) {
        std::fputs(Escaped(buf, static_cast<std::size_t>(n)).c_str(), out);
        std::fflush(out);
      }
      continue;
    }
    if (last) break;
  }
  std::fclose(out);
  return 0;
}
