// Checking a detached OpenPGP signature with gpgv against one keyring. gpgv
// is started directly, never through a shell; its own output never reaches
// the terminal, and its status lines, not its exit status alone, decide.
#pragma once

#include <string>

#include "platform/error.h"

namespace kelvo::platform {

// Verifies that `signature` (a detached signature as `gpg --detach-sign`
// makes it, binary or ASCII-armoured) is a good signature over the file
// `data` by a key of the binary keyring `keyring`, and by no other keyring:
// runs `gpgv --keyring <keyring> --status-fd 3 -- <signature> <data>` with all
// three paths made absolute. gpgv is looked up on PATH as child programs are.
//
// Success only when gpgv ends with status 0 and reports both GOODSIG and
// VALIDSIG; the result is the signing key's fingerprint, the first field of
// VALIDSIG (upper-case hex, as gpg prints it). An error's text tells which
// case it was (K the keyring, S the signature, D the data, all as given):
//   "связка ключей K недоступна: <reason>"                 keyring missing
//   "проверить подпись невозможно: программа gpgv не найдена в PATH"
//   "файл подписи S недоступен: <reason>"                  signature missing
//   "файл подписи S не является подписью OpenPGP"          garbage
//   "подпись S не соответствует файлу D"                   BADSIG
//   "подпись S сделана ключом <key id>, которого нет в связке ключей K"
//                                              NO_PUBKEY, ERRSIG with code 9
//   "подпись S сделана ключом, срок действия которого истёк"   EXPKEYSIG
//   "срок действия подписи S истёк"                           EXPSIG
//   "подпись S сделана отозванным ключом"                     REVKEYSIG
//   "подпись S не удалось проверить: <detail>"             anything else;
//       <detail> is "gpgv: exit status N" (or "gpgv: signal N") when the
//       status lines named no cause, "ERRSIG с кодом N" for another ERRSIG,
//       "нулевой байт в пути", or why gpgv could not be started
Result<std::string> VerifyDetachedSignature(const std::string& keyring, const std::string& signature,
                                            const std::string& data);

}  // namespace kelvo::platform
