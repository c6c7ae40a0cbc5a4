"""Presence endpoint of the loopback test server (standard library only).

update_server.py mounts it at /jov_online.php: the launcher POSTs its reports there. Any
other method on that path is handled here too, so a redirect that turns the POST into a GET
is seen and logged.

Every request is logged to DIR/presence.log, one JSON line each:
  {"time": Unix seconds, "method", "target", "headers": [[name, value], ...], "body": text}

The answers come from script.json, re-read on every request:
  {"presence": {"ping": ANSWER or [ANSWER, ...], "leave": ANSWER or [ANSWER, ...]}}
The action is the "action" member of the request's JSON body. A list gives successive answers
to successive requests of that action, the last one repeating; the count starts again
whenever the "presence" part of the script changes. An action the script does not name (or a
request without one) is answered {"ok": true}.

One ANSWER takes every option of update_server.py (status, delay, redirect, headers, body,
body_size, length, cut, ...). When it gives no body of its own, the body is the JSON object
{"ok": ok, "notice": ...} with
  ok (default true)
  notice_file: a file whose text is the notice, read again for every request (so it can be
               edited while the server runs); when the file is missing the answer carries
               no notice
  notice:      the notice text (null gives "notice": null)
and no "notice" member when neither is given.
"""
import json
import os
import time

PATH = "/jov_online.php"
_BODY_KEYS = ("body", "body_hex", "body_file", "body_size")
_MAX_BODY = 1 << 20


def _read_body(handler):
    try:
        n = int(handler.headers.get("Content-Length") or 0)
    except ValueError:
        n = 0
    return handler.rfile.read(min(max(n, 0), _MAX_BODY)) if n > 0 else b""


def _action(body):
    try:
        doc = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return ""
    a = doc.get("action") if isinstance(doc, dict) else None
    return a if isinstance(a, str) else ""


def _with_body(a):
    if any(k in a for k in _BODY_KEYS):
        return a
    doc = {"ok": a.get("ok", True)}
    if "notice_file" in a:
        try:
            with open(a["notice_file"], "rb") as f:
                doc["notice"] = f.read().decode("utf-8")
        except FileNotFoundError:
            pass
    elif "notice" in a:
        doc["notice"] = a["notice"]
    out = dict(a)
    out["body"] = json.dumps(doc, ensure_ascii=False)
    return out


def handle(handler, state, script):
    """Logs the request and picks its answer; the caller sends it."""
    body = _read_body(handler)
    action = _action(body)
    section = script.get("presence", {})
    with state["lock"]:
        key = json.dumps(section, sort_keys=True)
        if state.get("presence_script") != key:
            state["presence_script"] = key
            state["presence_counts"] = {}
        counts = state["presence_counts"]
        n = counts.get(action, 0)
        counts[action] = n + 1
        with open(os.path.join(state["dir"], "presence.log"), "a", encoding="utf-8") as f:
            f.write(json.dumps({"time": time.time(), "method": handler.command, "target": handler.path,
                                "headers": [[k, v] for k, v in handler.headers.items()],
                                "body": body.decode("utf-8", "replace")}, ensure_ascii=False) + "\n")
    answer = section.get(action) if action else None
    if answer is None:
        answer = {}
    if isinstance(answer, list):
        answer = answer[min(n, len(answer) - 1)] if answer else {}
    return _with_body(answer)
