/*
 * Walks a version table once from front to back and records each header, key or fault it meets,
 * with the lines it spans. ReadKeyStart finds a key's name, then ConsumeValue pulls the value's
 * further lines from the same reader, so that these are not taken for entries of their own. A
 * fault is recorded and the walk goes on. KeyLocator scans a copy in which the faults are blanked,
 * asks the resulting store which section holds a key, and asks the map for the line.
 */
#include "tools/table_lines.h"

#include <optional>

#include "version_table/ini_scanner.h"
#include "version_table/line_reader.h"
#include "version_table/section_store.h"
#include "version_table/white_space.h"

namespace kelvo::tools {
namespace {

using version_table::SkipByteOrderMark;
using version_table::TrimLeftSpace;
using version_table::TrimSpace;

// The key's name and where its value starts, or nullopt where the boards'
// reader finds a fault in the line.
struct KeyStart {
  std::string_view Name;
  std::size_t ValueStart;
};

// `line` must not be empty and must have lost its leading white space, since line[0] is read at
// once. In `"a=b" = 1` the quote closes at 4, so the delimiter is looked for from 5 on and found
// at 6: the name is a=b and the value starts at 7.
std::optional<KeyStart> ReadKeyStart(std::string_view line) {
  std::string_view quote;
  if (line[0] == '"') {
    // Two triple quotes alone take six characters, so a line of six or fewer is read with the
    // single quote.
    quote = line.size() > 6 && line.starts_with(R"(""")") ? R"(""")" : R"(")";
  } else if (line[0] == '`') {
    quote = "`";
  }
  std::size_t nameEnd, delimiter;
  if (quote.empty()) {
    nameEnd = delimiter = line.find_first_of("=:");
    if (delimiter == 0) return std::nullopt;
  } else {
    nameEnd = line.find(quote, quote.size());
    if (nameEnd == std::string_view::npos) return std::nullopt;
    delimiter = line.find_first_of("=:", nameEnd + quote.size());
  }
  if (delimiter == std::string_view::npos) return std::nullopt;
  std::string_view name = TrimSpace(line.substr(quote.size(), nameEnd - quote.size()));
  if (name.empty()) return std::nullopt;
  return KeyStart{name, delimiter + 1};
}

// Consumes the lines a value takes after its first; false when a quoted
// value is never closed, which is a fault up to the end of the text.
bool ConsumeValue(std::string_view afterDelimiter, version_table::LineReader& lines, std::string_view& last) {
  std::string_view text = TrimLeftSpace(afterDelimiter);
  if (text.empty()) return true;
  const std::string_view quote = version_table::OpeningQuote(text);
  if (!quote.empty()) {
    const std::size_t close = text.rfind(quote);
    // When the line has only the opening quote, rfind finds that one at 0, which closes nothing. A
    // match at 1 or 2 would still overlap an opening triple quote.
    if (close != std::string_view::npos && close >= quote.size()) return true;
    for (;;) {
      last = lines.Next();
      if (last.rfind(quote) != std::string_view::npos) return true;
      if (lines.AtEnd()) return false;
    }
  }
  text = TrimSpace(text);
  if (text.back() != '\\') return true;
  for (;;) {
    std::string_view next = lines.Next();
    std::string_view trimmed = TrimSpace(next);
    last = next;
    // The line that ends the run belongs to the value, even when it is blank: `a,\` then ` b\`
    // then a blank line make three lines, and the next key stands on the fourth.
    if (trimmed.empty() || trimmed.back() != '\\') return true;
  }
}

}  // namespace

TableLines::TableLines(std::string_view text) : text_(text) {
  version_table::LineReader lines(SkipByteOrderMark(text));
  std::string section(version_table::SectionStore::kDefaultName);
  while (!lines.AtEnd()) {
    const std::string_view raw = lines.Next();
    const int number = lines.Number();
    const std::string_view line = TrimLeftSpace(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // Runs after the value is consumed: lines.Number() is by then the entry's last line, while
    // `number` still holds its first. `raw` and `last` must be views into the same text, as Text
    // spans from one to the other.
    auto add = [&](TableLine::Kind kind, std::string_view key, std::string_view last) {
      lines_.push_back(TableLine{.What = kind,
                                 .Number = number,
                                 .LastNumber = lines.Number(),
                                 .Section = section,
                                 .Key = std::string(key),
                                 .Text = std::string_view(raw.data(), last.data() + last.size() - raw.data())});
    };
    if (line[0] == '[') {
      const std::size_t close = line.rfind(']');
      // The last ] ends the name, and [] has none. `section` keeps its value here, so keys below a
      // faulty header count for the section before it, as they do in the mended text.
      if (close == std::string_view::npos || close == 1) {
        add(TableLine::Kind::kFault, "", raw);
        continue;
      }
      section = std::string(line.substr(1, close - 1));
      add(TableLine::Kind::kHeader, "", raw);
      continue;
    }
    auto key = ReadKeyStart(line);
    if (!key) {
      add(TableLine::Kind::kFault, "", raw);
      continue;
    }
    std::string_view last = raw;
    const bool closed = ConsumeValue(line.substr(key->ValueStart), lines, last);
    add(closed ? TableLine::Kind::kKey : TableLine::Kind::kFault, closed ? key->Name : "", last);
  }
}

int TableLines::HeaderLine(std::string_view section) const {
  for (const auto& line : lines_) {
    if (line.What == TableLine::Kind::kHeader && line.Section == section) return line.Number;
  }
  return 0;
}

int TableLines::KeyLine(std::string_view section, std::string_view key) const {
  int found = 0;
  for (const auto& line : lines_) {
    if (line.What == TableLine::Kind::kKey && line.Section == section && line.Key == key) found = line.Number;
  }
  return found;
}

std::string TableLines::Mended() const {
  std::string mended(text_);
  for (const auto& line : lines_) {
    if (line.What != TableLine::Kind::kFault) continue;
    // Counted from text_, byte-order mark included, because `mended` is a copy of all of it.
    const std::size_t from = static_cast<std::size_t>(line.Text.data() - text_.data());
    for (std::size_t i = from; i < from + line.Text.size(); ++i) {
      if (mended[i] != '\n') mended[i] = ' ';
    }
  }
  return mended;
}

// Members are built in the order of their declaration, so lines_ must stay declared before
// mended_, which is made from it.
KeyLocator::KeyLocator(std::string_view text) : lines_(text), mended_(lines_.Mended()) {
  scanned_ = version_table::ScanIni(mended_, store_).has_value();
}

int KeyLocator::Line(const std::string& section, std::string_view key) const {
  if (scanned_) {
    if (auto at = store_.FindSection(section)) {
      if (auto found = store_.Lookup(*at, key)) {
        if (int n = lines_.KeyLine(store_.SectionName(found->Section), key); n > 0) return n;
      }
    }
  }
  return lines_.HeaderLine(section);
}

}  // namespace kelvo::tools
