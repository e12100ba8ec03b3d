/*
 * Checks that a served signature file, armoured or binary, is nothing but a bounded run of OpenPGP
 * signature packets, and returns it in binary form. CheckSignaturePackets limits the size, has
 * Dearmour strip the text wrapping if there is one, then walks from packet to packet by the
 * declared lengths. Packet bodies are not read and no signature is verified here; the first
 * problem ends the check with an error.
 */
#include "platform/trust/signature_packets.h"

#include <array>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

namespace kelvo::platform {
namespace {

constexpr std::string_view kArmourBegin = "-----BEGIN PGP SIGNATURE-----";
constexpr std::string_view kArmourEnd = "-----END PGP SIGNATURE-----";

std::string_view TrimLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  return s;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t padding = 0;
  for (char c : text) {
    if (c == '=') {
      ++padding;
      continue;
    }
    const int v = Base64Value(c);
    if (v < 0 || padding > 0) return std::nullopt;
    // Old bits shift off the top of acc without effect, since only the low ones are read. For
    // "TQ", 19 and 16 give 1232 in 12 bits; shifting out 4 leaves 77, the letter M.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (padding > 2) return std::nullopt;
  return out;
}

Result<std::string> Refused(const std::string& why) { return Fail(Error::New(why)); }

// The armour's header lines end at the first empty line; the base64 body
// runs up to the checksum line ("=" and 4 characters) or the END line.
Result<std::string> Dearmour(std::string_view text) {
  text = TrimLeft(text);
  auto nextLine = [&text]() {
    const std::size_t end = text.find('\n');
    std::string_view line = TrimLine(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return line;
  };
  if (nextLine() != kArmourBegin) return Refused("ожидалась строка " + std::string(kArmourBegin));
  while (true) {
    // Must come before nextLine, which gives an empty line for empty text, and that would pass for
    // the blank line that ends the headers.
    if (text.empty()) return Refused("броня без пустой строки после заголовков");
    std::string_view line = nextLine();
    if (line.empty()) break;
    if (line.find(": ") == std::string_view::npos) return Refused("строка заголовка брони без \": \"");
  }
  std::string body;
  bool ended = false;
  while (!text.empty()) {
    std::string_view line = nextLine();
    if (line == kArmourEnd) {
      ended = true;
      break;
    }
    // The length test tells the checksum from a line of padding alone, such as "==", which belongs
    // to the body.
    if (line.starts_with('=') && line.size() == 5) continue;  // the checksum
    body.append(line);
  }
  if (!ended) return Refused("нет строки " + std::string(kArmourEnd));
  if (!TrimLeft(text).empty()) return Refused("данные после брони");
  auto decoded = DecodeBase64(body);
  if (!decoded) return Refused("испорченный base64 в броне");
  return std::move(*decoded);
}

std::string PacketName(int tag) {
  switch (tag) {
    case 2:
      return "подпись";
    case 4:
      return "одноразовая подпись";
    case 5:
    case 7:
      return "секретный ключ";
    case 6:
    case 14:
      return "открытый ключ";
    case 8:
      return "сжатые данные";
    case 11:
      return "данные";
    case 13:
      return "идентификатор пользователя";
    default:
      return fmt::format("тип {}", tag);
  }
}

}  // namespace

Result<std::string> CheckSignaturePackets(std::string_view served) {
  if (served.size() > kMaxSignatureFile) {
    return Refused(fmt::format("{} байт, а подпись не бывает больше {} байт", served.size(), kMaxSignatureFile));
  }
  std::string binary;
  // White space is skipped only for this test; binary input is kept byte for byte. The two forms
  // cannot be confused, as a packet's first byte has its top bit set and "-" does not.
  if (TrimLeft(served).starts_with("-----")) {
    auto decoded = Dearmour(served);
    if (!decoded) return Fail(decoded.error());
    binary = std::move(*decoded);
  } else {
    binary = std::string(served);
  }

  const auto* p = reinterpret_cast<const unsigned char*>(binary.data());
  const std::size_t size = binary.size();
  std::size_t at = 0;
  int packets = 0;
  while (at < size) {
    const unsigned char head = p[at];
    if ((head & 0x80) == 0) return Refused(fmt::format("байт {} не начинает пакет OpenPGP", at));
    std::size_t header = 1;
    std::size_t length = 0;
    int tag = 0;
    auto need = [&](std::size_t n) { return at + header + n <= size; };
    if ((head & 0x40) != 0) {  // new format: tag in bits 0-5, then the length octets
      tag = head & 0x3F;
      if (!need(1)) return Refused("пакет обрывается в заголовке");
      const unsigned first = p[at + 1];
      if (first < 192) {
        length = first;
        header += 1;
      } else if (first < 224) {
        if (!need(2)) return Refused("пакет обрывается в заголовке");
        // Two octets cover 192 to 8383: 193 and 10 give 256 + 10 + 192 = 458.
        length = ((first - 192) << 8) + p[at + 2] + 192;
        header += 2;
      } else if (first == 255) {
        if (!need(5)) return Refused("пакет обрывается в заголовке");
        length =
            (std::size_t{p[at + 2]} << 24) | (std::size_t{p[at + 3]} << 16) | (std::size_t{p[at + 4]} << 8) | p[at + 5];
        header += 5;
      } else {
        // First octets 224 to 254 give the length of one piece only, so the packet's end is not
        // known from its header.
        return Refused("пакет частичной длины");
      }
    } else {  // old format: tag in bits 2-5, length type in bits 0-1
      tag = (head >> 2) & 0x0F;
      static constexpr std::array<std::size_t, 3> kOctets = {1, 2, 4};
      const int type = head & 0x03;
      // Type 3 has no length octets; refusing it also keeps the index into kOctets within its
      // three entries.
      if (type == 3) return Refused("пакет неопределённой длины");
      const std::size_t octets = kOctets[type];
      if (!need(octets)) return Refused("пакет обрывается в заголовке");
      // The highest octet comes first: 1 and 10 give 266.
      for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | p[at + 1 + i];
      header += octets;
    }
    if (tag != 2) return Refused(fmt::format("пакет «{}» там, где допустимы только подписи", PacketName(tag)));
    // The need calls have shown that at + header is at most size, so the subtraction cannot wrap,
    // as adding a length from the file could where size_t has 32 bits.
    if (length > size - at - header) return Refused("пакет длиннее файла");
    if (++packets > kMaxSignaturePackets) {
      return Refused(fmt::format("больше {} подписей", kMaxSignaturePackets));
    }
    // Lands at most on size and moves by at least 2 bytes, so the loop ends.
    at += header + length;
  }
  // Empty input skips the loop and is refused here.
  if (packets == 0) return Refused("в нём нет ни одной подписи");
  return binary;
}

}  // namespace kelvo::platform
