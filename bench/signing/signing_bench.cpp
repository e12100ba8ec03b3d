// What signed releases cost a board, in figures (never pass/fail):
// - the throughput of our streaming SHA-256 over 1 GiB in 128 KiB pieces
//   (the size of a download's pieces);
// - the wall time of one gpgv check of a small signed file (median, fastest
//   and slowest of 20): what a board pays once per run, for the table;
// - per version: the earlier design ran gpgv on each version's SHA256SUMS,
//   now the board compares that list's SHA-256 with the table's Sums;
// - a signature file that is one compressed packet holding 20,000 copies of a
//   genuine signature: how soon the board refuses it, and what gpgv spends on
//   it when it is fed whatever the server sent, as the earlier build did.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "config/release_files.h"
#include "platform/trust/gpgv_verify.h"
#include "platform/trust/sha256.h"
#include "platform/trust/sha256_sums.h"
#include "platform/trust/signature_packets.h"
#include "storage/release_signature.h"
#include "support/gpg_key.h"
#include "support/signature_bomb.h"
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
    fmt::print("sha256 1 GiB in 128 KiB pieces, round {}: {:.2f} s, {:.0f} MiB/s ({})\n", round, s, 1024 / s,
               digest ? digest->substr(0, 16) + "…" : digest.error().Text());
  }
}

// Median, fastest and slowest wall time of `runs` calls, in milliseconds.
struct Spread {
  double Median, Fastest, Slowest;
};
Spread TimeRuns(int runs, const std::function<void()>& call) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    call();
    ms.push_back(Seconds(Clock::now() - start) * 1000);
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front(), ms.back()};
}

// A signing key, its keyring and a few signed files, made once.
struct Signed {
  kelvo::testing::TempDir Dir;
  kelvo::testing::GpgKey Key{"Bench <bench@example.test>"};
  std::string Keyring = Dir.Sub("keyring.gpg");
  Signed() { Key.ExportKeyring(Keyring); }

  // Writes `content` as `name` and its signature as `name`.sig; the paths.
  std::pair<std::string, std::string> Sign(const std::string& name, const std::string& content) const {
    const std::string data = Dir.Sub(name), sig = data + ".sig";
    kelvo::testing::WriteFile(data, content);
    Key.Sign(data, sig);
    return {data, sig};
  }
};

bool Verified(const Signed& s, const std::string& sig, const std::string& data,
              std::chrono::milliseconds limit = kelvo::platform::kGpgvTimeLimit) {
  auto check = kelvo::platform::VerifyDetachedSignature(s.Keyring, sig, data, limit);
  if (!check) fmt::print("  gpgv check failed: {}\n", check.error().Text());
  return check.has_value();
}

void GpgvTime(const Signed& s) {
  std::string table;
  for (int i = 0; i < 20; ++i) {
    table += fmt::format(
        "[v1.{0}.0_d01.02.24]\nTest = false\nDate = 01.02.24\nVersion = 1.{0}.0\n"
        "Debs = theme_1.{0}.0_arm64.deb\nSums = {1}\n\n",
        i, std::string(64, 'a'));
  }
  auto [data, sig] = s.Sign("kelvo-os-version-table", table);
  bool ok = true;
  Spread t = TimeRuns(20, [&] { ok = Verified(s, sig, data) && ok; });
  if (!ok) return;
  fmt::print(
      "gpgv check of a {} byte table (once per run), 20 runs: median {:.1f} ms, fastest {:.1f} ms, "
      "slowest {:.1f} ms\n",
      table.size(), t.Median, t.Fastest, t.Slowest);
}

// A version's SHA256SUMS of a few files, as scripts/sign-release writes it.
std::string SmallSums() {
  std::string sums;
  for (const char* name : {"preinst", "kelvo-welcome", "desktop-theme_1.4.0_arm64.deb", "postinst", "htop"}) {
    kelvo::platform::Sha256 hash;
    hash.Update(name);
    sums += *hash.HexDigest() + "  " + name + "\n";
  }
  return sums;
}

