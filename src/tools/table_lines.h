// Where each header and key of a version table stands, line by line, so that
// a maker is told the line to change. Boards keep no line numbers: this map
// follows their reader's line rules (version_table/ini_scanner) and, unlike
// it, goes on past a fault, so that every faulty line is found in one run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "version_table/section_store.h"

namespace kelvo::tools {

struct TableLine {
  enum class Kind { kHeader, kKey, kFault };
  Kind What;
  int Number;             // 1-based, of the line the header, key or fault starts on
  int LastNumber;         // the last line it takes (a value may run over several)
  std::string Section;    // the header's name, or the section a key belongs to
  std::string Key;        // a key's name
  std::string_view Text;  // every line it takes, as written, line feeds included
};

class TableLines {
 public:
  explicit TableLines(std::string_view text);

  const std::vector<TableLine>& Lines() const { return lines_; }

  // The line of the section's first header; 0 for the default section or a
  // section the table lacks.
  int HeaderLine(std::string_view section) const;
  // The line where `key` is set last in `section` itself; 0 if it is not.
  int KeyLine(std::string_view section, std::string_view key) const;

  // The text with every faulty line blanked (line count kept): what boards
  // would read, were those lines mended, so that the checks after the
  // scanner's can go on.
  std::string Mended() const;

 private:
  std::string_view text_;
  std::vector<TableLine> lines_;
};

// Where a board's read of a key finds it: the line that sets it last in the
// section or in the parent section it comes from; the section's header when
// no section sets it. `text` must outlive it.
class KeyLocator {
 public:
  explicit KeyLocator(std::string_view text);
  KeyLocator(const KeyLocator&) = delete;
  KeyLocator& operator=(const KeyLocator&) = delete;

  const TableLines& Lines() const { return lines_; }
  int Line(const std::string& section, std::string_view key) const;
  int HeaderLine(std::string_view section) const { return lines_.HeaderLine(section); }

 private:
  TableLines lines_;
  const std::string mended_;  // the store's views point into it
  version_table::SectionStore store_;
  bool scanned_ = false;
};

}  // namespace kelvo::tools
