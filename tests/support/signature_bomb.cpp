/*
 * Repeats the signature in memory, deflates it in one call into a buffer sized by zlib's own
 * bound, and puts a hand-built packet header in front.
 */
#include "support/signature_bomb.h"

#include <zlib.h>

namespace kelvo::testing {

std::string CompressedSignatures(const std::string& signature, int copies) {
  std::string plain;
  for (int i = 0; i < copies; ++i) plain += signature;
  z_stream z{};
  // Negative window bits give raw deflate, without zlib's header or checksum, as the ZIP algorithm
  // of a compressed packet requires.
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return "";
  std::string packed(deflateBound(&z, plain.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(plain.data());
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  const int status = deflate(&z, Z_FINISH);
  packed.resize(z.total_out);
  deflateEnd(&z);
  if (status != Z_STREAM_END) return "";
  const std::string body = "\x01" + packed;  // algorithm 1: ZIP
  std::string packet = "\xC8\xFF";           // new format, tag 8, five-octet length
  // Big-endian length: a body of 0x1234 bytes adds 00 00 12 34.
  for (int shift = 24; shift >= 0; shift -= 8) packet += static_cast<char>((body.size() >> shift) & 0xFF);
  return packet + body;
}

}  // namespace kelvo::testing
