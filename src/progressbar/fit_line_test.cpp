#include "progressbar/fit_line.h"

#include <string>

#include <gtest/gtest.h>

#include "progressbar/colour_tags.h"
#include "progressbar/display_width.h"

namespace kelvo::progressbar {
namespace {

std::string Repeat(const std::string& mark, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += mark;
  return out;
}

// What the terminal shows: colour sequences and "\r" taken out.
std::string Plain(const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b') {
      i = line.find('m', i);
      continue;
    }
    if (line[i] != '\r') out += line[i];
  }
  return out;
}

// The line a user reported on an 80-column serial console: 94 cells.
LineParts Reported(std::string description = "Скачивание kelvo-welcome") {
  return {.Head = "\r",
          .Description = std::move(description),
          .Body = "  76% [" + Repeat("[green]=[reset]", 18) + "[green]>[reset]" + std::string(6, ' ') + "] ",
          .Count = "(301461/393452",
          .Rate = ", 272475 it/s",
          .Time = " [1s:0s]"};
}
const std::string kBar = "  76% [" + Repeat("=", 18) + ">" + std::string(6, ' ') + "] ";

TEST(FitLineTest, WideEnoughOrNoTerminalLeavesTheBytesAsTheyAre) {
  const LineParts parts = Reported();
  const std::string joined =
      ConvertColourTags("\rСкачивание kelvo-welcome" + parts.Body + "(301461/393452, 272475 it/s) [1s:0s]");
  ASSERT_EQ(DisplayWidth(joined), 94u);
  for (std::size_t width : {0, 94, 95, 200}) {
    SCOPED_TRACE(width);
    EXPECT_EQ(FitLine(parts, width), joined);
  }
}

TEST(FitLineTest, NarrowerTerminalsShortenTheDescriptionThenDropTheTimeThenTheRate) {
  struct Case {
    LineParts Parts;
    std::size_t Width;
    std::string Shown;
  } cases[] = {
      {Reported(), 93, "Скачивание kelvo-welco…" + kBar + "(301461/393452, 272475 it/s) [1s:0s]"},
      {Reported(), 90, "Скачивание kelvo-we…" + kBar + "(301461/393452, 272475 it/s) [1s:0s]"},
      // Less than 20 cells left for the description: the time field goes,
      // and the whole description comes back.
      {Reported(), 89, "Скачивание kelvo-welcome" + kBar + "(301461/393452, 272475 it/s)"},
      {Reported(), 86, "Скачивание kelvo-welcome" + kBar + "(301461/393452, 272475 it/s)"},
      {Reported(), 82, "Скачивание kelvo-we…" + kBar + "(301461/393452, 272475 it/s)"},
      // The serial console: the rate goes too.
      {Reported(), 80, "Скачивание kelvo-welcome" + kBar + "(301461/393452)"},
      {Reported(), 69, "Скачивание kelvo-we…" + kBar + "(301461/393452)"},
      {Reported(), 68, "Скачивание kelvo-w…" + kBar + "(301461/393452)"},
      // Narrower still: what room is left for the description, then nothing.
      {Reported(), 60, "Скачивание…" + kBar + "(301461/393452)"},
      {Reported(), 50, "…" + kBar + "(301461/393452)"},
      {Reported(), 49, kBar + "(301461/393452)"},
      // Not even the bar fits: the line is cut at the width.
      {Reported(), 20, "  76% [============="},
      {Reported(), 1, " "},
      // Wide characters are never split and count two cells.
      {Reported("下载文件下载文件下载文件下载文件"), 91,
       "下载文件下载文件下载…" + kBar + "(301461/393452, 272475 it/s) [1s:0s]"},
      {Reported("下载文件下载文件下载文件下载文件"), 90,
       "下载文件下载文件下…" + kBar + "(301461/393452, 272475 it/s) [1s:0s]"},
      // Spinner mode: the time field takes its trailing space with it.
      {{.Head = "\r| ",
        .Description = "Скачивание preinst-скрипта для kelvo-welcome",
        .Body = " ",
        .Count = "(1234/-",
        .Rate = ", 5 it/s",
        .Time = " [3s] "},
       40,
       "| Скачивание preinst-с… (1234/-, 5 it/s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Width);
    const std::string line = FitLine(c.Parts, c.Width);
    EXPECT_LE(DisplayWidth(line), c.Width);
    EXPECT_TRUE(line.starts_with("\r"));
    // A cut never leaves the colour on for what follows.
    if (line.find('\x1b') != std::string::npos) {
      EXPECT_TRUE(line.ends_with("\x1b[0m"));
    }
    EXPECT_EQ(Plain(line), c.Shown);
  }
}

}  // namespace
}  // namespace kelvo::progressbar
