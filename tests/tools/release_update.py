#!/usr/bin/env python3
"""The release tool's update pass as an operator runs it before announcing a release: a
release packed and signed with the build's key, published on the loopback update server,
then `update` with the launcher's own client (real TLS, WinHTTP under Wine) into a real
game folder.

Usage: release_update.py TOOL [PREFIX...]   (windows build: scripts/wine-run jov-release.exe)
Needs JOV_SOURCE_DIR, JOV_BINARY_DIR and JOV_SIGNING_KEY_FILE (the private half of the key
built into the tool); exits 77 (skipped) without the key.
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

from release_folder import make_release_folder

tool = sys.argv[1:]
src = pathlib.Path(os.environ["JOV_SOURCE_DIR"])
binary = pathlib.Path(os.environ["JOV_BINARY_DIR"])
signing_key = os.environ.get("JOV_SIGNING_KEY_FILE", "")
if not signing_key:
    print("no signing key for the build's public key: skipped")
    sys.exit(77)

failures = []


def run(*args):
    p = subprocess.run(tool + list(args), capture_output=True, timeout=300)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace").strip()


def expect(name, got, want):
    if got != want:
        failures.append(f"{name}: got {got!r}, want {want!r}")


def tree(root):
    """Every file under root with its bytes, the launcher's own data folder left out."""
    out = {}
    for p in sorted(pathlib.Path(root).rglob("*")):
        rel = p.relative_to(root).as_posix()
        if p.is_file() and not rel.startswith("JOV_data/"):
            out[rel] = p.read_bytes()
    return out


def lines(out):
    return [l for l in out.replace("\r\n", "\n").split("\n") if l]


