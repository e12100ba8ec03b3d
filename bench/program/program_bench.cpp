// The whole program measured from the outside, inside the sandbox of the
// end-to-end tests (scripts/bench-program sets it up and prints the table):
//   - a version with one large deb, installed end to end (dpkg and whiptail
//     stand-ins), against the curl command line fetching the same file from
//     the same server with the same CA, in alternating order;
//   - the program's peak resident memory (VmHWM polled from /proc: wait4's
//     ru_maxrss would carry this driver's own peak over through exec);
//   - the time from launch to the first box: the whiptail stand-in writes a
//     CLOCK_MONOTONIC stamp as it starts; for scale, the time the curl
//     command line takes to fetch the version table, from launch to exit.
// Prints key=value lines.
//
// program_bench --program P --standins DIR --deb-url URL --deb-size N
//               --table-url URL --installed NAME --offered NAME --rounds R --latency-runs L
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/pseudo_terminal.h"

namespace {

const char* const kSystemPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
const std::string kVersionFile = "/usr/local/kelvo-os-version";
const std::string kCurlOut = "/usr/local/bench-curl.out";

long long MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "program_bench: %s\n", what.c_str());
  std::exit(1);
}

long long VmHwmKib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return 0;
}

struct Outcome {
  int Status = -1;
  double Seconds = 0;
  long long PeakKib = 0;
  long long StartNs = 0;
  double CpuSeconds = 0;  // user and system time of the process and the children it waited for
};

