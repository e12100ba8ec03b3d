// Checking a detached OpenPGP signature with gpgv against one keyring. gpgv
// is started directly, never through a shell, with a time limit; its own
// output never reaches the terminal, and its status lines decide, signature
// by signature.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace kelvo::platform {

// A notation of a signature's hashed area, as gpgv reports it: the name,
// and the value with gpgv's %XX escapes undone.
struct SignatureNotation {
  std::string Name;
  std::string Value;
};

// A signature that passed: good, by a key of the keyring, valid now.
struct GoodSignature {
  std::string Fingerprint;         // the signing key's, upper-case hex (VALIDSIG's first field)
  std::string PrimaryFingerprint;  // its primary key's (VALIDSIG's last field)
  std::chrono::sys_seconds Created{};
  // In the order gpgv named them; gpgv reports only the signed ones, so an
  // unhashed notation (which anyone may add to a signature) is never here.
  std::vector<SignatureNotation> Notations;
};

// A signature that neither passed nor spoiled the file: a key the keyring
// lacks, an expired or revoked key, an expired signature, another ERRSIG.
struct SkippedSignature {
  std::string Key;     // the key id or fingerprint gpgv named, or empty
  std::string Reason;  // a short Russian phrase
};

struct SignatureCheck {
  std::vector<GoodSignature> Good;  // never empty in a success
  std::vector<SkippedSignature> Skipped;
};

// A few signatures take gpgv milliseconds; a run held longer is an attack.
inline constexpr std::chrono::milliseconds kGpgvTimeLimit{30'000};

// Reads gpgv's status lines, each signature inside its own block (NEWSIG to
// the next NEWSIG; lines before the first NEWSIG make a block too). A block
// passes when it holds GOODSIG and VALIDSIG and nothing that speaks against
// it. The file passes when at least one block passes and no block holds
// BADSIG: a signature by a key the board does not know (a key change in
// progress) must not spoil one by a key it trusts. gpgv's exit status is not
// read: it is 2 as soon as one key is unknown. An error's text tells the
// cause of the first block that failed (S the signature, D the data, K the
// keyring, as given). NOTATION_NAME and the NOTATION_DATA lines after it
// (joined) make one notation of the block's signature:
//   "подпись S не соответствует файлу D"                   any BADSIG
//   "подпись S сделана ключом <key id>, которого нет в связке ключей K"
//   "подпись S сделана ключом, срок действия которого истёк"
//   "срок действия подписи S истёк"
//   "подпись S сделана отозванным ключом"
//   "файл подписи S не является подписью OpenPGP"          no block, NODATA
//   "подпись S не удалось проверить: <detail>"             anything else
Result<SignatureCheck> JudgeGpgvStatus(std::string_view statusText, const std::string& keyring,
                                       const std::string& signature, const std::string& data);

// Runs gpgv as VerifyDetachedSignature does and returns its status lines
// unjudged, for a caller whose files are private copies that its messages
// should not name; the same errors before and around gpgv.
Result<std::string> RunGpgv(const std::string& keyring, const std::string& signature, const std::string& data,
                            std::chrono::milliseconds timeLimit = kGpgvTimeLimit);

// Runs `gpgv --keyring <keyring> --status-fd 3 -- <signature> <data>` with all
// three paths made absolute (gpgv is looked up on PATH as child programs
// are), killed after `timeLimit`, and judges its status lines. Before gpgv:
//   "связка ключей K недоступна: <reason>"
//   "проверить подпись невозможно: программа gpgv не найдена в PATH"
//   "файл подписи S недоступен: <reason>"
// A gpgv that ran out of time or ended by a signal fails with
// "подпись S не удалось проверить: <why>".
Result<SignatureCheck> VerifyDetachedSignature(const std::string& keyring, const std::string& signature,
                                               const std::string& data,
                                               std::chrono::milliseconds timeLimit = kGpgvTimeLimit);

}  // namespace kelvo::platform
