#!/usr/bin/env python3
"""Runs one QMP command on QEMU's control socket and prints its reply's "return" as JSON.

Usage: qmp.py SOCKET COMMAND
"""
import json
import socket
import sys


def main():
    sock = socket.socket(socket.AF_UNIX)
    sock.settimeout(30)
    sock.connect(sys.argv[1])
    stream = sock.makefile("rw")

    def reply():
        while True:
            message = json.loads(stream.readline())
            if "event" not in message:
                return message

    if "QMP" not in reply():
        sys.exit("qmp: no greeting")
    for command in ("qmp_capabilities", sys.argv[2]):
        stream.write(json.dumps({"execute": command}) + "\n")
        stream.flush()
        answer = reply()
        if "return" not in answer:
            sys.exit("qmp: %s: %s" % (command, answer))
    print(json.dumps(answer["return"]))


if __name__ == "__main__":
    main()
