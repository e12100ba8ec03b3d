// A version whose postinst asks for a reboot the Debian way
// (/run/reboot-required, the sandbox's own /run): after the closing box a
// yes/no box offers it; "Перезагрузить" runs `systemctl reboot` (`reboot`
// where systemd does not run the board) once the log is closed.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_fixtures.h"
#include "e2e_sandbox.h"
#include "e2e_texts.h"
#include "support/stand_in.h"

namespace kelvo::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The whole argument list whiptail must get for the reboot question. The postinst below lists
// linux-image-arm64, dbus and linux-image-arm64 again, so the text expects each package once, in
// the order first written.
std::vector<std::string> RebootBox() {
  return {"--title",
          kTitle,
          "--yes-button",
          "Перезагрузить",
          "--no-button",
          "Позже",
          "--yesno",
          "Чтобы завершить обновление, плату нужно перезагрузить.\nПерезагрузки ждут пакеты: linux-image-arm64 dbus",
          "0",
          "0"};
}

// Each case runs on a fresh board, and its checks stop at the point its flow ends: two boxes when
// no reboot is asked for, three when one is put off or succeeds, four when the command fails.
TEST(Reboot, TheRebootTheBoardAsksForIsOfferedAfterTheClosingBox) {
  struct Case {
    std::string Name;
    bool AsksForReboot = true;
    bool Systemd = true;
    int Answer = 0;      // the reboot box's: 0 "Перезагрузить", 1 "Позже"
    int ToolStatus = 0;  // the reboot command's
    // Expected exit status of the whole run: putting the reboot off still counts as success, a
    // failing reboot command gives 2.
    int Status = 0;
  } cases[] = {
      {.Name = "reboot"},
      {.Name = "later", .Answer = 1},
      {.Name = "no systemd: reboot itself", .Systemd = false},
      {.Name = "the reboot fails", .ToolStatus = 1, .Status = 2},
      {.Name = "not asked for", .AsksForReboot = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BoardSandbox board;
    board.SetInstalledVersion(kInstalled);
    board.WriteTable(Section(kV110, "1.1.0"));
    board.ServeScript(kV110, "preinst");
    board.ServeFile(kV110, "postinst",
                    c.AsksForReboot ? "#!/bin/sh\ntouch /run/reboot-required\n"
                                      "printf 'linux-image-arm64\\ndbus\\nlinux-image-arm64\\n' >> "
                                      "/run/reboot-required.pkgs\n"
                                    : "#!/bin/sh\nexit 0\n");
    // This directory exists only where systemd is the running init, so creating it selects
    // `systemctl reboot`.
    if (c.Systemd) std::filesystem::create_directories(board.Path("run/systemd/system"));
    // Both tools are replaced in every case, so a call to the wrong one is recorded and fails the
    // checks below.
    for (const char* tool : {"systemctl", "reboot"}) {
      kelvo::testing::WriteRecordingTool(board.Path("bin"), tool, "exit " + std::to_string(c.ToolStatus));
    }
    // One exit status per box, in order; the third answers the reboot question and the fourth is
    // used only by the error box.
    board.ScriptWhiptail({0, 0, c.Answer, 0});

    RunResult run = board.Run();

    EXPECT_EQ(run.Status, c.Status) << run.Err;
    // Holds in every case: a postponed or failed reboot does not undo the installed version.
    EXPECT_EQ(board.InstalledVersion(), kV110);
    std::vector<Call> boxes = board.Boxes();
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], NewestBox(kV110));
    const auto systemctl = board.Calls("systemctl"), reboot = board.Calls("reboot");
    if (!c.AsksForReboot) {
      EXPECT_EQ(boxes.size(), 2u);
      EXPECT_THAT(systemctl, IsEmpty());
      continue;
    }
    ASSERT_GE(boxes.size(), 3u);
    EXPECT_EQ(boxes[2], RebootBox());
    if (c.Answer == 1) {
      EXPECT_EQ(boxes.size(), 3u);
      EXPECT_THAT(systemctl, IsEmpty());
      EXPECT_THAT(reboot, IsEmpty());
      continue;
    }
    if (c.Systemd) {
      EXPECT_THAT(systemctl, ElementsAre(Call{"reboot"}));
      EXPECT_THAT(reboot, IsEmpty());
    } else {
      EXPECT_THAT(systemctl, IsEmpty());
      // One call without arguments, which is not the same as no call at all.
      EXPECT_THAT(reboot, ElementsAre(Call{}));
    }
    if (c.ToolStatus != 0) {
      ASSERT_EQ(boxes.size(), 4u);
      // With systemd and ToolStatus 1 this gives "systemctl reboot: exit status 1", expected both
      // in the box and after "panic: " on standard error.
      const std::string error = std::string(c.Systemd ? "systemctl reboot" : "reboot") + ": exit status 1";
      EXPECT_EQ(boxes[3], MsgBox(kTitle, "Не удалось перезагрузить плату.\n Подробнее: " + error));
      EXPECT_THAT(run.Err, HasSubstr("panic: " + error + "\n"));
    } else {
      EXPECT_EQ(boxes.size(), 3u);
    }
  }
}

}  // namespace
}  // namespace kelvo::e2e