void PerVersionCost(const Signed& s) {
  const std::string sums = SmallSums();
  auto [data, sig] = s.Sign("SHA256SUMS", sums);
  bool ok = true;
  Spread before = TimeRuns(20, [&] { ok = Verified(s, sig, data) && ok; });
  if (!ok) return;

  kelvo::platform::Sha256 reference;
  reference.Update(sums);
  const std::string listed = *reference.HexDigest();
  // What the board now does per version once the list has arrived: its
  // SHA-256 against Sums, then reading it.
  constexpr int kBatch = 10'000;
  int matches = 0;
  Spread now = TimeRuns(21, [&] {
    for (int i = 0; i < kBatch; ++i) {
      kelvo::platform::Sha256 hash;
      hash.Update(sums);
      matches += hash.HexDigest().value_or("") == listed && kelvo::platform::ParseSha256Sums(sums).has_value();
    }
  });
  fmt::print("per version, a {} byte SHA256SUMS of 5 files:\n", sums.size());
  fmt::print(
      "  earlier design, gpgv on SHA256SUMS.sig (20 runs): median {:.1f} ms, fastest {:.1f} ms, "
      "slowest {:.1f} ms\n",
      before.Median, before.Fastest, before.Slowest);
  fmt::print("  now, its SHA-256 against Sums and reading it ({} of {}): median {:.2f} us, fastest {:.2f} us\n",
             matches, 21 * kBatch, now.Median * 1000 / kBatch, now.Fastest * 1000 / kBatch);
  fmt::print("  per version saved: about {:.1f} ms and one request (SHA256SUMS.sig)\n",
             before.Median - now.Median / kBatch);
}

// User and system time of the children waited for so far: gpgv's work,
// whatever else the machine is doing.
double ChildCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void CompressedCopies(const Signed& s) {
  const std::string table = "[v1.1.0_d01.02.24]\nTest = false\nDate = 01.02.24\nVersion = 1.1.0\n";
  auto [data, sig] = s.Sign("kelvo-os-version-table", table);
  const std::string genuine = kelvo::testing::ReadFile(sig);
  constexpr int kCopies = 20'000;
  const std::string bomb = kelvo::testing::CompressedSignatures(genuine, kCopies);
  const std::string bombPath = s.Dir.Sub("bomb.sig");
  kelvo::testing::WriteFile(bombPath, bomb);
  fmt::print("a .sig of {} bytes: one compressed packet, {} copies of a genuine {} byte signature\n", bomb.size(),
             kCopies, genuine.size());

  std::string why;
  Spread packets = TimeRuns(101, [&] {
    auto checked = kelvo::platform::CheckSignaturePackets(bomb);
    why = checked ? "accepted!" : checked.error().Text();
  });
  fmt::print("  the packet check refuses it (101 runs): median {:.1f} us, slowest {:.1f} us: {}\n",
             packets.Median * 1000, packets.Slowest * 1000, why);
  Spread board = TimeRuns(101, [&] {
    auto checked = kelvo::storage::VerifySignedBytes(s.Keyring, "kelvo-os-version-table", table, "bomb.sig", bomb,
                                                     kelvo::config::kRelease.TableSignedFile);
    why = checked ? "accepted!" : checked.error().Text();
  });
  fmt::print("  the board's whole signature check refuses it, gpgv never started (101 runs): median {:.1f} us\n",
             board.Median * 1000);

  // The earlier build handed the file to gpgv as it came, with no time limit.
  std::fflush(stdout);
  const double cpuBefore = ChildCpuSeconds();
  const auto start = Clock::now();
  const std::string command =
      "gpgv --keyring '" + s.Keyring + "' --status-fd 1 -- '" + bombPath + "' '" + data + "' 2>/dev/null";
  int good = 0;
  if (FILE* gpgv = ::popen(command.c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, gpgv) != nullptr) {
      good += std::string_view(line).starts_with("[GNUPG:] GOODSIG");
    }
    ::pclose(gpgv);
  }
  fmt::print("  gpgv on it, as the earlier build ran it (once): {:.1f} s, {:.1f} s of CPU, {} good signatures\n",
             Seconds(Clock::now() - start), ChildCpuSeconds() - cpuBefore, good);
  fmt::print("  (a board now stops any gpgv run after {} s)\n", kelvo::platform::kGpgvTimeLimit.count() / 1000);
}

}  // namespace

int main() {
  HashThroughput();
  const Signed s;
  GpgvTime(s);
  PerVersionCost(s);
  CompressedCopies(s);
  return 0;
}