// Starts argv with env, waits, and polls its peak memory every 2 ms. The
// program (`terminal`) gets the slave side of a pseudo-terminal as its
// standard input and output, as on a board, in our process group; what it
// writes there is read and dropped.
Outcome Run(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool terminal = false) {
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  std::optional<kelvo::testing::PseudoTerminal> pty;
  if (terminal) {
    pty.emplace();
    if (!pty->Ok()) Die(pty->Error());
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (pty) {
    posix_spawn_file_actions_adddup2(&actions, pty->Slave(), 0);
    posix_spawn_file_actions_adddup2(&actions, pty->Slave(), 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // the progress bar
  Outcome out;
  pid_t pid = 0;
  out.StartNs = MonotonicNs();
  if (posix_spawnp(&pid, a[0], &actions, nullptr, a.data(), e.data()) != 0) Die("cannot start " + argv[0]);
  posix_spawn_file_actions_destroy(&actions);
  if (pty) pty->CloseSlave();
  int status = 0;
  std::string dropped;
  while (true) {
    const long long hwm = VmHwmKib(pid);
    out.PeakKib = std::max(out.PeakKib, hwm);
    rusage usage{};
    pid_t r = wait4(pid, &status, WNOHANG, &usage);
    if (r == pid) {
      out.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
      break;
    }
    if (r < 0) Die("waitpid");
    if (pty) {
      pty->Read(dropped, 2);
      dropped.clear();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  out.Seconds = static_cast<double>(MonotonicNs() - out.StartNs) / 1e9;
  out.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Args {
  std::string Program, Standins, DebUrl, TableUrl, Installed, Offered;
  long long DebSize = 0;
  int Rounds = 3, LatencyRuns = 15;
};

Args Parse(int argc, char** argv) {
  std::map<std::string, std::string> kv;
  for (int i = 1; i + 1 < argc; i += 2) kv[argv[i]] = argv[i + 1];
  Args a;
  a.Program = kv["--program"];
  a.Standins = kv["--standins"];
  a.DebUrl = kv["--deb-url"];
  a.TableUrl = kv["--table-url"];
  a.Installed = kv["--installed"];
  a.Offered = kv["--offered"];
  a.DebSize = std::atoll(kv["--deb-size"].c_str());
  if (kv.count("--rounds")) a.Rounds = std::atoi(kv["--rounds"].c_str());
  if (kv.count("--latency-runs")) a.LatencyRuns = std::atoi(kv["--latency-runs"].c_str());
  if (a.Program.empty() || a.Standins.empty() || a.DebUrl.empty() || a.TableUrl.empty() || a.DebSize <= 0 ||
      a.Offered.empty()) {
    Die("usage: program_bench --program P --standins DIR --deb-url URL --deb-size N --table-url URL "
        "--installed NAME --offered NAME [--rounds R] [--latency-runs L]");
  }
  return a;
}

// In the working directory, which the sandbox gives this run alone.
std::string StampsFile() {
  char dir[4096];
  if (getcwd(dir, sizeof dir) == nullptr) Die("getcwd");
  return std::string(dir) + "/whiptail-stamps";
}
const std::string kStamps = StampsFile();

std::vector<std::string> ProgramEnv(const Args& a, int answer) {
  return {"PATH=" + a.Standins + ":" + kSystemPath, "LANG=C.UTF-8", "TERM=xterm", "KELVO_BENCH_STAMPS=" + kStamps,
          "KELVO_BENCH_ANSWER=" + std::to_string(answer)};
}

Outcome InstallOnce(const Args& a) {
  WriteAll(kVersionFile, a.Installed);
  Outcome o = Run({a.Program}, ProgramEnv(a, 0), true);
  if (o.Status != 0) Die("the program ended with status " + std::to_string(o.Status));
  if (ReadAll(kVersionFile) != a.Offered) Die("the program did not record " + a.Offered);
  return o;
}

Outcome CurlOnce(const Args& a) {
  Outcome o =
      Run({"curl", "-sS", "--fail", "--noproxy", "*", "-o", kCurlOut, a.DebUrl}, {std::string("PATH=") + kSystemPath});
  if (o.Status != 0) Die("curl ended with status " + std::to_string(o.Status));
  struct stat st {};
  if (stat(kCurlOut.c_str(), &st) != 0 || st.st_size != a.DebSize) Die("curl stored a wrong size");
  unlink(kCurlOut.c_str());
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Args a = Parse(argc, argv);
  const double mib = static_cast<double>(a.DebSize) / (1 << 20);

  std::vector<double> programRate, curlRate, ratio;
  long long programPeak = 0, curlPeak = 0;
  for (int r = 0; r < a.Rounds; ++r) {
    Outcome p, c;
    // Alternating order, with the disk settled before each download.
    if (r % 2 == 0) {
      sync();
      c = CurlOnce(a);
      sync();
      p = InstallOnce(a);
    } else {
      sync();
      p = InstallOnce(a);
      sync();
      c = CurlOnce(a);
    }
    programRate.push_back(mib / p.Seconds);
    curlRate.push_back(mib / c.Seconds);
    ratio.push_back(c.Seconds / p.Seconds);
    programPeak = std::max(programPeak, p.PeakKib);
    curlPeak = std::max(curlPeak, c.PeakKib);
    std::printf(
        "round=%d program_s=%.3f curl_s=%.3f ratio=%.3f program_peak_kib=%lld program_cpu_s=%.2f "
        "curl_cpu_s=%.2f\n",
        r + 1, p.Seconds, c.Seconds, c.Seconds / p.Seconds, p.PeakKib, p.CpuSeconds, c.CpuSeconds);
    std::fflush(stdout);
  }
  std::printf(
      "program_mib_s=%.1f\ncurl_mib_s=%.1f\nratio=%.3f\nratio_min=%.3f\nratio_best=%.3f\nprogram_peak_kib=%lld\n"
      "curl_peak_kib=%lld\n",
      Median(programRate), Median(curlRate), Median(ratio), *std::min_element(ratio.begin(), ratio.end()),
      *std::max_element(ratio.begin(), ratio.end()), programPeak, curlPeak);

  // Launch to first box: the user declines, so the run ends at the offer.
  std::vector<double> firstBoxMs;
  for (int i = 0; i < a.LatencyRuns; ++i) {
    WriteAll(kVersionFile, a.Installed);
    unlink(kStamps.c_str());
    Outcome o = Run({a.Program}, ProgramEnv(a, 1), true);
    if (o.Status != 0) Die("the declined run ended with status " + std::to_string(o.Status));
    const long long stamp = std::atoll(ReadAll(kStamps).c_str());
    if (stamp <= 0) Die("no box was shown");
    firstBoxMs.push_back(static_cast<double>(stamp - o.StartNs) / 1e6);
  }
  std::sort(firstBoxMs.begin(), firstBoxMs.end());
  std::printf("first_box_ms=%.1f\nfirst_box_ms_min=%.1f\nfirst_box_ms_max=%.1f\n", Median(firstBoxMs),
              firstBoxMs.front(), firstBoxMs.back());

  std::vector<double> curlTableMs;
  for (int i = 0; i < a.LatencyRuns; ++i) {
    Outcome o = Run({"curl", "-sS", "--fail", "--noproxy", "*", "-o", "/dev/null", a.TableUrl},
                    {std::string("PATH=") + kSystemPath});
    if (o.Status != 0) Die("curl could not fetch the table");
    curlTableMs.push_back(o.Seconds * 1e3);
  }
  std::printf("curl_table_ms=%.1f\n", Median(curlTableMs));
  return 0;
}
