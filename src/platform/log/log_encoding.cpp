// Byte-exact encodings of the operation log: JSON string bodies and the
// RFC 3339 local time stamp.
#include <cstdint>
#include <ctime>

#include <fmt/format.h>

#include "platform/log/logger.h"

namespace kelvo::platform {
namespace {

bool IsCont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence of 2 to 4 bytes that starts at
// `i`, or 0. Overlong forms, surrogates and code points above U+10FFFF are
// not well-formed (the Unicode table of well-formed byte sequences).
size_t MultiByteLength(std::string_view s, size_t i) {
  auto at = [&](size_t k) -> unsigned char { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  const unsigned char b0 = at(0);
  if (b0 >= 0xC2 && b0 <= 0xDF) return IsCont(at(1)) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
    const unsigned char b1 = at(1);
    return (b1 >= lo && b1 <= hi && IsCont(at(2))) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
    const unsigned char b1 = at(1);
    return (b1 >= lo && b1 <= hi && IsCont(at(2)) && IsCont(at(3))) ? 4 : 0;
  }
  return 0;
}

}  // namespace

std::string JsonEscape(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80) {
      if (size_t n = MultiByteLength(bytes, i)) {
        out.append(bytes.substr(i, n));
        i += n;
      } else {
        out += "\\ufffd";
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out;
}

std::string Rfc3339Local(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Whole minutes only: historic offsets with seconds are cut, as RFC 3339
  // has no place for them.
  const long offMin = tm.tm_gmtoff / 60;
  if (offMin == 0) return out + "Z";
  const long abs = offMin < 0 ? -offMin : offMin;
  return out + fmt::format("{}{:02d}:{:02d}", offMin < 0 ? '-' : '+', abs / 60, abs % 60);
}

}  // namespace kelvo::platform
