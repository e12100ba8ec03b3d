// Throughput and peak memory of our download procedure against the curl
// command line, both fetching the same file from one loopback TLS server in
// the same run. Each download runs in its own process, and its peak resident
// memory is read as VmHWM from /proc: wait4's ru_maxrss would carry the
// driver's own peak over through posix_spawn and exec.
//
//   download_bench                      the whole comparison (256 MiB, 1 GiB)
//   download_bench fetch DIR_URL NAME CA DEST   one download through Deb
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "entity/installers.h"
#include "platform/http/curl_http_client.h"
#include "platform/log/logger.h"
#include "platform/trust/sha256.h"
#include "platform/trust/sha256_sums.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// With `sha256`, the file is hashed as it streams and checked, as a signed
// release's files are.
int Fetch(const std::string& dirUrl, const std::string& name, const std::string& ca, const std::string& dest,
          const std::string& sha256 = "") {
  kelvo::platform::HttpClientOptions options;
  options.CaFile = ca;
  options.BypassProxy = true;
  auto client = kelvo::platform::NewCurlHttpClient(options);
  kelvo::entity::VersionFiles release{.Sums = kelvo::platform::Sha256Sums{{name, sha256}}, .Size = INT64_MAX};
  auto st = kelvo::entity::NewDeb(kelvo::platform::Logger(), name, dirUrl, *client)
                ->Download(dest, sha256.empty() ? nullptr : &release);
  if (!st) {
    fmt::print(stdout, "error: {}\n", st.error().Text());
    return 1;
  }
  return 0;
}

// The small files of a version, as a signed board fetches them: one client
// (one connection), every file hashed and checked against its listed sum.
// LIST holds "SHA256  NAME" lines, as a SHA256SUMS does.
int FetchMany(const std::string& dirUrl, const std::string& ca, const std::string& dest, const std::string& list) {
  kelvo::platform::HttpClientOptions options;
  options.CaFile = ca;
  options.BypassProxy = true;
  auto client = kelvo::platform::NewCurlHttpClient(options);
  FILE* f = std::fopen(list.c_str(), "r");
  if (f == nullptr) return 1;
  kelvo::platform::Sha256Sums sums;
  std::vector<std::string> names;
  char sum[65], name[256];
  while (std::fscanf(f, "%64s %255s", sum, name) == 2) {
    sums[name] = sum;
    names.push_back(name);
  }
  std::fclose(f);
  kelvo::entity::VersionFiles release{.Sums = sums, .Size = INT64_MAX};
  for (const std::string& n : names) {
    auto st = kelvo::entity::NewDeb(kelvo::platform::Logger(), n, dirUrl, *client)->Download(dest, &release);
    if (!st) {
      fmt::print(stdout, "error: {}\n", st.error().Text());
      return 1;
    }
  }
  return 0;
}

void WriteRandomFile(const std::string& path, std::int64_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::mt19937_64 gen(1);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  for (std::int64_t done = 0; done < size; done += 1 << 20) {
    for (auto& w : block) w = gen();
    std::fwrite(block.data(), 1, 1 << 20, f);
  }
  std::fclose(f);
}

struct Run {
  double Seconds = 0;
  double UserSeconds = 0;
  double SystemSeconds = 0;
  long PeakKiB = 0;
  int Status = -1;
};

