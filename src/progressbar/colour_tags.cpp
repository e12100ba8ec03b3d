/*
 * Replaces colour names in brackets with terminal sequences in one pass from left to right.
 * ConvertColourTags finds a run with IsTagChar and looks it up through CodeOf in kCodes; text that
 * names no known colour is copied as it stands.
 */
#include "progressbar/colour_tags.h"

#include <array>
#include <utility>

namespace kelvo::progressbar {
namespace {

// Underscores around a name choose the background, whose code is 10 above the text colour's: red
// 31, _red_ 41. Raise the size when adding a row, or the array does not compile.
constexpr std::array<std::pair<std::string_view, std::string_view>, 43> kCodes{{
    {"default", "39"},
    {"_default_", "49"},
    {"black", "30"},
    {"red", "31"},
    {"green", "32"},
    {"yellow", "33"},
    {"blue", "34"},
    {"magenta", "35"},
    {"cyan", "36"},
    {"light_gray", "37"},
    {"dark_gray", "90"},
    {"light_red", "91"},
    {"light_green", "92"},
    {"light_yellow", "93"},
    {"light_blue", "94"},
    {"light_magenta", "95"},
    {"light_cyan", "96"},
    {"white", "97"},
    {"_black_", "40"},
    {"_red_", "41"},
    {"_green_", "42"},
    {"_yellow_", "43"},
    {"_blue_", "44"},
    {"_magenta_", "45"},
    {"_cyan_", "46"},
    {"_light_gray_", "47"},
    {"_dark_gray_", "100"},
    {"_light_red_", "101"},
    {"_light_green_", "102"},
    {"_light_yellow_", "103"},
    {"_light_blue_", "104"},
    {"_light_magenta_", "105"},
    {"_light_cyan_", "106"},
    {"_white_", "107"},
    {"bold", "1"},
    {"dim", "2"},
    {"underline", "4"},
    {"blink_slow", "5"},
    {"blink_fast", "6"},
    {"invert", "7"},
    {"hidden", "8"},
    {"reset", "0"},
    {"reset_bold", "21"},
}};

// Bytes of non-ASCII UTF-8 characters match no range, so such a letter ends a run.
bool IsTagChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The pointer leads into the constant table and so stays valid; null means an unknown name.
const std::string_view* CodeOf(std::string_view name) {
  for (const auto& [known, code] : kCodes) {
    if (known == name) return &code;
  }
  return nullptr;
}

}  // namespace

std::string ConvertColourTags(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 16);
  bool replaced = false;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '[') {
      // Neither bracket is a tag character, so runs never overlap and a
      // failed run can be skipped one byte at a time.
      std::size_t end = i + 1;
      while (end < line.size() && IsTagChar(line[end])) ++end;
      // "[]" and "[red" fail here, and only their "[" is copied before the scan goes on. That is
      // how "[[green]]" still gets its inner tag converted.
      if (end > i + 1 && end < line.size() && line[end] == ']') {
        if (const auto* code = CodeOf(line.substr(i + 1, end - i - 1))) {
          out += "\x1b[";
          out += *code;
          out += 'm';
          replaced = true;
        } else {
          out.append(line.substr(i, end + 1 - i));
        }
        i = end + 1;
        continue;
      }
    }
    out += line[i];
    ++i;
  }
  // Added even after a closing "[reset]", so "[green]=[reset]" ends in two resets.
  if (replaced) out += "\x1b[0m";
  return out;
}

}  // namespace kelvo::progressbar
