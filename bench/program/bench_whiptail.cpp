// The whiptail stand-in of the program benchmark: notes the CLOCK_MONOTONIC
// moment it was started in $KELVO_BENCH_STAMPS (one line per box) and
// answers every box with $KELVO_BENCH_ANSWER (0: the first button).
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const long long ns = static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
  if (const char* stamps = std::getenv("KELVO_BENCH_STAMPS")) {
    int fd = open(stamps, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      char line[32];
      const int n = std::snprintf(line, sizeof line, "%lld\n", ns);
      (void)!write(fd, line, static_cast<size_t>(n));
      close(fd);
    }
  }
  const char* answer = std::getenv("KELVO_BENCH_ANSWER");
  return answer ? std::atoi(answer) : 0;
}
