/*
 * Fills the update server's tree with checksums and signs its version table, then reads back what
 * a board recorded for a key. WriteSums hashes each version directory into a SHA256SUMS file and
 * folds that file's own hash into the table, so one signature over the table covers the files
 * through two levels of hashes. SignTable has to run after WriteSums, which rewrites the table and
 * would leave an earlier signature stale; SignTree keeps that order.
 */
#include "e2e_signed_board.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>

#include "fault_checks.h"
#include "platform/trust/sha256.h"
#include "platform/utc_time.h"

namespace kelvo::e2e {
namespace {

namespace fs = std::filesystem;
using kelvo::testing::GpgKey;
using kelvo::testing::ReadFile;
using kelvo::testing::WriteFile;

// The bytes of the files SumsOf lists.
std::uintmax_t SizeOf(const fs::path& dir) {
  std::uintmax_t size = 0;
  for (const auto& file : fs::directory_iterator(dir)) {
    const std::string name = file.path().filename().string();
    // The same filter as in SumsOf, so Size counts exactly the listed files and does not change
    // once SHA256SUMS is written.
    if (name != "SHA256SUMS" && !name.ends_with(".sig")) size += fs::file_size(file.path());
  }
  return size;
}

}  // namespace

std::string SumsOf(const std::string& dirPath) {
  const fs::path dir(dirPath);
  std::vector<std::string> names;
  for (const auto& file : fs::directory_iterator(dir)) {
    const std::string name = file.path().filename().string();
    if (name != "SHA256SUMS" && !name.ends_with(".sig")) names.push_back(name);
  }
  // A directory iterator gives no fixed order; sorting makes the list, and so its hash,
  // repeatable.
  std::sort(names.begin(), names.end());
  std::string sums;
  for (const auto& name : names) sums += *platform::Sha256Hex(ReadFile(dir / name)) + "  " + name + "\n";
  return sums;
}

void WriteSums(const BoardSandbox& board) {
  std::map<std::string, std::string> keys;
  for (const auto& dir : fs::directory_iterator(board.ServerPath())) {
    if (!dir.is_directory()) continue;
    const std::string list = SumsOf(dir.path().string());
    WriteFile((dir.path() / "SHA256SUMS").string(), list);
    // Keyed by directory name, which must equal the section name in the table for the lines to be
    // inserted below.
    keys[dir.path().filename().string()] =
        "Sums = " + *platform::Sha256Hex(list) + "\nSize = " + std::to_string(SizeOf(dir.path())) + "\n";
  }
  std::istringstream in(ReadFile(board.ServerPath("kelvo-os-version-table")));
  // Valid-Until goes before the first section header, so it belongs to no version. The old lines
  // are kept after it, so call this once per freshly written table.
  std::string table =
      "Valid-Until = " +
      platform::FormatUtcTime(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
                              std::chrono::days(30)) +
      "\n";
  for (std::string line; std::getline(in, line);) {
    table += line + "\n";
    // The new lines directly follow their header and so fall in its section: "[1.1.0]" has 7
    // characters, and substr(1, 5) gives "1.1.0". A section without a directory is copied
    // unchanged.
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      auto found = keys.find(line.substr(1, line.size() - 2));
      if (found != keys.end()) table += found->second;
    }
  }
  WriteFile(board.ServerPath("kelvo-os-version-table"), table);
}

void SignTable(const BoardSandbox& board, const GpgKey& key, const std::string& at, bool armor,
               const std::string& signedFile) {
  const std::string table = board.ServerPath("kelvo-os-version-table");
  key.Sign(table, table + ".sig", armor, at, signedFile);
}

void SignTree(const BoardSandbox& board, const GpgKey& key) {
  WriteSums(board);
  SignTable(board, key);
}

void PrepareSignedBoard(BoardSandbox& board, const GpgKey& key) {
  board.Options.SignedRelease = true;
  PrepareFaultBoard(board);
  // The macro holds the path as seen inside the sandbox; cutting the 11 characters of
  // "/usr/local/" leaves what UsrLocal turns into a host path. The macro must start with that
  // prefix.
  const std::string keyring = board.UsrLocal(std::string(KELVO_E2E_KEYRING).substr(std::string("/usr/local/").size()));
  fs::create_directories(fs::path(keyring).parent_path());
  key.ExportKeyring(keyring);
}

std::string Remembered(const BoardSandbox& board, const GpgKey& key) {
  const std::string path = board.State("table-signatures");
  if (!fs::exists(path)) return "";
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    // The space in the prefix makes the whole first field match; the result starts after it, and
    // the first matching line wins.
    if (line.starts_with(key.Fingerprint() + " ")) return line.substr(key.Fingerprint().size() + 1);
  }
  return "";
}

}  // namespace kelvo::e2e
