// Pseudo-terminal that stands in for a serial port: the device side is the master, the program under
// test opens the slave path (or the symlink to it) as its COM port.
#pragma once

#include <string>

namespace devsim {

class Pty {
 public:
  Pty() = default;
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty() { Close(); }

  // Opens a master (non-blocking) and keeps one slave descriptor open in raw mode, so that nothing the
  // device writes is echoed back by the line discipline and reads never fail while the PC side is
  // closed. With a link path, a symlink to the slave is created there (an existing symlink is replaced;
  // any other kind of file is left alone and reported).
  bool Open(const std::string& linkPath, std::string& error);
  void Close();
  // Called often (never blocks): when the PC's last descriptor of the terminal has closed, however its program
  // ended, the terminal's exclusive mode is cleared, as the kernel clears a real tty's at its last close (this
  // program's own slave descriptor keeps the terminal from ever closing).
  void CheckClosed();

  int master() const { return master_; }
  const std::string& slavePath() const { return slavePath_; }
  const std::string& linkPath() const { return linkPath_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  int watch_ = -1;  // inotify: opens and closes of the slave by others
  int opens_ = 0;
  std::string slavePath_;
  std::string linkPath_;
};

}  // namespace devsim
