/*
 * Decodes a byte string one UTF-8 sequence at a time and writes it out between double quotes.
 * GoQuote copies printable characters as their original bytes and escapes the others, with IsPrint
 * telling the two apart by Unicode category. No state outlives a call, and bytes that do not
 * decode stay visible as hex instead of being dropped.
 */
#include "platform/text/go_quote.h"

#include <fmt/format.h>
#include <utf8proc.h>

namespace kelvo::platform {
namespace {

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(utf8proc_int32_t r) {
  if (r == ' ') return true;
  switch (utf8proc_category(r)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    // Controls, format characters, unassigned code points and separators other than the ASCII
    // space end up here, so U+00A0 gets escaped.
    default:
      return false;
  }
}

}  // namespace

std::string GoQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t r = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                              static_cast<utf8proc_ssize_t>(text.size() - i), &r);
    if (n <= 0) {  // a byte that starts no well-formed sequence
      // Only one byte is consumed, so decoding resumes right after it: 0xff followed by 'a' gives
      // \xffa.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    std::string_view raw = text.substr(i, static_cast<size_t>(n));
    i += static_cast<size_t>(n);
    // Tested before IsPrint, which accepts both as punctuation: copied bare, a quote would end the
    // literal early.
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrint(r)) {
      out += raw;
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < ' ' || r == 0x7f) {
            out += fmt::format("\\x{:02x}", r);
          } else if (r < 0x10000) {
            out += fmt::format("\\u{:04x}", r);
          } else {
            out += fmt::format("\\U{:08x}", r);
          }
      }
    }
  }
  out += '"';
  return out;
}

}  // namespace kelvo::platform
