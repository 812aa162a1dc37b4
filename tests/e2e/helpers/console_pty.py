#!/usr/bin/env python3
"""Attaches `korvel-se console NAME` to a pseudo-terminal as an admin's terminal would: waits
for the attach line, checks the terminal went raw, types TEXT, waits until the guest's output
holds EXPECT, checks that a second console is refused naming the first, detaches with Ctrl-]
and checks the exit status and that the terminal is as it was. Prints what the console showed.

Usage: console_pty.py BINARY NAME TEXT EXPECT [SECONDS]
"""
import os
import pty
import select
import subprocess
import sys
import termios
import time


def main():
    binary, name, text, expected = sys.argv[1:5]
    deadline = time.monotonic() + float(sys.argv[5] if len(sys.argv) > 5 else 60)
    pid, master = pty.fork()
    if pid == 0:
        os.execv(binary, [binary, "console", name])
    seen = b""

    def expect(what):
        nonlocal seen
        while what not in seen:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([master], [], [], left)[0]:
                break
            try:
                seen += os.read(master, 4096)
            except OSError:
                break
        if what not in seen:
            sys.exit("console_pty: never saw %r in %r" % (what, seen[-2000:]))

    before = termios.tcgetattr(master)
    expect(b"Ctrl-] detaches.")
    # Raw once attached: no echo, no line editing, no signals from the keyboard.
    raw = termios.ICANON | termios.ECHO | termios.ISIG
    while termios.tcgetattr(master)[3] & raw and time.monotonic() < deadline:
        time.sleep(0.02)
    if termios.tcgetattr(master)[3] & raw:
        sys.exit("console_pty: the terminal did not go raw")
    os.write(master, text.encode().decode("unicode_escape").encode("latin-1"))
    expect(expected.encode().decode("unicode_escape").encode("latin-1"))
    second = subprocess.run([binary, "console", name], stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=30)
    refusal = "the console of VM %s is attached already (another korvel-se console, process %d)" % (name, pid)
    if second.returncode != 2 or refusal not in second.stderr:
        sys.exit("console_pty: a second console was not refused: %r" % (second,))
    os.write(master, b"\x1d")
    expect(b"Detached from the console of VM %s." % name.encode())
    _, status = os.waitpid(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("console_pty: console exited with %d" % os.waitstatus_to_exitcode(status))
    if termios.tcgetattr(master) != before:
        sys.exit("console_pty: the terminal was not restored")
    sys.stdout.write(seen.decode("utf-8", "replace"))


if __name__ == "__main__":
    main()
