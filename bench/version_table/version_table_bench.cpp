// Times reading a generated version table of N versions plus every typed read
// a board makes on each section. Prints one line per N and the ratio of each
// to the one before: reading should grow with the table, not its square.
// With --shapes, the same for tables shaped to catch quadratic reading.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fuzz/version_table_check.h"
#include "version_table/version_table.h"

namespace {

using kelvo::version_table::VersionTable;

// Sections as the maker writes them, with a shared default key, a comment,
// a continued list and a parent section every hundred versions.
std::string GenerateTable(int versions) {
  std::string text = "; generated\ncommon = base-a.deb, base-b.deb\n";
  for (int i = 0; i < versions; ++i) {
    const int major = i / 100, minor = i % 100;
    const std::string version = fmt::format("{}.{}.0", major, minor);
    if (minor == 0) text += fmt::format("[v{}]\nDate = 01.01.24\n\n", major);
    text += fmt::format("[v{}_d{:02}.{:02}.24]\n", version, i % 28 + 1, i % 12 + 1);
    text += fmt::format("Test    = {}\n", i % 10 == 9 ? "true" : "false");
    if (i % 2 == 0) text += fmt::format("Date    = {:02}.{:02}.24\n", i % 28 + 1, i % 12 + 1);
    text += fmt::format("Version = {} ; release {}\n", version, i);
    text +=
        fmt::format("Debs    = %(common)s, theme_{0}_arm64.deb, tools_{0}_arm64.deb,\\\n  extra_{0}.deb\n", version);
    text += fmt::format("Exec    = fix-{}\n", i);
    text += "Apt     = htop{0}, curl{1}, my tool{0}\n";
    text += "Snap    = chromium{0}\n\n";
  }
  return text;
}

// Shapes that would turn a careless reader quadratic, at a scale of n.
struct Shape {
  const char* Name;
  std::string (*Make)(int n);
};

const Shape kShapes[] = {
    {"one long value line (n KiB)", [](int n) { return "[v1]\nDebs = " + std::string(n * 1024, 'a') + "\n"; }},
    {"n sections",
     [](int n) {
       std::string t;
       for (int i = 0; i < n; ++i) t += fmt::format("[v{}.{}.0_d01.01.24]\nTest = 1\n", i / 100, i % 100);
       return t;
     }},
    {"n repeated headers",
     [](int n) {
       std::string t;
       for (int i = 0; i < n; ++i) t += fmt::format("[a]\nk{} = 1\n[b]\n", i % 50);
       return t;
     }},
    {"continuation chain of n lines",
     [](int n) {
       std::string t = "[v1]\nDebs = a,\\\n";
       for (int i = 0; i < n; ++i) t += "  b.deb,\\\n";
       return t + "c.deb\n";
     }},
    {"quoted value of n lines",
     [](int n) {
       std::string t = "[v1]\nDebs = `a\n";
       for (int i = 0; i < n; ++i) t += "b.deb,\n";
       return t + "c.deb`\n";
     }},
    {"section name of n KiB full stops, every prefix a section",
     [](int n) {
       std::string t;
       for (int i = 1; i < 64; ++i) t += "[" + std::string(i, '.') + "]\n";
       return t + "[" + std::string(n * 1024, '.') + "]\nk = 1\n";
     }},
    {"n KiB of unclosed references",
     [](int n) {
       std::string t = "x = 1\n[v1]\nDebs = ";
       for (int i = 0; i < n * 1024 / 4; ++i) t += "%(x";
       return t + "\n";
     }},
};

// Best time of several rounds, in seconds.
double TimeRead(const std::string& text, std::size_t* reads) {
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    auto table = VersionTable::Read(text);
    *reads = table ? kelvo::fuzz::ReadEverySection(*table) : 0;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int RunShapes(const char* only) {
  for (const Shape& shape : kShapes) {
    if (only && !std::string(shape.Name).starts_with(only)) continue;
    double times[3];
    const int scales[3] = {1000, 10000, 100000};
    const int count = only ? 3 : 2;  // the largest scale only on request: it takes a while
    for (int i = 0; i < count; ++i) {
      std::size_t reads = 0;
      times[i] = TimeRead(shape.Make(scales[i]), &reads);
    }
    std::printf("%-58s n=1000 %8.3f ms  n=10000 %9.3f ms  ratio %.1f", shape.Name, times[0] * 1e3, times[1] * 1e3,
                times[1] / times[0]);
    if (count == 3) std::printf("  n=100000 %9.3f ms  ratio %.1f", times[2] * 1e3, times[2] / times[1]);
    std::printf("\n");
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--shapes") return RunShapes(argc > 2 ? argv[2] : nullptr);
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {1000, 10000};
  std::vector<double> times;
  for (int versions : sizes) {
    const std::string text = GenerateTable(versions);
    std::size_t reads = 0;
    const double seconds = TimeRead(text, &reads);
    times.push_back(seconds);
    std::printf("%6d versions  %8zu bytes  %8zu typed reads  %9.3f ms\n", versions, text.size(), reads, seconds * 1e3);
  }
  for (std::size_t i = 1; i < times.size(); ++i) {
    std::printf("ratio %d/%d versions: %.1f\n", sizes[i], sizes[i - 1], times[i] / times[i - 1]);
  }
  return 0;
}
