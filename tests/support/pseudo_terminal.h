// A pseudo-terminal for starting the program as a user's terminal would:
// the slave side becomes its standard input and output, the starter reads
// the master side. Standard error stays whatever the starter chose (a file
// in the tests, so the progress bytes compare as they are).
//
// No new session is made: the program stays in its starter's process group,
// so a kill of that group still reaches it and whatever it started (dpkg and
// its maintainer scripts). The slave is then nobody's controlling terminal,
// which neither the program nor whiptail needs.
//
// Shared by the end-to-end runner, scripts/chaos and the benchmarks (through
// kelvo-pty-run and program_bench); it uses nothing but the C library.
#pragma once

#include <string>

namespace kelvo::testing {

class PseudoTerminal {
 public:
  // Opens a pair, both sides close-on-exec from the start (runs started
  // together from several threads must not inherit each other's), of 80x24
  // cells, with output post-processing off: the master reads byte for byte
  // what the program wrote (no CR added before LF). Ok() tells whether it
  // worked; Error() says why not.
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool Ok() const { return master_ >= 0 && slave_ >= 0; }
  const std::string& Error() const { return error_; }

  int Master() const { return master_; }
  int Slave() const { return slave_; }

  // In a forked child: the slave as standard input and output (no longer
  // close-on-exec there). False when dup2 failed.
  bool AttachAsStandardStreams() const;
  // In the starter, once the child holds the slave: the master then reports
  // the end when the last holder of the slave closes it.
  void CloseSlave();

  // What a user types.
  bool Write(const std::string& bytes);
  // A hang-up of the user's side, as when an ssh client dies: the program's
  // reads then see end of file and its writes EIO. Read() only waits after it.
  void CloseMaster();

  // Appends to `out` what the master has within `timeoutMs` (0: only what is
  // there already; -1: until something comes). False once no process holds
  // the slave any more and everything has been read.
  bool Read(std::string& out, int timeoutMs);

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string error_;
};

}  // namespace kelvo::testing
