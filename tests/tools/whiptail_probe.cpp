// Shows one real box through Whiptail and writes the outcome to a file, so a
// test can drive the box in tmux and read the answer without relying on the
// pane's exit status.
//   kelvo_whiptail_probe <result> yesno <title> <text> <yes> <no>
//   kelvo_whiptail_probe <result> msgbox <title> <text>
// Result: "true" / "false" / "ok", or "error: <text>".
#include <cstdio>
#include <string>

#include "whiptail/whiptail.h"

namespace {

int Report(const std::string& path, const std::string& outcome) {
  // Written beside and renamed, so a reader never sees half a result.
  const std::string tmp = path + ".part";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) return 1;
  std::fputs(outcome.c_str(), f);
  if (std::fclose(f) != 0) return 1;
  return std::rename(tmp.c_str(), path.c_str()) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  kelvo::whiptail::Whiptail box;
  const std::string mode = argc > 2 ? argv[2] : "";
  if (mode == "yesno" && argc == 7) {
    auto answer = box.ShowYesNoBox(argv[3], argv[4], argv[5], argv[6], 0, 0);
    return Report(argv[1], answer ? (*answer ? "true" : "false") : "error: " + answer.error().Text());
  }
  if (mode == "msgbox" && argc == 5) {
    auto shown = box.ShowMsgBox(argv[3], argv[4], 0, 0);
    return Report(argv[1], shown ? "ok" : "error: " + shown.error().Text());
  }
  std::fputs("usage: kelvo_whiptail_probe <result> yesno <title> <text> <yes> <no> | msgbox <title> <text>\n", stderr);
  return 2;
}
