// delay_proxy: a slow link on loopback, for scripts/bench-slow-link. This
// kernel has no netem, so a TCP forwarder holds every chunk it reads DELAY ms
// before writing it on, in each direction: a round trip takes 2 x DELAY while
// the bandwidth stays the loopback's, since reading goes on while earlier
// chunks wait.
//
// delay_proxy --listen PORT --to PORT --delay-ms DELAY --ready-file FILE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "delay_proxy: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

void NoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// One direction of a connection: what was read, each piece with the moment
// it may be written on; an empty piece is the end of the stream.
struct Direction {
  std::mutex Mu;
  std::condition_variable Cv;
  std::deque<std::pair<Clock::time_point, std::string>> Pieces;
};

// Both sockets of a connection stay open until every thread using them ends.
struct Connection {
  int Client = -1, Server = -1;
  ~Connection() {
    close(Client);
    close(Server);
  }
};

void Forward(std::shared_ptr<Connection> conn, int from, int to, std::chrono::milliseconds delay) {
  auto dir = std::make_shared<Direction>();
  std::thread writer([conn, dir, from, to] {
    while (true) {
      std::unique_lock lock(dir->Mu);
      dir->Cv.wait(lock, [&] { return !dir->Pieces.empty(); });
      auto [due, piece] = std::move(dir->Pieces.front());
      dir->Pieces.pop_front();
      lock.unlock();
      std::this_thread::sleep_until(due);
      if (piece.empty()) {
        shutdown(to, SHUT_WR);
        return;
      }
      for (size_t off = 0; off < piece.size();) {
        ssize_t n = send(to, piece.data() + off, piece.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
          // The other side is gone: stop reading this direction too.
          shutdown(from, SHUT_RD);
          return;
        }
        off += static_cast<size_t>(n);
      }
    }
  });
  std::string buf(64 * 1024, '\0');
  while (true) {
    ssize_t n = recv(from, buf.data(), buf.size(), 0);
    std::lock_guard lock(dir->Mu);
    dir->Pieces.emplace_back(Clock::now() + delay, n > 0 ? buf.substr(0, static_cast<size_t>(n)) : std::string());
    dir->Cv.notify_one();
    if (n <= 0) break;
  }
  writer.join();
}

void Serve(int client, int serverPort, std::chrono::milliseconds delay) {
  auto conn = std::make_shared<Connection>();
  conn->Client = client;
  conn->Server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(serverPort);
  if (conn->Server < 0 || connect(conn->Server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
  NoDelay(conn->Client);
  NoDelay(conn->Server);
  std::thread up(Forward, conn, conn->Client, conn->Server, delay);
  Forward(conn, conn->Server, conn->Client, delay);
  up.join();
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> kv;
  for (int i = 1; i + 1 < argc; i += 2) kv[argv[i]] = argv[i + 1];
  const int listenPort = std::atoi(kv["--listen"].c_str()), serverPort = std::atoi(kv["--to"].c_str());
  const std::chrono::milliseconds delay(std::atoi(kv["--delay-ms"].c_str()));
  if (listenPort <= 0 || serverPort <= 0 || kv["--ready-file"].empty()) {
    std::fprintf(stderr, "usage: delay_proxy --listen PORT --to PORT --delay-ms DELAY --ready-file FILE\n");
    return 64;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = Loopback(listenPort);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
    Die("listen on port " + std::to_string(listenPort));
  }
  std::ofstream(kv["--ready-file"]) << listenPort << '\n';
  while (true) {
    int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::thread(Serve, client, serverPort, delay).detach();
  }
}