with tempfile.TemporaryDirectory() as tmp:
    os.chdir(tmp)  # relative paths only: they mean the same under Wine
    srv = pathlib.Path(tmp) / "srv"
    server = subprocess.Popen([sys.executable, str(src / "tests/servers/update_server.py"), "--dir", str(srv),
                               "--certs", str(binary / "test-certs"), "--max-life", "500"])
    try:
        for _ in range(300):
            if (srv / "port").exists():
                break
            time.sleep(0.1)
        port = int((srv / "port").read_text())
        subprocess.run([str(src / "scripts/wine-prefix"), "--trust", str(binary / "test-certs/ca.pem")],
                       check=True, capture_output=True, timeout=300)
        origin = f"https://localhost:{port}"
        manifest_url = origin + "/jovdata/version.json"

        def publish(version, key, name):
            """Packs folder rel/ as version, signed with key, and serves it."""
            out = pathlib.Path(name)
            code, _, err = run("pack", "--from", "rel", "--version", version, "--key", key,
                               "--url", f"{origin}/p/{name}.zip", "--out", name, "--notice", "ปิดปรับปรุงคืนนี้")
            expect(f"pack {name}", (code, err), (0, ""))
            routes = {"/jovdata/version.json": {"body_file": str(pathlib.Path(tmp) / out / "version.json")},
                      f"/p/{name}.zip": {"body_file": str(pathlib.Path(tmp) / out / f"{name}.zip")}}
            (srv / "script.json.tmp").write_text(json.dumps({"routes": routes}))
            os.replace(srv / "script.json.tmp", srv / "script.json")

        def requests(path):
            log = srv / "requests.log"
            entries = [json.loads(l) for l in log.read_text().splitlines() if l] if log.exists() else []
            return [e for e in entries if e["path"] == path]

        pathlib.Path("keys").mkdir()
        shutil.copy(signing_key, "keys/private.key")
        os.chmod("keys/private.key", 0o600)
        rel = make_release_folder("rel", "1.2.0")
        publish("1.2.0", "keys/private.key", "JOV_Runtime_1.2.0")
        game = pathlib.Path("game")
        game.mkdir()

        # A folder with nothing installed gets the release, step by step.
        code, out, err = run("update", "--root", "game", "--url", manifest_url)
        expect("first pass", (code, err), (0, ""))
        got = lines(out)
        steps = [l for l in got if l.startswith("status ")]
        expect("status lines", steps[:3] + steps[-3:], [
            "status 0.02 กำลังตรวจไฟล์โปรแกรมและ VEL2_DATA",
            "status 0.05 กำลังตรวจเวอร์ชัน",
            "status 0.20 กำลังดาวน์โหลดแพตช์ 1.2.0",
            "status 0.45 กำลังตรวจลายเซ็นและไฟล์",
            "status 0.65 กำลังสำรองและติดตั้ง",
            "status 1.00 อัปเดตสำเร็จ 1.2.0"])
        expect("a progress record", any(l.startswith("download JOV_Runtime_1.2.0.zip attempt 1: ") for l in got), True)
        expect("services", [l for l in got if l.startswith("service ")],
               ["service runtime: ok", "service runtime-download: ok"])
        expect("result", got[-4:], ["version 1.2.0", "message อัปเดตสำเร็จ 1.2.0", "notice ปิดปรับปรุงคืนนี้",
                                    "updated yes, offline no"])
        expect("installed files", tree(game), tree(rel))
        code, out, _ = run("ready", "--root", "game")
        expect("ready afterwards", (code, lines(out)), (0, ["ok"]))
        first = requests("/jovdata/version.json")[0]
        headers = {k.lower(): v for k, v in first["headers"]}
        expect("request headers", (headers.get("cache-control"), headers.get("user-agent")),
               ("no-cache", "JOVLauncher/1.0"))
        query = first["target"].split("?", 1)[1] if "?" in first["target"] else ""
        expect("fresh t member", query.startswith("t=") and query[2:].isdigit(), True)

        # Again: nothing to do, the package is not fetched twice.
        code, out, err = run("update", "--root", "game", "--url", manifest_url)
        expect("second pass", (code, err, lines(out)[-3]), (0, "", "message เป็นเวอร์ชันล่าสุดแล้ว"))
        expect("package fetched once", len(requests("/p/JOV_Runtime_1.2.0.zip")), 1)

        # One damaged file: the same release is installed again.
        (game / "VEL2_DATA" / "VELP" / "pack.dat").write_bytes(b"damaged")
        code, out, err = run("update", "--root", "game", "--url", manifest_url)
        expect("repair", (code, err, lines(out)[-3]), (0, "", "message อัปเดตสำเร็จ 1.2.0"))
        expect("repaired files", tree(game), tree(rel))

        # A newer release signed with another key is refused and changes nothing.
        code, _, _ = run("keygen", "--out", "other")
        expect("second key", code, 0)
        (rel / "VEL2Loader.exe").write_bytes(b"MZ loader 1.3.0")
        publish("1.3.0", "other/private.key", "JOV_Runtime_1.3.0")
        before = tree(game)
        code, out, err = run("update", "--root", "game", "--url", manifest_url)
        expect("foreign signature", (code, err), (1, "ลายเซ็นแพตช์ไม่ถูกต้อง"))
        expect("foreign signature reported", "service runtime-download: ลายเซ็นแพตช์ไม่ถูกต้อง" in lines(out), True)
        expect("nothing changed", tree(game), before)

        # The address rule of the launcher holds for the tool too.
        asked = len(requests("/jovdata/version.json"))
        code, out, err = run("update", "--root", "game", "--url", f"https://127.0.0.1:{port}/jovdata/version.json")
        expect("other host", (code, out, err), (1, "", "URL อัปเดตต้องเป็น HTTPS ของ localhost"))
        code, out, err = run("update", "--root", "game", "--url", f"http://localhost:{port}/jovdata/version.json")
        expect("plain HTTP", (code, err), (1, "URL อัปเดตต้องเป็น HTTPS ของ localhost"))
        expect("nothing asked", len(requests("/jovdata/version.json")), asked)

        # Nobody answering: offline, and the ready folder is enough.
        code, out, err = run("update", "--root", "game", "--url", "https://localhost:1/jovdata/version.json")
        expect("offline", (code, err, lines(out)[-2:]),
               (0, "", ["message ตรวจอัปเดตไม่ได้ · ตรวจไฟล์ในเครื่องผ่านแล้ว", "updated no, offline yes"]))
    except Exception:
        # What went wrong before a step could not go on says more than the step itself.
        print("\n".join(failures))
        raise
    finally:
        (srv / "stop").write_text("stop")
        try:
            server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
