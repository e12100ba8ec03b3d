// A terminal of the program's own for its children, as apt gives dpkg one:
// while one is in use, every child that RunChild starts runs in a session of
// its own, and one that would have had the program's standard streams gets
// instead the slave side of a new pseudo-terminal as its standard streams and
// controlling terminal. The program relays the master side to and from the
// user's terminal byte for byte (a changed configuration file's question
// still reaches the user), so that a hang-up of the user's side never
// reaches the child: no SIGHUP, and no write that fails with EIO under a
// maintainer script's `set -e`. Ctrl-C, with the user's terminal raw but
// ISIG kept, reaches only the program's own process group.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvo::platform {

class ChildTerminal {
 public:
  virtual ~ChildTerminal() = default;
  // The user's side of the relay.
  virtual int UserInput() const = 0;
  virtual int UserOutput() const = 0;
  // Readable when the relay must look again (a signal was taken: a hang-up,
  // a stop, a new window size); -1 for none. Woken() once it was read ready.
  virtual int WakeFd() const = 0;
  virtual void Woken() = 0;
  // The user's terminal is gone: what the children print is no longer shown
  // (it still reaches ChildPrinted), and nothing is read from it.
  virtual bool Lost() const = 0;
  virtual void MarkLost() = 0;
  // A relayed child starts; what it prints, as it comes.
  virtual void ChildStarts(const std::string& program, const std::vector<std::string>& args) = 0;
  virtual void ChildPrinted(std::string_view bytes) = 0;
};

// From now on RunChild starts its children on `terminal` (nullptr: as
// before, with the program's own standard streams). The caller keeps it alive
// until it is reset; one thread of control starts children.
void UseChildTerminal(ChildTerminal* terminal);
ChildTerminal* CurrentChildTerminal();

// The user's terminal mode as it was before the relay made it raw, put back
// now if the relay holds it raw: for an abnormal end that leaves by _Exit.
void RestoreUserTerminal();

}  // namespace kelvo::platform
