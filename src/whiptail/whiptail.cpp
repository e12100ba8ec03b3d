#include "whiptail/whiptail.h"

#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <string_view>
#include <utility>

#include "platform/process/child_process.h"
#include "platform/text/control_bytes.h"

namespace kelvo::whiptail {
namespace {

// Width is tested first.
platform::Status CheckBoxSize(std::int64_t width, std::int64_t height) {
  if (width < 0) return platform::Fail(NegativeValueWidth);
  if (height < 0) return platform::Fail(NegativeValueHeight);
  return {};
}

// Height, then width, as plain decimal numbers: the tool's order.
void AppendBoxSize(std::vector<std::string>& args, std::int64_t width, std::int64_t height) {
  args.push_back(std::to_string(height));
  args.push_back(std::to_string(width));
}

// The tool ran and ended on its own terms: the second button, Escape, a
// closed terminal. RunChild words exactly these outcomes so.
bool ToolEnded(const platform::Error& err) {
  const std::string_view text = err.Text();
  return text.starts_with("exit status ") || text.starts_with("signal: ");
}

}  // namespace

std::optional<std::string> ProbeLocaleCodeset() {
  // A locale object of its own: the program's locale stays as it is.
  const locale_t probed = ::newlocale(LC_ALL_MASK, "", nullptr);
  if (probed == nullptr) return std::nullopt;
  std::string codeset = ::nl_langinfo_l(CODESET, probed);
  ::freelocale(probed);
  return codeset;
}

std::vector<std::string> BoxLocaleEnv(const std::optional<std::string>& codeset) {
  // glibc names it "UTF-8"; other C libraries may spell it "utf8".
  if (codeset && (::strcasecmp(codeset->c_str(), "UTF-8") == 0 || ::strcasecmp(codeset->c_str(), "UTF8") == 0)) {
    return {};
  }
  return {"LC_ALL=C.UTF-8"};
}

Whiptail::Whiptail() : Whiptail(BoxLocaleEnv(ProbeLocaleCodeset())) {}

Whiptail::Whiptail(std::vector<std::string> env) : env_(std::move(env)) {}

platform::Status Whiptail::run(const std::vector<std::string>& args) const {
  platform::ChildOptions options;
  options.SetEnv = env_;
  // A box draws on the user's terminal itself, never through a relay.
  options.OwnTerminal = true;
  return platform::RunChild("whiptail", args, options);
}

namespace {

// A table's or a server's bytes inside a box must not drive the terminal:
// whiptail writes the text as it is.
std::string BoxText(const std::string& text) { return FitBoxText(platform::EscapeControls(text)); }

}  // namespace

std::string FitBoxText(const std::string& text) {
  if (text.size() <= kMaxBoxText) return text;
  std::size_t end = kMaxBoxText;
  // Never end inside a character: step back over continuation bytes.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "…";
}

platform::Status Whiptail::ShowMsgBox(const std::string& title, const std::string& text, std::int64_t width,
                                      std::int64_t height) {
  KELVO_TRY(CheckBoxSize(width, height));
  std::vector<std::string> args{"--title", BoxText(title), "--msgbox", BoxText(text)};
  AppendBoxSize(args, width, height);
  return run(args);
}

platform::Result<bool> Whiptail::ShowYesNoBox(const std::string& title, const std::string& text,
                                              const std::string& yesButtonText, const std::string& noButtonText,
                                              std::int64_t width, std::int64_t height) {
  KELVO_TRY(CheckBoxSize(width, height));
  std::vector<std::string> args{"--title",     BoxText(title), "--yes-button", yesButtonText,
                                "--no-button", noButtonText,   "--yesno",      BoxText(text)};
  AppendBoxSize(args, width, height);
  auto ran = run(args);
  if (ran) return true;
  if (ToolEnded(ran.error())) return false;
  return platform::Fail(ran.error());
}

}  // namespace kelvo::whiptail
