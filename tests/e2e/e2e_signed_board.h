// A board built with a release keyring and a server tree signed the way
// scripts/sign-release signs it, with throwaway keys: what the signed cases
// of the updater and of the check for a login notice share.
#pragma once

#include <string>

#include "e2e_sandbox.h"
#include "support/gpg_key.h"

namespace kelvo::e2e {

// What `sha256sum` writes for the files of `dir`, but SHA256SUMS and signatures.
std::string SumsOf(const std::string& dir);

// README's "Sign a release" up to the signature: each version directory's
// SHA256SUMS, its sum and the size of its files as the version's Sums and
// Size in the table, and a Valid-Until a month ahead.
void WriteSums(const BoardSandbox& board);

// The table's detached signature by `key`, made at `at` (GpgTime; empty:
// now), armoured or not, with its notation naming `signedFile`.
void SignTable(const BoardSandbox& board, const kelvo::testing::GpgKey& key, const std::string& at = "",
               bool armor = false, const std::string& signedFile = kelvo::testing::kTableSignedFile);

// WriteSums, then SignTable now.
void SignTree(const BoardSandbox& board, const kelvo::testing::GpgKey& key);

// The fault board (PrepareFaultBoard) with the signed program and the key's
// keyring in place.
void PrepareSignedBoard(BoardSandbox& board, const kelvo::testing::GpgKey& key);

// The key's line in the board's record of signature times, or "".
std::string Remembered(const BoardSandbox& board, const kelvo::testing::GpgKey& key);

}  // namespace kelvo::e2e
