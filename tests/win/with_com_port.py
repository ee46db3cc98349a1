#!/usr/bin/env python3
"""Runs a command with a pseudo-terminal mapped as COM<n> in the Wine prefix ($WINEPREFIX/dosdevices/com<n>),
as Wine maps serial ports; ORVA_TEST_COM tells the command the number. The terminal is the controlling
terminal of a session of its own, so no Wine process takes it as theirs (and its hang-up at the end reaches
no one else). With --echo the far end sends back every byte it gets, so data can flow both ways."""
import fcntl
import os
import select
import sys
import termios
import tty


def wait_echoing(pid, master):
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return status
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                data = os.read(master, 4096)
            except OSError:  # no one has the terminal open just now
                continue
            os.write(master, data)


def run(number, command, echo):
    os.setsid()
    prefix = os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    tty.setraw(slave)  # a device line: no echo of its own, no line editing
    link = os.path.join(prefix, "dosdevices", "com" + number)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(slave), link)
    try:
        pid = os.fork()
        if pid == 0:
            os.environ["ORVA_TEST_COM"] = number
            os.execvp(command[0], command)
        status = wait_echoing(pid, master) if echo else os.waitpid(pid, 0)[1]
    finally:
        os.unlink(link)
    return os.waitstatus_to_exitcode(status)


def main():
    args = sys.argv[1:]
    echo = args[:1] == ["--echo"]
    if echo:
        args = args[1:]
    if len(args) < 2:
        sys.exit("usage: with_com_port.py [--echo] N command [args...]")
    pid = os.fork()
    if pid == 0:
        os._exit(run(args[0], args[1:], echo))
    _, status = os.waitpid(pid, 0)
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()
