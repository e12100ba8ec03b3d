// A board built with a release keyring and a server tree signed as README's
// "Sign a release" says: what the signed cases of the updater and of the
// check for a login notice share.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fault_checks.h"
#include "platform/trust/sha256.h"
#include "platform/utc_time.h"
#include "support/gpg_key.h"

namespace kelvo::e2e {

// What `sha256sum` writes for the files of `dir`, but SHA256SUMS and signatures.
inline std::string SumsOf(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    const std::string name = file.path().filename().string();
    if (name != "SHA256SUMS" && !name.ends_with(".sig")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string sums;
  for (const auto& name : names)
    sums += *platform::Sha256Hex(kelvo::testing::ReadFile(dir / name)) + "  " + name + "\n";
  return sums;
}

// The bytes of the files SumsOf lists.
inline std::uintmax_t SizeOf(const std::filesystem::path& dir) {
  std::uintmax_t size = 0;
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    const std::string name = file.path().filename().string();
    if (name != "SHA256SUMS" && !name.ends_with(".sig")) size += std::filesystem::file_size(file.path());
  }
  return size;
}

// README's "Sign a release" up to the signature: each version directory's
// SHA256SUMS, its sum and the size of its files as the version's Sums and
// Size in the table, and a Valid-Until a month ahead.
inline void WriteSums(const BoardSandbox& board) {
  std::map<std::string, std::string> keys;
  for (const auto& dir : std::filesystem::directory_iterator(board.ServerPath())) {
    if (!dir.is_directory()) continue;
    const std::string list = SumsOf(dir.path());
    kelvo::testing::WriteFile((dir.path() / "SHA256SUMS").string(), list);
    keys[dir.path().filename().string()] =
        "Sums = " + *platform::Sha256Hex(list) + "\nSize = " + std::to_string(SizeOf(dir.path())) + "\n";
  }
  std::istringstream in(kelvo::testing::ReadFile(board.ServerPath("kelvo-os-version-table")));
  std::string table =
      "Valid-Until = " +
      platform::FormatUtcTime(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
                              std::chrono::days(30)) +
      "\n";
  for (std::string line; std::getline(in, line);) {
    table += line + "\n";
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      auto found = keys.find(line.substr(1, line.size() - 2));
      if (found != keys.end()) table += found->second;
    }
  }
  kelvo::testing::WriteFile(board.ServerPath("kelvo-os-version-table"), table);
}

inline void SignTable(const BoardSandbox& board, const kelvo::testing::GpgKey& key, const std::string& at = "",
                      bool armor = false, const std::string& signedFile = kelvo::testing::kTableSignedFile) {
  const std::string table = board.ServerPath("kelvo-os-version-table");
  key.Sign(table, table + ".sig", armor, at, signedFile);
}

inline void SignTree(const BoardSandbox& board, const kelvo::testing::GpgKey& key) {
  WriteSums(board);
  SignTable(board, key);
}

// The fault board with the signed program and the key's keyring in place.
inline void PrepareSignedBoard(BoardSandbox& board, const kelvo::testing::GpgKey& key) {
  board.Options.SignedRelease = true;
  PrepareFaultBoard(board);
  const std::string keyring = board.UsrLocal(std::string(KELVO_E2E_KEYRING).substr(std::string("/usr/local/").size()));
  std::filesystem::create_directories(std::filesystem::path(keyring).parent_path());
  key.ExportKeyring(keyring);
}

// The key's line in the board's record of signature times, or "".
inline std::string Remembered(const BoardSandbox& board, const kelvo::testing::GpgKey& key) {
  const std::string path = board.State("table-signatures");
  if (!std::filesystem::exists(path)) return "";
  std::istringstream in(kelvo::testing::ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key.Fingerprint() + " ")) return line.substr(key.Fingerprint().size() + 1);
  }
  return "";
}

inline bool Requested(const BoardSandbox& board, const std::string& urlPath) {
  for (const auto& line : board.ServerRequests()) {
    if (line.starts_with("GET " + urlPath + " ")) return true;
  }
  return false;
}

// One key for the cases of a test program; its agent is stopped at exit.
inline const kelvo::testing::GpgKey& Key() {
  static const kelvo::testing::GpgKey key("Kelvo OS test releases <releases@example.test>");
  return key;
}

}  // namespace kelvo::e2e
