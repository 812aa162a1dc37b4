#!/usr/bin/python3
"""A loopback HTTPS-intercepting proxy for the download cases.

It answers CONNECT host:443, speaks TLS to the client with the certificate it was given (one
certificate naming every host the cases use), and serves scripted answers read from a JSON file
at each request, keyed by "host/path":
  {"status": 200, "body_file": PATH | "body": TEXT, "cut": N, "stall": SECONDS,
   "location": URL, "no_length": true, "chunk_delay": SECONDS}
"cut" sends only the first N bytes of a body announced whole, then closes (after "stall"
seconds, if given); "chunk_delay" paces the body in 64 KiB pieces. A request without a rule gets 404. Every request is logged as
"GET host path" to the log file.
"""
import json
import os
import socket
import socketserver
import ssl
import sys
import time

port, cert, key, script_path, log_path = sys.argv[1:6]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)


def log(line):
    with open(log_path, "a") as f:
        f.write(line + "\n")


def read_head(stream):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = stream.recv(1)
        if not chunk:
            return None
        data += chunk
    return data.decode("latin-1")


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        # As web servers do: a short answer after its header must not wait for the client's
        # delayed acknowledgement of the header (40 ms) before it is sent.
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        head = read_head(self.request)
        if head is None or not head.startswith("CONNECT "):
            return
        host = head.split()[1].rsplit(":", 1)[0]
        self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        try:
            tls = context.wrap_socket(self.request, server_side=True)
        except (ssl.SSLError, OSError):
            log("TLS-FAILED " + host)
            return
        while True:
            head = read_head(tls)
            if head is None:
                return
            path = head.split()[1]
            log("GET " + host + " " + path)
            if not self.answer(tls, host, path):
                return

    def answer(self, tls, host, path):
        with open(script_path) as f:
            rule = json.load(f).get(host + path, {"status": 404, "body": "not here"})
        if "body_file" in rule:
            with open(rule["body_file"], "rb") as f:
                body = f.read()
        else:
            body = rule.get("body", "").encode()
        status = rule.get("status", 200)
        lines = ["HTTP/1.1 %d Scripted" % status]
        if "location" in rule:
            lines.append("Location: " + rule["location"])
        if not rule.get("no_length"):
            lines.append("Content-Length: %d" % len(body))
        else:
            lines.append("Connection: close")
        tls.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        if "cut" in rule:
            tls.sendall(body[: rule["cut"]])
            time.sleep(rule.get("stall", 0))
            tls.close()
            return False
        delay = rule.get("chunk_delay", 0)
        if delay:
            for at in range(0, len(body), 65536):
                tls.sendall(body[at : at + 65536])
                time.sleep(delay)
        else:
            tls.sendall(body)
        if rule.get("no_length"):
            tls.close()
            return False
        return True


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


with Server(("127.0.0.1", int(port)), Handler) as server:
    server.serve_forever()
