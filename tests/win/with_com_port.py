#!/usr/bin/env python3
"""Runs a command with a pseudo-terminal mapped as COM<n> in the Wine prefix ($WINEPREFIX/dosdevices/com<n>),
as Wine maps serial ports; ORVA_TEST_COM tells the command the number. The terminal is the controlling
terminal of a session of its own, so no Wine process takes it as theirs (and its hang-up at the end reaches
no one else)."""
import fcntl
import os
import sys
import termios


def run(number, command):
    os.setsid()
    prefix = os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    link = os.path.join(prefix, "dosdevices", "com" + number)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(slave), link)
    try:
        pid = os.fork()
        if pid == 0:
            os.environ["ORVA_TEST_COM"] = number
            os.execvp(command[0], command)
        _, status = os.waitpid(pid, 0)
    finally:
        os.unlink(link)
    return os.waitstatus_to_exitcode(status)


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: with_com_port.py N command [args...]")
    pid = os.fork()
    if pid == 0:
        os._exit(run(sys.argv[1], sys.argv[2:]))
    _, status = os.waitpid(pid, 0)
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()