// VmHWM of a running process in KiB, 0 once it is gone.
long PeakKiB(pid_t pid) {
  FILE* f = std::fopen(fmt::format("/proc/{}/status", pid).c_str(), "r");
  if (!f) return 0;
  long kib = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

// Runs `argv` with standard error (the progress bar) sent to /dev/null.
Run Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  ::sync();  // the previous run's dirty pages must not slow this one down
  Run run;
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) return run;
  // The high-water mark only rises, so the last reading before the exit is
  // the peak but for the last few milliseconds.
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
    run.PeakKiB = std::max(run.PeakKiB, PeakKiB(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  run.UserSeconds = seconds(usage.ru_utime);
  run.SystemSeconds = seconds(usage.ru_stime);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The loopback TLS server both sides fetch from, serving `served`.
class BenchServer {
 public:
  BenchServer(const kelvo::testing::TestCa& ca, const std::string& served);
  ~BenchServer() {
    server_->stop();
    thread_.join();
  }
  const std::string& DirUrl() const { return dirUrl_; }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::string dirUrl_;
};

// Best of `rounds`: `count` files of `kib` KiB each, ours (signed) against
// curl fetching them one after another over one connection.
int CompareSmallFiles(const char* self, int count, int kib, int rounds) {
  kelvo::testing::TempDir work;
  kelvo::testing::TestCa ca(work.Path());
  const std::string served = work.Sub("served");
  const std::string dest = work.Sub("dest");
  ::mkdir(served.c_str(), 0755);
  ::mkdir(dest.c_str(), 0755);
  std::string list;
  std::vector<std::string> urls;
  BenchServer server(ca, served);
  std::mt19937_64 gen(2);
  for (int i = 0; i < count; ++i) {
    const std::string name = fmt::format("small-{:03}.deb", i);
    std::string body(static_cast<std::size_t>(kib) * 1024, '\0');
    for (auto& c : body) c = static_cast<char>(gen());
    FILE* f = std::fopen((served + "/" + name).c_str(), "wb");
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
    list += fmt::format("{}  {}\n", *kelvo::platform::Sha256Hex(body), name);
    urls.push_back(server.DirUrl() + name);
  }
  const std::string listFile = work.Sub("SHA256SUMS");
  FILE* f = std::fopen(listFile.c_str(), "w");
  std::fputs(list.c_str(), f);
  std::fclose(f);

  std::vector<std::string> curl = {"curl",         "-s", "--noproxy",        "*", "--cacert", ca.CertFile(),
                                   "--output-dir", dest, "--remote-name-all"};
  curl.insert(curl.end(), urls.begin(), urls.end());
  double bestOurs = 1e9, bestCurl = 1e9, cpuOurs = 0, cpuCurl = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool us = (turn == 0) == (round % 2 == 0);
      Run run = us ? Spawn({self, "fetch-many", server.DirUrl(), ca.CertFile(), dest, listFile}) : Spawn(curl);
      std::filesystem::remove_all(dest);
      ::mkdir(dest.c_str(), 0755);
      if (run.Status != 0) {
        fmt::print("{} failed on the small files: status {}\n", us ? "ours" : "curl", run.Status);
        return 1;
      }
      double& best = us ? bestOurs : bestCurl;
      if (run.Seconds < best) (us ? cpuOurs : cpuCurl) = run.UserSeconds + run.SystemSeconds;
      best = std::min(best, run.Seconds);
    }
  }
  fmt::print(
      "small_files={}\nsmall_kib={}\nsmall_ours_ms={:.1f}\nsmall_curl_ms={:.1f}\nsmall_ratio={:.3f}\n"
      "small_ours_cpu_ms={:.1f}\nsmall_curl_cpu_ms={:.1f}\n",
      count, kib, bestOurs * 1e3, bestCurl * 1e3, bestCurl / bestOurs, cpuOurs * 1e3, cpuCurl * 1e3);
  return 0;
}

