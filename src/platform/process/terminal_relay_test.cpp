// Children started while a ChildTerminal is in use: a terminal of their own
// in a session of their own, relayed byte for byte both ways, and a user's
// side that hangs up costs them nothing.
#include "platform/process/terminal_relay.h"

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/child_process.h"
#include "support/pseudo_terminal.h"

namespace kelvo::platform {
namespace {

// The user's side is a pseudo-terminal of the test's: its slave is what the
// program would have as standard input and output.
class RelayTestTerminal final : public ChildTerminal {
 public:
  explicit RelayTestTerminal(testing::PseudoTerminal& user) : user_(user) {}
  int UserInput() const override { return user_.Slave(); }
  int UserOutput() const override { return user_.Slave(); }
  int WakeFd() const override { return -1; }
  void Woken() override {}
  bool Lost() const override { return lost_; }
  void MarkLost() override { lost_ = true; }
  void ChildStarts(const std::string& program, const std::vector<std::string>&) override { Started.push_back(program); }
  void ChildPrinted(std::string_view bytes) override { Printed += bytes; }

  std::vector<std::string> Started;
  std::string Printed;

 private:
  testing::PseudoTerminal& user_;
  bool lost_ = false;
};

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(user_.Ok()) << user_.Error();
    UseChildTerminal(&terminal_);
  }
  void TearDown() override { UseChildTerminal(nullptr); }

  testing::PseudoTerminal user_;
  RelayTestTerminal terminal_{user_};
};

// The child sees a terminal on all three streams, leads its own session (so
// the user's Ctrl-C never reaches it), reads what the user typed, and what it
// prints reaches the user and the transcript unchanged.
TEST_F(RelayTest, TheChildHasATerminalOfItsOwnRelayedBothWays) {
  ASSERT_TRUE(user_.Write("typed line\n"));
  termios before{};
  ASSERT_EQ(::tcgetattr(user_.Slave(), &before), 0);

  auto st = RunChild("/bin/sh", {"-c",
                                 "test -t 0 && test -t 1 && test -t 2 && echo on-a-terminal; "
                                 "set -- $(cat /proc/$$/stat); [ \"$6\" = $$ ] && echo own-session; "
                                 "read line; echo \"got: $line\"; printf 'raw\\001bytes' >&2"});

  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(terminal_.Started, std::vector<std::string>{"/bin/sh"});
  EXPECT_NE(terminal_.Printed.find("on-a-terminal"), std::string::npos) << terminal_.Printed;
  EXPECT_NE(terminal_.Printed.find("own-session"), std::string::npos) << terminal_.Printed;
  EXPECT_NE(terminal_.Printed.find("got: typed line"), std::string::npos) << terminal_.Printed;
  EXPECT_NE(terminal_.Printed.find("raw\001bytes"), std::string::npos);
  std::string shown;
  while (user_.Read(shown, 50) && shown.find("raw\001bytes") == std::string::npos) {
  }
  EXPECT_NE(shown.find("got: typed line"), std::string::npos) << shown;
  // Raw while relaying, as it was once the child has ended.
  termios after{};
  ASSERT_EQ(::tcgetattr(user_.Slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

// The user's side gone (an ssh client that died): the child's writes still
// succeed and reach the transcript, and a child waiting for a line gets end
// of file rather than waiting for good, as does the next child, started
// once the loss is known. (A time limit turns a hang into a failure.)
TEST_F(RelayTest, AUserSideThatHungUpCostsTheChildNothing) {
  user_.CloseMaster();
  ChildOptions limited;
  limited.TimeLimit = std::chrono::seconds(20);
  const std::vector<std::string> script = {
      "-c",
      "set -e; echo before; if read line; then echo \"read: $line\"; else echo no-input; fi; "
      "echo after"};

  for (const char* child : {"the child of the hang-up", "the next child"}) {
    SCOPED_TRACE(child);
    terminal_.Printed.clear();
    auto st = RunChild("/bin/sh", script, limited);

    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_TRUE(terminal_.Lost());
    for (const char* line : {"before", "no-input", "after"}) {
      EXPECT_NE(terminal_.Printed.find(line), std::string::npos) << terminal_.Printed;
    }
  }
}

// A box draws on the user's terminal itself; a child whose streams are
// quiet or captured is not relayed either.
TEST_F(RelayTest, ABoxAndACapturedChildAreNotRelayed) {
  ChildOptions own;
  own.OwnTerminal = true;
  ASSERT_TRUE(RunChild("/bin/true", {}, own));
  std::string captured;
  ChildOptions capture;
  capture.StatusFd = 1;
  capture.StatusText = &captured;
  ASSERT_TRUE(RunChild("/bin/echo", {"captured"}, capture));
  EXPECT_EQ(captured, "captured\n");
  EXPECT_TRUE(terminal_.Started.empty());
}

}  // namespace
}  // namespace kelvo::platform
