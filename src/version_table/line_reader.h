// How the table's text is cut into lines, shared by the boards' scanner
// (ini_scanner.cpp) and the maker's checker, which names a finding's line:
// the two must cut alike.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvo::version_table {

// Hands out the text line by line, each with its line feed when it has one,
// and counts the lines handed out.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}

  // The next line; an empty one once the text is used up.
  std::string_view Next() {
    std::size_t end = rest_.find('\n');
    if (end == std::string_view::npos) {
      atEnd_ = true;
      end = rest_.size();
    } else {
      ++end;
    }
    std::string_view line = rest_.substr(0, end);
    rest_.remove_prefix(end);
    ++number_;
    return line;
  }

  // True once a line without a line feed, the last one, has been handed out.
  bool AtEnd() const { return atEnd_; }
  // The number of the line Next() handed out last, from 1.
  int Number() const { return number_; }

 private:
  std::string_view rest_;
  bool atEnd_ = false;
  int number_ = 0;
};

// The text after a byte-order mark (UTF-8's; a UTF-16 one is dropped too,
// but what follows is still read as UTF-8).
inline std::string_view SkipByteOrderMark(std::string_view text) {
  if (text.starts_with("\xFE\xFF") || text.starts_with("\xFF\xFE")) return text.substr(2);
  if (text.starts_with("\xEF\xBB\xBF")) return text.substr(3);
  return text;
}

// The mark a value that spans lines opens with: three double quotes or a
// backtick; empty for any other value. `text` starts where the value does.
inline std::string_view OpeningQuote(std::string_view text) {
  if (text.size() > 3 && text.starts_with(R"(""")")) return R"(""")";
  if (!text.empty() && text[0] == '`') return "`";
  return {};
}

}  // namespace kelvo::version_table
