#include <string_view>

#include "platform/child_process.h"
#include "whiptail/box_size.h"
#include "whiptail/box_text.h"
#include "whiptail/whiptail.h"

namespace kelvo::whiptail {
namespace {

// The tool ran and ended on its own terms: the second button, Escape, a
// closed terminal. RunChild words exactly these outcomes so.
bool ToolEnded(const platform::Error& err) {
  const std::string_view text = err.Text();
  return text.starts_with("exit status ") || text.starts_with("signal: ");
}

}  // namespace

platform::Result<bool> Whiptail::ShowYesNoBox(const std::string& title, const std::string& text,
                                              const std::string& yesButtonText, const std::string& noButtonText,
                                              std::int64_t width, std::int64_t height) {
  KELVO_TRY(CheckBoxSize(width, height));
  std::vector<std::string> args{"--title",     FitBoxText(title), "--yes-button", yesButtonText,
                                "--no-button", noButtonText,      "--yesno",      FitBoxText(text)};
  AppendBoxSize(args, width, height);
  auto ran = platform::RunChild("whiptail", args);
  if (ran) return true;
  if (ToolEnded(ran.error())) return false;
  return platform::Fail(ran.error());
}

}  // namespace kelvo::whiptail
