#!/usr/bin/env python3
"""A stand-in for QEMU's QMP socket, for a guest that a full host disk paused.

Usage: qmp_stand_in.py SOCKET STATUS IO_STATUS LOG
Listens on SOCKET; greets each connection, takes qmp_capabilities, and answers query-status
with STATUS, query-block with one disk of io-status IO_STATUS, and cont by running from then
on. Each command is appended to LOG. Writes SOCKET.ready once it listens.
"""
import json
import os
import socket
import sys

path, status, io_status, log = sys.argv[1:5]
server = socket.socket(socket.AF_UNIX)
server.bind(path)
server.listen(4)
open(path + ".ready", "w").close()
while True:
    conn = server.accept()[0]
    stream = conn.makefile("rw")
    stream.write(json.dumps({"QMP": {"version": {}, "capabilities": []}}) + "\n")
    stream.flush()
    for line in stream:
        command = json.loads(line).get("execute")
        with open(log, "a") as f:
            f.write(command + "\n")
        if command == "query-status":
            answer = {"status": status, "running": status == "running", "singlestep": False}
        elif command == "query-block":
            answer = [{"device": "", "qdev": "virtio0", "io-status": io_status}]
        elif command == "cont":
            status, io_status = "running", "ok"
            answer = {}
        else:
            answer = {}
        stream.write(json.dumps({"return": answer}) + "\n")
        stream.flush()
    conn.close()
