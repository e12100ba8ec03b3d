// A signature file that is small on the server and huge to check: what a
// server without the key may send to hold a board's gpgv for minutes.
#pragma once

#include <string>

namespace kelvo::testing {

// One OpenPGP packet of compressed data (ZIP) holding `copies` copies of
// `signature`; empty when zlib fails.
std::string CompressedSignatures(const std::string& signature, int copies);

}  // namespace kelvo::testing