int Compare(const char* self) {
  kelvo::testing::TempDir work;
  kelvo::testing::TestCa ca(work.Path());
  const auto leaf = ca.IssueLeaf("localhost");
  const std::string served = work.Sub("served");
  const std::string dest = work.Sub("dest");
  ::mkdir(served.c_str(), 0755);
  ::mkdir(dest.c_str(), 0755);

  // Streams files from `served` with pread, so the server's own memory and
  // start-up do not depend on the file's size.
  httplib::SSLServer server(leaf.Cert.c_str(), leaf.Key.c_str());
  server.set_tcp_nodelay(true);
  server.Get("/v/(.+)", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string path = served + "/" + req.matches[1].str();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      res.status = 404;
      return;
    }
    auto file = std::shared_ptr<int>(new int(fd), [](int* p) {
      ::close(*p);
      delete p;
    });
    res.set_content_provider(static_cast<size_t>(st.st_size), "application/octet-stream",
                             [file](size_t offset, size_t length, httplib::DataSink& sink) {
                               static thread_local std::vector<char> buf(256 * 1024);
                               ssize_t n =
                                   ::pread(*file, buf.data(), std::min(length, buf.size()), static_cast<off_t>(offset));
                               if (n <= 0) return false;
                               return sink.write(buf.data(), static_cast<size_t>(n));
                             });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
  const std::string dirUrl = fmt::format("https://127.0.0.1:{}/v/", port);

  int failures = 0;
  for (std::int64_t mib : {256, 1024}) {
    const std::string name = fmt::format("file-{}m.bin", mib);
    const std::int64_t bytes = mib << 20;
    WriteRandomFile(served + "/" + name, bytes);
    std::vector<double> ours, theirs, oursCpu, theirsCpu;
    long oursPeak = 0, theirsPeak = 0;
    for (int round = 0; round < 3; ++round) {
      // Alternate who goes first, so neither always meets a warmer cache.
      for (int turn = 0; turn < 2; ++turn) {
        const bool weFirst = round % 2 == 0;
        const bool us = (turn == 0) == weFirst;
        Run run = us ? Spawn({self, "fetch", dirUrl, name, ca.CertFile(), dest})
                     : Spawn({"curl", "-s", "--noproxy", "*", "--cacert", ca.CertFile(), "-o", dest + "/" + name,
                              dirUrl + name});
        struct stat st {};
        bool whole = ::stat((dest + "/" + name).c_str(), &st) == 0 && st.st_size == bytes;
        ::unlink((dest + "/" + name).c_str());
        if (run.Status != 0 || !whole) {
          fmt::print("{} failed: status {}, whole file {}\n", us ? "ours" : "curl", run.Status, whole);
          ++failures;
          continue;
        }
        const double rate = static_cast<double>(bytes) / (1 << 20) / run.Seconds;
        fmt::print("{:4} MiB  {:4}  {:6.2f} s  {:7.1f} MiB/s  user {:5.2f} s  sys {:5.2f} s  peak {:6.1f} MiB\n", mib,
                   us ? "ours" : "curl", run.Seconds, rate, run.UserSeconds, run.SystemSeconds, run.PeakKiB / 1024.0);
        std::fflush(stdout);
        (us ? ours : theirs).push_back(rate);
        (us ? oursCpu : theirsCpu).push_back(run.UserSeconds + run.SystemSeconds);
        long& peak = us ? oursPeak : theirsPeak;
        peak = std::max(peak, run.PeakKiB);
      }
    }
    ::unlink((served + "/" + name).c_str());
    if (ours.empty() || theirs.empty()) continue;
    // CPU time is the steadier figure on a shared machine, where wall time
    // also measures everyone else's load.
    fmt::print(
        "{:4} MiB  median: ours {:.1f} MiB/s, curl {:.1f} MiB/s, ratio {:.3f} (goal >= 0.95); "
        "cpu: ours {:.2f} s, curl {:.2f} s; peak: ours {:.1f} MiB (goal < 16), curl {:.1f} MiB\n\n",
        mib, Median(ours), Median(theirs), Median(ours) / Median(theirs), Median(oursCpu), Median(theirsCpu),
        oursPeak / 1024.0, theirsPeak / 1024.0);
  }
  server.stop();
  thread.join();
  return failures == 0 ? 0 : 1;
}

}  // namespace

BenchServer::BenchServer(const kelvo::testing::TestCa& ca, const std::string& served) {
  const auto leaf = ca.IssueLeaf("localhost");
  server_ = std::make_unique<httplib::SSLServer>(leaf.Cert.c_str(), leaf.Key.c_str());
  server_->set_tcp_nodelay(true);
  // One connection for every file, as a board's run keeps it.
  server_->set_keep_alive_max_count(100000);
  server_->Get("/v/(.+)", [served](const httplib::Request& req, httplib::Response& res) {
    const std::string path = served + "/" + req.matches[1].str();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
      res.status = 404;
      return;
    }
    std::string body;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) body.append(buf, n);
    std::fclose(f);
    res.set_content(body, "application/octet-stream");
  });
  const int port = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
  dirUrl_ = fmt::format("https://127.0.0.1:{}/v/", port);
}

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "fetch-many") return FetchMany(argv[2], argv[3], argv[4], argv[5]);
  if (argc == 5 && std::string(argv[1]) == "small") {
    return CompareSmallFiles(argv[0], std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  }
  if (argc == 6 && std::string(argv[1]) == "fetch") return Fetch(argv[2], argv[3], argv[4], argv[5]);
  if (argc == 7 && std::string(argv[1]) == "fetch") return Fetch(argv[2], argv[3], argv[4], argv[5], argv[6]);
  if (argc != 1) {
    std::fprintf(stderr,
                 "usage: %s [fetch DIR_URL NAME CA_FILE DEST_DIR [SHA256] | small COUNT KIB ROUNDS |\n"
                 "          fetch-many DIR_URL CA_FILE DEST_DIR SHA256SUMS]\n",
                 argv[0]);
    return 2;
  }
  return Compare(argv[0]);
}
