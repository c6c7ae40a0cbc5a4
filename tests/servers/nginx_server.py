#!/usr/bin/env python3
"""A real web server on a free loopback port for one test: nginx (standard library only).

    nginx_server.py --dir DIR --certs CERTS [--slow-after BYTES] [--max-life SECONDS]

Serves DIR/www over HTTPS for "localhost" with the update server's certificate (made in
CERTS as update_server.py makes it, when missing). Everything nginx writes stays in DIR:
its configuration, pid file, logs and temporary folders. A request without a Range header
is slowed to one byte a second once BYTES of its body are out (default 2 MiB), so that the
client's stall rule cuts it; a request with a Range header goes at full speed, answered by
nginx's own ETag, If-Range and Range handling.

  DIR/port        written once nginx answers on its port
  DIR/error       written instead when it cannot be started: the reason
  DIR/access.log  one line per request: status, body bytes sent, "Range", "If-Range", path
  DIR/stop        when it appears nginx is stopped (also after --max-life seconds)
  DIR/stopped     written once nginx has ended
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

import update_server

CONF = """
worker_processes 1;
daemon off;
pid {dir}/nginx.pid;
error_log {dir}/error.log info;
{user}
events {{ worker_connections 64; }}
http {{
    log_format resume '$status $body_bytes_sent "$http_range" "$http_if_range" $uri';
    access_log {dir}/access.log resume;
    client_body_temp_path {dir}/tmp/body;
    proxy_temp_path {dir}/tmp/proxy;
    fastcgi_temp_path {dir}/tmp/fastcgi;
    uwsgi_temp_path {dir}/tmp/uwsgi;
    scgi_temp_path {dir}/tmp/scgi;
    types {{ application/json json; application/zip zip; }}
    default_type application/octet-stream;
    sendfile off;
    map $http_range $first_rate {{ "" 1; default 0; }}
    server {{
        listen 127.0.0.1:{port} ssl;
        server_name localhost;
        ssl_certificate {certs}/server.pem;
        ssl_certificate_key {certs}/server.key;
        root {dir}/www;
        limit_rate_after {slow_after};
        limit_rate $first_rate;
    }}
}}
"""


def write_atomic(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def answers(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
        return True
    except OSError:
        return False


def start(d, certs, slow_after):
    """Starts nginx on a free port; returns (process, port) or raises with the reason."""
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    for tmp in ("body", "proxy", "fastcgi", "uwsgi", "scgi"):
        os.makedirs(os.path.join(d, "tmp", tmp), exist_ok=True)
    os.makedirs(os.path.join(d, "www"), exist_ok=True)
    last = "nginx did not answer"
    # Another program may take the free port between our look and nginx's bind: try again.
    for _ in range(5):
        port = free_port()
        conf = os.path.join(d, "nginx.conf")
        # As root the worker would otherwise run as nobody, who may not read a build tree
        # under a private home folder.
        user = "user root;" if os.geteuid() == 0 else ""
        write_atomic(conf, CONF.format(dir=d, certs=certs, port=port, slow_after=slow_after, user=user))
        log = open(os.path.join(d, "nginx.out"), "ab")
        proc = subprocess.Popen([nginx, "-p", d + "/", "-c", conf, "-e", os.path.join(d, "error.log")],
                                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and proc.poll() is None:
            if answers(port):
                return proc, port
            time.sleep(0.05)
        stop(proc)
        try:
            with open(os.path.join(d, "nginx.out"), "rb") as f:
                last = f.read().decode("utf-8", "replace").strip().splitlines()[-1]
        except (OSError, IndexError):
            pass
    raise RuntimeError("cannot start nginx: %s" % last)


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)  # fast shutdown: open connections are closed
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--certs", required=True)
    ap.add_argument("--slow-after", type=int, default=2 << 20)
    ap.add_argument("--max-life", type=float, default=600)
    args = ap.parse_args()
    d = os.path.abspath(args.dir)
    certs = os.path.abspath(args.certs)
    os.makedirs(d, exist_ok=True)
    update_server.make_certs(certs)
    try:
        proc, port = start(d, certs, args.slow_after)
    except (RuntimeError, OSError) as e:
        # The test fails with this reason rather than waiting for a port that never comes.
        write_atomic(os.path.join(d, "error"), "%s\n" % e)
        sys.exit(1)
    write_atomic(os.path.join(d, "port"), "%d\n" % port)
    end = time.monotonic() + args.max_life
    while time.monotonic() < end and not os.path.exists(os.path.join(d, "stop")) and proc.poll() is None:
        time.sleep(0.1)
    stop(proc)
    write_atomic(os.path.join(d, "stopped"), "stopped\n")


if __name__ == "__main__":
    main()
