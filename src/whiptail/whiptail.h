// Dialog boxes drawn by the `whiptail` tool, which owns the terminal until
// it ends; the program only builds the argument list and reads the status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "service/ports.h"

namespace kelvo::whiptail {

// The dialog front end's own errors, compared by identity.
inline const platform::Error NegativeValueWidth = platform::Error::New("отрицательное значение ширины бокса");
inline const platform::Error NegativeValueHeight = platform::Error::New("отрицательное значение высоты бокса");

// Texts as the tool can take them: one argument of a program may not exceed
// 128 KiB on Linux, and no terminal shows more than a few KiB of a box.
inline constexpr std::size_t kMaxBoxText = 4096;

// `text` unchanged up to kMaxBoxText bytes; a longer one cut at the last
// whole UTF-8 character that fits, followed by "…". Without this a huge error
// (a table line of megabytes quoted in it) would leave the user with no box.
std::string FitBoxText(const std::string& text);

// The codeset of the locale that the environment names (LC_ALL, LC_*, LANG),
// probed over every category as whiptail's own setlocale(LC_ALL, "") takes
// it: nullopt when any category names a locale that is not generated, which
// makes the whole locale fail, not only that category.
std::optional<std::string> ProbeLocaleCodeset();

// The entries for whiptail's environment, given what ProbeLocaleCodeset
// found. whiptail draws multibyte text only under a UTF-8 locale (else the
// Russian texts come out byte by byte and the frame as letters): a UTF-8
// codeset is passed on unchanged (no entries), anything else gets
// "LC_ALL=C.UTF-8", which libc-bin always provides.
std::vector<std::string> BoxLocaleEnv(const std::optional<std::string>& codeset);

// No state but whiptail's locale, chosen once at construction: any number
// of calls may be made on one value. Sizes are character cells passed to the
// tool as they are (0 lets it choose); a negative width gives
// NegativeValueWidth, else a negative height NegativeValueHeight, before
// anything is started. Titles and texts longer
// than kMaxBoxText are cut (FitBoxText), so that every box can be shown.
class Whiptail final : public service::InteractiveBox {
 public:
  // Probes the program's locale once, for every box of this value.
  Whiptail();
  // whiptail started with these "NAME=value" entries replacing the inherited
  // ones, whatever the locale.
  explicit Whiptail(std::vector<std::string> env);

  // Error unless the tool ended with status 0: the start error, or
  // "exit status N" / "signal: ..." when the box was closed otherwise.
  platform::Status ShowMsgBox(const std::string& title, const std::string& text, std::int64_t width,
                              std::int64_t height) override;
  // True for the yes button (status 0). Any other ending of the tool is a
  // refusal without an error; an error only when the tool cannot be started.
  platform::Result<bool> ShowYesNoBox(const std::string& title, const std::string& text,
                                      const std::string& yesButtonText, const std::string& noButtonText,
                                      std::int64_t width, std::int64_t height) override;

 private:
  platform::Status run(const std::vector<std::string>& args) const;

  std::vector<std::string> env_;
};

}  // namespace kelvo::whiptail
