#!/usr/bin/env python3
"""Types at a VNC console as anyone on the network could: connects without a password, then for
each of Ctrl+Alt+2 to Ctrl+Alt+9 (QEMU's keys for its virtual consoles) presses the keys and
types a line. Returns once the server has handled every key: a screen update asked for after
them has come back.

Usage: vnc_keys.py HOST PORT LINE
"""
import socket
import struct
import sys

CTRL, ALT, RETURN = 0xFFE3, 0xFFE9, 0xFF0D


def main():
    host, port, line = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    sock = socket.create_connection((host, port), timeout=30)

    def take(n):
        data = b""
        while len(data) < n:
            chunk = sock.recv(n - len(data))
            if not chunk:
                sys.exit("vnc_keys: the server closed the connection")
            data += chunk
        return data

    if not take(12).startswith(b"RFB 003."):
        sys.exit("vnc_keys: no RFB greeting")
    sock.sendall(b"RFB 003.008\n")
    types = take(take(1)[0])
    if 1 not in types:
        sys.exit("vnc_keys: the server asks for a password (security types %r)" % list(types))
    sock.sendall(b"\x01")
    if struct.unpack(">I", take(4))[0] != 0:
        sys.exit("vnc_keys: the server refused the connection")
    sock.sendall(b"\x01")  # shared
    width, height = struct.unpack(">HH", take(4))
    bits = take(16)[0]
    take(struct.unpack(">I", take(4))[0])
    sock.sendall(struct.pack(">BxHi", 2, 1, 0))  # raw pixels only

    def key(sym, down):
        sock.sendall(struct.pack(">BBxxI", 4, 1 if down else 0, sym))

    for digit in "23456789":
        for sym in (CTRL, ALT, ord(digit)):
            key(sym, True)
        for sym in (ord(digit), ALT, CTRL):
            key(sym, False)
        for sym in [ord(c) for c in line] + [RETURN]:
            key(sym, True)
            key(sym, False)

    # The server handles a client's messages in order: once the update asked for now has
    # arrived, every key before it was taken.
    sock.sendall(struct.pack(">BBHHHH", 3, 0, 0, 0, width, height))
    while True:
        kind = take(1)[0]
        if kind == 0:
            break
        if kind == 2:  # bell
            continue
        if kind == 1:  # colour map
            take(3)
            take(struct.unpack(">H", take(2))[0] * 6)
            continue
        sys.exit("vnc_keys: unexpected message %d" % kind)
    take(1)
    for _ in range(struct.unpack(">H", take(2))[0]):
        _, _, w, h, encoding = struct.unpack(">HHHHi", take(12))
        if encoding != 0:
            sys.exit("vnc_keys: unexpected encoding %d" % encoding)
        take(w * h * bits // 8)
    print("typed at %d consoles" % 8)


if __name__ == "__main__":
    main()
