/*
 * Builds the argument list of a message box and returns RunChild's status as it is, so any ending
 * but success reaches the caller as an error.
 */
#include "platform/child_process.h"
#include "whiptail/box_size.h"
#include "whiptail/box_text.h"
#include "whiptail/whiptail.h"

namespace kelvo::whiptail {

platform::Status Whiptail::ShowMsgBox(const std::string& title, const std::string& text, std::int64_t width,
                                      std::int64_t height) {
  KELVO_TRY(CheckBoxSize(width, height));
  std::vector<std::string> args{"--title", FitBoxText(title), "--msgbox", FitBoxText(text)};
  AppendBoxSize(args, width, height);
  return platform::RunChild("whiptail", args);
}

}  // namespace kelvo::whiptail
