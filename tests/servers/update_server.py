#!/usr/bin/env python3
"""Loopback HTTPS update server for the network tests (standard library only).

    update_server.py --dir DIR [--certs CERTS] [--port N] [--max-life SECONDS]

With --port 443 it serves the launcher's own addresses, whose hosts carry no port: the
update host and the presence host are both "localhost" in tests and the demo, so this one
process answers both. (Port 443 needs root.)

DIR is the server's working folder:
  CERTS/ca.pem, CERTS/server.pem, CERTS/server.key  made with openssl on first use (a
                        throw-away CA and a certificate for "localhost" and 127.0.0.1 signed
                        by it); CERTS is --certs, by default DIR/certs
  DIR/port              written once the socket listens (the test waits for it)
  DIR/error             written instead when the socket cannot listen: the reason
  DIR/script.json       the answers, re-read on every request, so a test rewrites it between
                        steps
  DIR/requests.log      one JSON line per request: {"path", "headers", "route", "n"}
  DIR/stop              when it appears the server ends (also after --max-life seconds)
  DIR/stopped           written once the socket is closed again
  DIR/presence.log      the presence reports, see presence_server.py (POST /jov_online.php)

script.json: {"routes": {"/path": ANSWER or [ANSWER, ...]}}. The path is matched without its
query. A list gives successive answers to successive requests of that path; the last answer
repeats. Unknown paths get 404. One ANSWER:
  status (200), reason, headers [[name, value], ...]
  body (text) | body_hex | body_file (path) | body_size + body_byte (generated, any size)
  bom: true              put EF BB BF in front of the body
  length: "auto" (default, the real length) | "none" (no framing: the connection closes at
                         the end) | N (declare N whatever is sent)
  chunked: true          chunked framing (chunk size chunk, default 8192)
  interim: N             N "100 Continue" answers before the real one
  delay: S               send nothing at all for S seconds first
  stall: S               after the headers, send nothing for S seconds (then the body)
  cut: N                 send only N body bytes, then close the connection
  drip: [N, S]           send the body N bytes at a time, S seconds apart
  redirect: URL          shorthand for status 302 with that Location; "{port}" in URL and in
                         header values is replaced by the server's port
  ranges: true           honour a request's "Range: bytes=N-" (or N-M): 206 with Content-Range,
                         or 416 when N is past the end; with If-Range only when it equals the
                         answer's own ETag (a strong one) or Last-Modified header, else the
                         whole body with 200
  cut_at: N              stop at byte N of the whole body (a resumed answer sends only what
                         lies before N), then close the connection

DIR/sent.log holds one JSON line per answer of a scripted path, written once it is sent:
{"path", "n", "status", "range", "if_range", "bytes"}; bytes counts the body bytes written.
"""
import argparse
import binascii
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import presence_server

STATE = {"dir": "", "port": 0, "counts": {}, "lock": threading.Lock()}


def make_certs(final):
    """Makes the CA and the server certificate in final unless they are there. Several
    servers may start at once: each makes its set in a folder of its own and renames it into
    place; the first rename wins and the others use its set."""
    if os.path.exists(os.path.join(final, "server.pem")):
        return
    d = "%s.tmp%d" % (final, os.getpid())
    os.makedirs(d, exist_ok=True)
    ca_key, ca = os.path.join(d, "ca.key"), os.path.join(d, "ca.pem")
    key, crt = os.path.join(d, "server.key"), os.path.join(d, "server.pem")
    csr, ext = os.path.join(d, "server.csr"), os.path.join(d, "server.ext")

    def run(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", ca_key, "-out", ca, "-days", "30", "-subj", "/CN=JOV test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
        "-out", crt, "-days", "30", "-extfile", ext)
    try:
        os.rename(d, final)
    except OSError:
        shutil.rmtree(d, ignore_errors=True)


def load_script():
    p = os.path.join(STATE["dir"], "script.json")
    try:
        with open(p, "rb") as f:
            return json.loads(f.read().decode("utf-8"))
    except FileNotFoundError:
        return {"routes": {}}


def body_of(a):
    if "body_hex" in a:
        data = binascii.unhexlify(a["body_hex"])
    elif "body_file" in a:
        with open(a["body_file"], "rb") as f:
            data = f.read()
    elif "body_size" in a:
        return None  # generated while sending
    else:
        data = a.get("body", "").encode("utf-8")
    if a.get("bom"):
        data = b"\xef\xbb\xbf" + data
    return data


