// Prints the throughput of our streaming SHA-256 over 1 GiB in 128 KiB pieces
// (the size of a download's pieces) and the wall time of one gpgv check of a
// small signed file (median, fastest and slowest of 20). Figures, never
// pass/fail.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/trust/gpgv_verify.h"
#include "platform/trust/sha256.h"
#include "support/gpg_key.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

constexpr size_t kPiece = 128 * 1024;
constexpr size_t kTotal = size_t{1} << 30;

void HashThroughput() {
  std::string piece(kPiece, '\0');
  std::mt19937_64 random(42);
  for (auto& c : piece) c = static_cast<char>(random());
  for (int round = 1; round <= 3; ++round) {
    kelvo::platform::Sha256 hash;
    const auto start = Clock::now();
    for (size_t done = 0; done < kTotal; done += kPiece) {
      piece[done / kPiece % kPiece] ^= 1;  // no two pieces alike
      hash.Update(piece);
    }
    auto digest = hash.HexDigest();
    const double s = Seconds(Clock::now() - start);
    fmt::print("sha256 1 GiB in 128 KiB pieces, round {}: {:.2f} s, {:.0f} MiB/s ({})\n", round, s,
               1024 / s, digest ? digest->substr(0, 16) + "…" : digest.error().Text());
  }
}

void GpgvTime() {
  kelvo::testing::TempDir dir;
  kelvo::testing::GpgKey key("Bench <bench@example.test>");
  const std::string keyring = dir.Sub("keyring.gpg"), data = dir.Sub("kelvo-os-version-table"),
                    sig = data + ".sig";
  std::string table;
  for (int i = 0; i < 20; ++i) {
    table += fmt::format("[v1.{0}.0_d01.02.24]\nTest = false\nDate = 01.02.24\nVersion = 1.{0}.0\n"
                         "Debs = theme_1.{0}.0_arm64.deb\n\n", i);
  }
  kelvo::testing::WriteFile(data, table);
  key.ExportKeyring(keyring);
  key.Sign(data, sig);

  std::vector<double> ms;
  for (int i = 0; i < 20; ++i) {
    const auto start = Clock::now();
    auto fingerprint = kelvo::platform::VerifyDetachedSignature(keyring, sig, data);
    ms.push_back(Seconds(Clock::now() - start) * 1000);
    if (!fingerprint) {
      fmt::print("gpgv check failed: {}\n", fingerprint.error().Text());
      return;
    }
  }
  std::sort(ms.begin(), ms.end());
  fmt::print("gpgv check of a {} byte file, 20 runs: median {:.1f} ms, fastest {:.1f} ms, slowest {:.1f} ms\n",
             table.size(), (ms[9] + ms[10]) / 2, ms.front(), ms.back());
}

}  // namespace

int main() {
  HashThroughput();
  GpgvTime();
  return 0;
}
