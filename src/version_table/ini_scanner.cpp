#include "version_table/ini_scanner.h"

#include <string>

#include <fmt/format.h>

#include "platform/text/go_quote.h"
#include "version_table/line_reader.h"
#include "version_table/white_space.h"

namespace kelvo::version_table {
namespace {

using platform::Error;
using platform::Fail;
using platform::Result;

Result<std::string_view> ReadSectionName(std::string_view line) {
  std::size_t close = line.rfind(']');
  if (close == std::string_view::npos) return Fail(Error::New(fmt::format("unclosed section: {}", line)));
  std::string_view name = line.substr(1, close - 1);
  if (name.empty()) return Fail(Error::New("empty section name"));
  return name;
}

struct KeyName {
  std::string_view Name;
  std::size_t ValueStart;  // just after the delimiter
};

Result<KeyName> ReadKeyName(std::string_view line) {
  std::string_view quote;
  if (line[0] == '"') {
    // Shorter lines cannot hold a name in three quotes and a delimiter.
    quote = line.size() > 6 && line.starts_with(R"(""")") ? R"(""")" : R"(")";
  } else if (line[0] == '`') {
    quote = "`";
  }

  std::size_t nameStart = quote.size();
  std::size_t nameEnd;
  std::size_t delimiter;
  if (quote.empty()) {
    nameEnd = delimiter = line.find_first_of("=:");
    if (delimiter == 0) return Fail(Error::New(fmt::format("empty key name: {}", line)));
  } else {
    nameEnd = line.find(quote, nameStart);
    if (nameEnd == std::string_view::npos) {
      return Fail(Error::New(fmt::format("missing closing key quote: {}", line)));
    }
    delimiter = line.find_first_of("=:", nameEnd + quote.size());
  }
  if (delimiter == std::string_view::npos) {
    return Fail(Error::New(fmt::format("key-value delimiter not found: {}", line)));
  }
  std::string_view name = TrimSpace(line.substr(nameStart, nameEnd - nameStart));
  // Only a quoted name can be empty here; a key without a name is a fault too.
  if (name.empty()) return Fail(Error::New(fmt::format("empty key name: {}", line)));
  return KeyName{name, delimiter + 1};
}

// A value in three double quotes or in backquotes whose closing quote is on a
// later line: the line ends in between are kept as they are.
Result<std::string_view> ReadQuotedLines(std::string_view first, std::string_view quote, LineReader& lines,
                                         SectionStore& store) {
  std::string value(first.substr(quote.size()));
  while (true) {
    std::string_view next = lines.Next();
    std::size_t close = next.rfind(quote);
    if (close != std::string_view::npos) {
      value.append(next.substr(0, close));
      return store.Keep(std::move(value));
    }
    value.append(next);
    if (lines.AtEnd()) {
      return Fail(Error::New(
          fmt::format("missing closing key quote from {} to {}", platform::GoQuote(first), platform::GoQuote(next))));
    }
  }
}

// A value whose line ends in a backslash goes on with the next lines, each
// trimmed, until one does not end in a backslash or a blank line ends it.
std::string_view ReadContinuedLines(std::string_view start, LineReader& lines, SectionStore& store) {
  std::string value(start);
  while (true) {
    std::string_view next = TrimSpace(lines.Next());
    if (next.empty()) break;
    value.append(next);
    if (value.back() != '\\') break;
    value.pop_back();
  }
  return store.Keep(std::move(value));
}

// Quote marks that enclose the whole value, with no other mark of their kind inside.
bool SurroundedBy(std::string_view value, char quote) {
  return value.size() >= 2 && value.front() == quote && value.find(quote, 1) == value.size() - 1;
}

Result<std::string_view> ReadValue(std::string_view afterDelimiter, LineReader& lines, SectionStore& store) {
  std::string_view text = TrimLeftSpace(afterDelimiter);
  if (text.empty()) return text;

  const std::string_view quote = OpeningQuote(text);
  if (!quote.empty()) {
    std::size_t close = text.rfind(quote);
    if (close != std::string_view::npos && close >= quote.size()) {
      return text.substr(quote.size(), close - quote.size());
    }
    return ReadQuotedLines(text, quote, lines, store);
  }

  text = TrimSpace(text);
  if (text.back() == '\\') return ReadContinuedLines(text.substr(0, text.size() - 1), lines, store);

  // Quote marks do not protect a comment sign: the first one cuts.
  std::size_t comment = text.find_first_of("#;");
  if (comment != std::string_view::npos) text = TrimSpace(text.substr(0, comment));
  if (SurroundedBy(text, '\'') || SurroundedBy(text, '"')) text = text.substr(1, text.size() - 2);
  return text;
}

}  // namespace

platform::Status ScanIni(std::string_view text, SectionStore& store) {
  LineReader lines(SkipByteOrderMark(text));
  std::size_t section = SectionStore::kDefault;
  while (!lines.AtEnd()) {
    // Texts of faults quote the line from here on, with its line feed.
    std::string_view line = TrimLeftSpace(lines.Next());
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;

    if (line[0] == '[') {
      auto name = ReadSectionName(line);
      if (!name) return Fail(name.error());
      section = store.AddSection(*name);
      continue;
    }

    auto key = ReadKeyName(line);
    if (!key) return Fail(key.error());
    auto value = ReadValue(line.substr(key->ValueStart), lines, store);
    if (!value) return Fail(value.error());
    store.SetKey(section, key->Name, *value);
  }
  store.LinkParents();
  return {};
}

}  // namespace kelvo::version_table
