#!/usr/bin/env python3
"""A fake of tarq-web's /api/trace in the remote device's tests.

Serves a trace file as a live stream, chunked as HTTP/1.1 does: the head
(every line up to and including the TARQInit(1) call after the monitor line)
at once, then each callback line when it is due (its offset from the moment
the client connected, divided by --speed), then keeps the connection open.
Prints "port N" on standard output once it listens. Faults on request:

  --garbage          answers an HTML page instead of a trace
  --version N        writes N in the first line
  --status N         answers HTTP status N
  --cut-after N      after N callbacks, sends half of the next line and
                     closes the connection (each connection alike)
  --other-from K     from the K-th connection on, the version text differs
  --other-serial-from K
                     from the K-th connection on, the first sensor's serial
                     differs (as many identities, one saying something else)
  --from N           streams the callbacks from the N-th on (counted from 0),
                     due from the moment the client connected: a client that
                     joins the session later, mid-round when N is
"""
import argparse
import socketserver
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, HTTPServer


def split_trace(path):
    with open(path, encoding="ascii") as f:
        lines = [line.rstrip("\r\n") for line in f]
    head, callbacks = [], []
    seen_monitor = ended = False
    for line in lines:
        if ended:
            if line.startswith("callback,"):
                callbacks.append(line)
            continue
        head.append(line)
        seen_monitor = seen_monitor or line.startswith("monitor,")
        if seen_monitor and line.startswith("call,") and ",TARQInit," in line and line.endswith(",1"):
            ended = True
    return head, callbacks


def other_version(head):
    out = []
    for line in head:
        if line.startswith("call,") and ",TARQShowVer,0," in line:
            fields = line.split(",")
            fields[4:] = ["9", "4F544845522D4D4F44"]  # OTHER-MOD
            line = ",".join(fields)
        out.append(line)
    return out


def other_serial(head):
    out, changed = [], False
    for line in head:
        if not changed and line.startswith("call,") and ",TARQSensorInfo,0," in line:
            fields = line.split(",")
            record = bytearray.fromhex(fields[5])
            last = max(i for i, b in enumerate(record) if b)  # the serial's last character
            record[last] += 1
            fields[5] = record.hex().upper()
            line = ",".join(fields)
            changed = True
        out.append(line)
    return out


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_chunk(self, text):
        data = text.encode("ascii")
        self.wfile.write(b"%X\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def do_GET(self):
        opts = self.server.opts
        with self.server.lock:
            self.server.connections += 1
            number = self.server.connections
        if self.path != "/api/trace" or opts.status != 200:
            code = 404 if self.path != "/api/trace" else opts.status
            body = b"no such page\n"
            self.send_response(code)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/plain; charset=us-ascii")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        if opts.garbage:
            self.send_chunk("<!DOCTYPE html>\n<html><body>It works!</body></html>\n")
            self.hold()
            return
        head = self.server.head
        if opts.other_from and number >= opts.other_from:
            head = other_version(head)
        if opts.other_serial_from and number >= opts.other_serial_from:
            head = other_serial(head)
        if opts.version is not None:
            head = ["tarq-trace,%d" % opts.version] + head[1:]
        # Line ends as a Windows server writes them, to read both.
        self.send_chunk("".join(line + "\r\n" for line in head))
        connected = time.monotonic()
        joined_us = int(self.server.callbacks[opts.start].split(",")[1]) if opts.start else 0
        for index, line in enumerate(self.server.callbacks):
            if index < opts.start:
                continue
            offset_us = int(line.split(",")[1])
            due = connected + (offset_us - joined_us) / 1e6 / opts.speed
            pause = due - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            if opts.cut_after is not None and index == opts.cut_after:
                self.send_chunk(line[: len(line) // 2])
                self.close_connection = True
                return  # the connection closes mid-line, mid-message
            self.send_chunk(line + "\n")
        self.hold()

    def hold(self):
        # Keeps the stream open until the client goes.
        try:
            while self.rfile.read(1):
                pass
        except OSError:
            pass


class Server(socketserver.ThreadingMixIn, HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that goes mid-stream is no error here


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("trace")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--speed", type=float, default=1.0)
    parser.add_argument("--garbage", action="store_true")
    parser.add_argument("--version", type=int)
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--cut-after", type=int)
    parser.add_argument("--other-from", type=int)
    parser.add_argument("--other-serial-from", type=int)
    parser.add_argument("--from", dest="start", type=int, default=0)
    opts = parser.parse_args()
    server = Server(("127.0.0.1", opts.port), Handler)
    server.opts = opts
    server.head, server.callbacks = split_trace(opts.trace)
    server.lock = threading.Lock()
    server.connections = 0
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