def generated(a):
    """Yields the generated body of body_size bytes in pieces."""
    left = int(a["body_size"])
    piece = (a.get("body_byte", "A").encode("latin-1") * 65536)
    while left > 0:
        n = min(left, len(piece))
        yield piece[:n]
        left -= n


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path == presence_server.PATH:
            answer = presence_server.handle(self, STATE, load_script())
            try:
                self.answer(answer)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                pass
            self.close_connection = True
            return
        routes = load_script().get("routes", {})
        with STATE["lock"]:
            n = STATE["counts"].get(path, 0)
            STATE["counts"][path] = n + 1
            with open(os.path.join(STATE["dir"], "requests.log"), "a") as f:
                f.write(json.dumps({"path": path, "target": self.path, "n": n,
                                    "method": self.command,
                                    "headers": [[k, v] for k, v in self.headers.items()]}) + "\n")
        answer = routes.get(path)
        if answer is None:
            answer = {"status": 404, "body": "not found"}
        if isinstance(answer, list):
            answer = answer[min(n, len(answer) - 1)]
        self.sent = {"status": None, "bytes": 0}
        try:
            self.answer(answer)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass
        self.close_connection = True
        with STATE["lock"]:
            with open(os.path.join(STATE["dir"], "sent.log"), "a") as f:
                f.write(json.dumps({"path": path, "n": n, "status": self.sent["status"],
                                    "range": self.headers.get("Range"),
                                    "if_range": self.headers.get("If-Range"),
                                    "bytes": self.sent["bytes"]}) + "\n")

    do_POST = do_GET

    def answer(self, a):
        port = str(STATE["port"])
        status = int(a.get("status", 200))
        headers = [[k, str(v).replace("{port}", port)] for k, v in a.get("headers", [])]
        if "redirect" in a:
            status = int(a.get("status", 302))
            headers.append(["Location", a["redirect"].replace("{port}", port)])
        reason = a.get("reason", {200: "OK", 404: "Not Found", 302: "Found",
                                  301: "Moved Permanently", 503: "Service Unavailable"}
                       .get(status, "Status"))
        out = self.wfile
        if a.get("delay"):
            time.sleep(float(a["delay"]))
        for _ in range(int(a.get("interim", 0))):
            out.write(b"HTTP/1.1 100 Continue\r\n\r\n")
        data = body_of(a)
        total = len(data) if data is not None else int(a["body_size"])
        if a.get("bom") and data is None:
            total += 3
        # The part of the body this answer carries: [start, stop) of the whole.
        start, stop = 0, total
        if a.get("ranges") and status == 200:
            asked = self.range_asked(headers, total)
            if asked == "unsatisfiable":
                status, reason, start, stop = 416, "Range Not Satisfiable", 0, 0
                headers.append(["Content-Range", "bytes */%d" % total])
            elif asked is not None:
                start, stop = asked
                status, reason = 206, "Partial Content"
                headers.append(["Content-Range", "bytes %d-%d/%d" % (start, stop - 1, total)])
        body_len = stop - start
        if a.get("cut_at") is not None:
            stop = max(start, min(stop, int(a["cut_at"])))
        if hasattr(self, "sent"):
            self.sent["status"] = status
        total = body_len
        head = "HTTP/1.1 %d %s\r\n" % (status, reason)
        length = a.get("length", "auto")
        chunked = bool(a.get("chunked"))
        if chunked:
            head += "Transfer-Encoding: chunked\r\n"
        elif length == "auto":
            head += "Content-Length: %d\r\n" % total
        elif length != "none":
            head += "Content-Length: %d\r\n" % int(length)
        head += "Connection: close\r\n"
        for k, v in headers:
            head += "%s: %s\r\n" % (k, v)
        head += "\r\n"
        out.write(head.encode("utf-8"))
        out.flush()
        if a.get("stall"):
            time.sleep(float(a["stall"]))
        cut = a.get("cut")
        sent = 0
        drip = a.get("drip")
        chunk_size = int(a.get("chunk", 8192))

        def pieces():
            if data is not None:
                step = int(drip[0]) if drip else 65536
                for i in range(0, len(data), step):
                    yield data[i:i + step]
            else:
                if a.get("bom"):
                    yield b"\xef\xbb\xbf"
                for p in generated(a):
                    if drip:
                        for i in range(0, len(p), int(drip[0])):
                            yield p[i:i + int(drip[0])]
                    else:
                        yield p

        pos = 0  # where the next piece lies in the whole body

        def window(p):
            nonlocal pos
            at = pos
            pos += len(p)
            return p[max(0, start - at):max(0, stop - at)]

        for p in pieces():
            if start > 0 or stop < pos + len(p):
                if pos >= stop:
                    out.flush()
                    return
                p = window(p)
                if not p:
                    continue
            else:
                pos += len(p)
            if cut is not None and sent + len(p) > int(cut):
                p = p[:int(cut) - sent]
            if chunked:
                for i in range(0, len(p), chunk_size):
                    c = p[i:i + chunk_size]
                    out.write(b"%x\r\n" % len(c) + c + b"\r\n")
            else:
                out.write(p)
            sent += len(p)
            if hasattr(self, "sent"):
                self.sent["bytes"] = sent
            if drip:
                out.flush()
                time.sleep(float(drip[1]))
            if cut is not None and sent >= int(cut):
                out.flush()
                return
        if stop - start < body_len:  # cut_at: the rest never comes
            out.flush()
            return
        if chunked:
            out.write(b"0\r\n\r\n")
        out.flush()

    def range_asked(self, headers, total):
        """(start, stop) of a "Range: bytes=N-" or "bytes=N-M" that If-Range lets through,
        "unsatisfiable" past the end, None for the whole body."""
        r = self.headers.get("Range")
        if not r or not r.startswith("bytes=") or "," in r:
            return None
        first, _, last = r[len("bytes="):].partition("-")
        if not first.isdigit() or (last and not last.isdigit()):
            return None
        if_range = self.headers.get("If-Range")
        if if_range is not None:
            own = [v for k, v in headers if k.lower() in ("etag", "last-modified")]
            if if_range.startswith("W/") or if_range not in own:
                return None
        start = int(first)
        if start >= total:
            return "unsatisfiable"
        stop = min(total, int(last) + 1) if last else total
        return (start, stop) if stop > start else None


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, addr, ctx):
        self.ctx = ctx
        super().__init__(addr, Handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        return sock, addr

    def finish_request(self, request, client_address):
        # The handshake runs on the request's own thread so a silent client cannot block the
        # accept loop.
        try:
            request.settimeout(30)
            tls = self.ctx.wrap_socket(request, server_side=True)
            tls.settimeout(None)
        except (ssl.SSLError, OSError):
            return
        Handler(tls, client_address, self)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--certs", help="certificate folder shared by several servers (default DIR)")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--max-life", type=float, default=600)
    args = ap.parse_args()
    d = os.path.abspath(args.dir)
    os.makedirs(d, exist_ok=True)
    STATE["dir"] = d
    certs = os.path.abspath(args.certs) if args.certs else os.path.join(d, "certs")
    make_certs(certs)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(certs, "server.pem"), os.path.join(certs, "server.key"))
    try:
        srv = Server(("127.0.0.1", args.port), ctx)
    except OSError as e:
        # The test fails with this reason rather than waiting for a port that never comes.
        tmp = os.path.join(d, "error.tmp")
        with open(tmp, "w") as f:
            f.write("cannot listen on 127.0.0.1:%d: %s\n" % (args.port, e))
        os.replace(tmp, os.path.join(d, "error"))
        sys.exit(1)
    STATE["port"] = srv.server_address[1]
    tmp = os.path.join(d, "port.tmp")
    with open(tmp, "w") as f:
        f.write("%d\n" % STATE["port"])
    os.replace(tmp, os.path.join(d, "port"))
    t = threading.Thread(target=srv.serve_forever, daemon=True)
    t.start()
    end = time.monotonic() + args.max_life
    stop = os.path.join(d, "stop")
    while time.monotonic() < end and not os.path.exists(stop):
        time.sleep(0.1)
    srv.shutdown()
    srv.server_close()
    with open(os.path.join(d, "stopped"), "w") as f:
        f.write("stopped\n")


if __name__ == "__main__":
    main()
