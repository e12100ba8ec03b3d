// The shape of a served detached signature, checked before gpgv sees it:
// gpgv unpacks compressed packets and checks every signature inside, so a
// few KiB from a server without the key could hold it for hours.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kelvo::platform {

// A detached signature of one file by a few keys is a few hundred bytes.
inline constexpr std::size_t kMaxSignatureFile = 16 * 1024;
// Room for a key change (old and new key) with room to spare.
inline constexpr int kMaxSignaturePackets = 4;

// The binary packets of `served`, a detached OpenPGP signature as
// `gpg --detach-sign` writes it, binary or ASCII-armoured (decoded here; the
// armour's checksum is not needed, since gpgv checks the signatures). They
// must be 1 to kMaxSignaturePackets signature packets (tag 2) with definite
// lengths that end exactly where the data ends: no compressed, literal, key
// or other packet. Refused, with the reason in Russian (a phrase for the
// caller to put after the file's name): a file over
// kMaxSignatureFile, broken armour or packet framing, another packet kind,
// too many signatures.
Result<std::string> CheckSignaturePackets(std::string_view served);

}  // namespace kelvo::platform
