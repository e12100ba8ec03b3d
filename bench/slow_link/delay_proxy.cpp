// delay_proxy: a slow link on loopback, for scripts/bench-slow-link and
// scripts/bench-resume. This kernel has no netem, so a TCP forwarder holds
// every chunk it reads DELAY ms before writing it on, in each direction: a
// round trip takes 2 x DELAY while the bandwidth stays the loopback's, since
// reading goes on while earlier chunks wait.
//
// delay_proxy --listen PORT --to PORT --delay-ms DELAY --ready-file FILE
//             [--rate BYTES_PER_SECOND] [--count-file FILE]
// --rate: each direction carries at most that many bytes a second, shared by
// every connection, as one link does. --count-file: the bytes the server has
// sent through the proxy so far, rewritten whenever a connection ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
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

// One direction of the link, shared by every connection: when it is free to
// carry the next piece.
class Link {
 public:
  explicit Link(long long rate) : rate_(rate) {}
  // The moment a piece of `bytes` due at `due` has passed the link.
  Clock::time_point Pass(Clock::time_point due, std::size_t bytes) {
    if (rate_ <= 0) return due;
    std::lock_guard lock(mu_);
    const auto start = std::max(due, free_);
    free_ = start + std::chrono::microseconds(static_cast<long long>(bytes) * 1'000'000 / rate_);
    return free_;
  }

 private:
  long long rate_;
  std::mutex mu_;
  Clock::time_point free_{};
};

std::atomic<long long> fromServer{0};
std::string countFile;
std::mutex countMu;

// The bytes the server sent so far, written whole (through a rename) so that
// a reader never sees half a number.
void WriteCount() {
  if (countFile.empty()) return;
  std::lock_guard lock(countMu);
  const std::string tmp = countFile + ".tmp";
  std::ofstream(tmp) << fromServer.load() << '\n';
  std::rename(tmp.c_str(), countFile.c_str());
}

// One direction of a connection: what was read, each piece with the moment
// it may be written on; an empty piece is the end of the stream.
struct Direction {
  std::mutex Mu;
  std::condition_variable Cv;
  std::deque<std::pair<Clock::time_point, std::string>> Pieces;
  std::size_t Queued = 0;  // bytes read and not yet written on
  bool Closed = false;     // the writer has stopped: nothing more is written on
};

// With a rate, what a direction holds at most before it stops reading, as a
// link's buffers do: the sender then waits, as it would for a real slow link.
// Without one the delay alone is the link, and nothing is held back.
std::size_t maxQueued = SIZE_MAX;

// Both sockets of a connection stay open until every thread using them ends.
struct Connection {
  int Client = -1, Server = -1;
  ~Connection() {
    close(Client);
    close(Server);
  }
};

void Forward(std::shared_ptr<Connection> conn, int from, int to, std::chrono::milliseconds delay, Link& link,
             bool fromTheServer) {
  auto dir = std::make_shared<Direction>();
  std::thread writer([conn, dir, from, to, &link, fromTheServer] {
    while (true) {
      std::unique_lock lock(dir->Mu);
      dir->Cv.wait(lock, [&] { return !dir->Pieces.empty(); });
      auto [due, piece] = std::move(dir->Pieces.front());
      dir->Pieces.pop_front();
      dir->Queued -= piece.size();
      dir->Cv.notify_all();
      lock.unlock();
      std::this_thread::sleep_until(piece.empty() ? due : link.Pass(due, piece.size()));
      if (piece.empty()) {
        shutdown(to, SHUT_WR);
        return;
      }
      for (size_t off = 0; off < piece.size();) {
        ssize_t n = send(to, piece.data() + off, piece.size() - off, MSG_NOSIGNAL);
        if (n <= 0) {
          // The other side is gone: stop reading this direction too.
          shutdown(from, SHUT_RD);
          std::lock_guard closing(dir->Mu);
          dir->Closed = true;
          dir->Cv.notify_all();
          return;
        }
        off += static_cast<size_t>(n);
        if (fromTheServer) fromServer += n;
      }
    }
  });
  std::string buf(64 * 1024, '\0');
  while (true) {
    ssize_t n = recv(from, buf.data(), buf.size(), 0);
    std::unique_lock lock(dir->Mu);
    dir->Cv.wait(lock, [&] { return dir->Queued < maxQueued || dir->Closed; });
    if (dir->Closed) break;
    dir->Pieces.emplace_back(Clock::now() + delay, n > 0 ? buf.substr(0, static_cast<size_t>(n)) : std::string());
    dir->Queued += n > 0 ? static_cast<size_t>(n) : 0;
    dir->Cv.notify_all();
    if (n <= 0) break;
  }
  writer.join();
}

void Serve(int client, int serverPort, std::chrono::milliseconds delay, Link& up, Link& down) {
  auto conn = std::make_shared<Connection>();
  conn->Client = client;
  conn->Server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(serverPort);
  if (conn->Server < 0 || connect(conn->Server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
  NoDelay(conn->Client);
  NoDelay(conn->Server);
  std::thread upward(Forward, conn, conn->Client, conn->Server, delay, std::ref(up), false);
  Forward(conn, conn->Server, conn->Client, delay, down, true);
  upward.join();
  WriteCount();
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> kv;
  for (int i = 1; i + 1 < argc; i += 2) kv[argv[i]] = argv[i + 1];
  const int listenPort = std::atoi(kv["--listen"].c_str()), serverPort = std::atoi(kv["--to"].c_str());
  const std::chrono::milliseconds delay(std::atoi(kv["--delay-ms"].c_str()));
  const long long rate = std::atoll(kv["--rate"].c_str());
  countFile = kv["--count-file"];
  if (rate > 0) maxQueued = 1 << 20;
  if (listenPort <= 0 || serverPort <= 0 || kv["--ready-file"].empty()) {
    std::fprintf(stderr,
                 "usage: delay_proxy --listen PORT --to PORT --delay-ms DELAY --ready-file FILE"
                 " [--rate BYTES_PER_SECOND] [--count-file FILE]\n");
    return 64;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = Loopback(listenPort);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
    Die("listen on port " + std::to_string(listenPort));
  }
  static Link up(rate), down(rate);
  WriteCount();
  std::ofstream(kv["--ready-file"]) << listenPort << '\n';
  while (true) {
    int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::thread(Serve, client, serverPort, delay, std::ref(up), std::ref(down)).detach();
  }
}
