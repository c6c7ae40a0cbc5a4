#!/usr/bin/env python3
"""`jov-release verify-site` against the loopback update server on 127.0.0.1:443, where the
launcher's own portless "https://localhost" addresses lead: a good site made with the
tool's own publishing commands, a table of broken ones, and a staging copy on a port of its
own reached through --url. The tool runs under Wine through WinHTTP, with real TLS.

Usage: release_verify_site.py TOOL [PREFIX...]   (scripts/wine-run jov-release.exe)
Needs JOV_SOURCE_DIR, JOV_BINARY_DIR, JOV_LAUNCHER_EXE (the built launcher) and
JOV_LAUNCHER_VERSION (its version). Port 443 needs root: without it the test fails and
says why.
"""
import base64
import hashlib
import io
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import zipfile

from release_folder import make_release_folder

tool = sys.argv[1:]
src = pathlib.Path(os.environ["JOV_SOURCE_DIR"])
binary = pathlib.Path(os.environ["JOV_BINARY_DIR"])
launcher_exe = pathlib.Path(os.environ["JOV_LAUNCHER_EXE"])
launcher_version = os.environ["JOV_LAUNCHER_VERSION"]
failures = []
CHECKS = ["launcher.json", "launcher package", "launcher exe", "version.json", "runtime patch",
          "effect_p1.wav", "effect_p2.wav"]


def run(*args):
    p = subprocess.run(tool + list(args), capture_output=True, timeout=300)
    return p.returncode, p.stdout.decode("utf-8", "replace").replace("\r\n", "\n"), \
        p.stderr.decode("utf-8", "replace").strip()


def expect(name, got, want):
    if got != want:
        failures.append(f"{name}: got {got!r}, want {want!r}")


def verdicts(out):
    """The check lines as name -> verdict, the detail lines under each, and the summary."""
    checks, details, summary = {}, {}, None
    name = None
    for line in out.split("\n"):
        if not line:
            continue
        if line.startswith("  "):
            details.setdefault(name, []).append(line[2:])
        elif line.startswith("summary: "):
            summary = line
        else:
            name, _, verdict = line.partition(": ")
            checks[name] = verdict
    return checks, details, summary


class Server:
    """tests/servers/update_server.py in a folder of its own, answering from script.json."""

    def __init__(self, folder, port):
        self.dir = pathlib.Path(folder)
        self.proc = subprocess.Popen([sys.executable, str(src / "tests/servers/update_server.py"), "--dir",
                                      str(self.dir), "--certs", str(binary / "test-certs"), "--port", str(port),
                                      "--max-life", "500"])
        for _ in range(300):
            if (self.dir / "error").exists():
                raise SystemExit("FAIL " + (self.dir / "error").read_text().strip())
            if (self.dir / "port").exists():
                break
            time.sleep(0.1)
        self.port = int((self.dir / "port").read_text())

    def serve(self, routes):
        (self.dir / "script.json.tmp").write_text(json.dumps({"routes": routes}))
        os.replace(self.dir / "script.json.tmp", self.dir / "script.json")
        log = self.dir / "requests.log"
        if log.exists():
            log.unlink()

    def requests(self):
        log = self.dir / "requests.log"
        return [json.loads(l) for l in log.read_text().splitlines() if l] if log.exists() else []

    def stop(self):
        (self.dir / "stop").write_text("stop")
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def sign(private_key, data):
    """Ed25519 over data with a key file of the tool's form (the 32-byte seed in Base64),
    through openssl: what the tool itself refuses to sign."""
    seed = base64.b64decode(pathlib.Path(private_key).read_text().strip())
    der = bytes.fromhex("302e020100300506032b657004220420") + seed
    pathlib.Path("seed.pem").write_text("-----BEGIN PRIVATE KEY-----\n" + base64.b64encode(der).decode() +
                                        "\n-----END PRIVATE KEY-----\n")
    pathlib.Path("signed.bin").write_bytes(data)
    subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", "seed.pem", "-in", "signed.bin", "-out",
                    "signature.bin"], check=True, capture_output=True)
    os.unlink("seed.pem")
    return base64.b64encode(pathlib.Path("signature.bin").read_bytes()).decode()


def misversioned_launcher(private_key, exe, version):
    """A launcher release announced as version, well formed and signed, whose executable
    says another version inside: launcher.json and the ZIP."""
    body = exe.read_bytes()
    listing = {"schema": 1, "kind": "jov-launcher", "version": version,
               "files": [{"path": "JOVLauncher.exe", "size": len(body), "sha256": hashlib.sha256(body).hexdigest()}]}
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("patch.json", json.dumps(listing))
        z.writestr("JOVLauncher.exe", body)
    archive = buf.getvalue()
    announcement = {"kind": "jov-launcher", "latest": version,
                    "patch": {"url": f"https://localhost/jovdata/download/JOV_Launcher_v{version}.zip",
                              "sha256": hashlib.sha256(archive).hexdigest(), "signature": sign(private_key, archive),
                              "size": len(archive)}}
    return json.dumps(announcement).encode(), archive


def publish_runtime(key, out, origin):
    code, _, err = run("pack", "--from", "rel", "--version", "1.2.0", "--key", key, "--url",
                       f"{origin}/jovdata/patch/JOV_Runtime_1.2.0.zip", "--out", out, "--notice", "ปิดปรับปรุงคืนนี้")
    expect(f"pack into {out}", (code, err), (0, ""))


with tempfile.TemporaryDirectory() as tmp:
    os.chdir(tmp)  # relative paths only: they mean the same under Wine
    main = Server("srv", 443)
    staging = None
    try:
        subprocess.run([str(src / "scripts/wine-prefix"), "--trust", str(binary / "test-certs/ca.pem")],
                       check=True, capture_output=True, timeout=300)
        for who in ("keys", "other"):
            expect(f"keygen {who}", run("keygen", "--out", who)[0], 0)

        # What an operator uploads, made with the tool: the runtime patch, the launcher
        # release and the two sounds.
        rel = make_release_folder("rel", "1.2.0")
        publish_runtime("keys/private.key", "runtime", "https://localhost")
        publish_runtime("other/private.key", "foreign", "https://localhost")
        pathlib.Path("launcher.exe").write_bytes(launcher_exe.read_bytes())
        code, _, err = run("pack-launcher", "--exe", "launcher.exe", "--version", launcher_version, "--key",
                           "keys/private.key", "--out", "launcher")
        expect("pack-launcher", (code, err), (0, ""))
        pathlib.Path("sounds").mkdir()
        for i, name in enumerate(["effect_p1.wav", "effect_p2.wav"]):
            wav = b"RIFF" + (36 + 64).to_bytes(4, "little") + b"WAVEfmt " + bytes([i]) * 88
            (pathlib.Path("sounds") / name).write_bytes(wav)
        code, _, err = run("sound-publish", "--from", "sounds", "--out", "site")
        expect("sound-publish", (code, err), (0, ""))

        def file(p):
            return {"body_file": str(pathlib.Path(tmp) / p)}

        zip_name = f"JOV_Launcher_v{launcher_version}.zip"
        good = {
            "/jovdata/launcher.json": file("launcher/launcher.json"),
            f"/jovdata/download/{zip_name}": file(f"launcher/{zip_name}"),
            # A slow first answer and a redirect on the same host are within what the
            # launcher accepts.
            "/jovdata/version.json": dict(file("runtime/version.json"), delay=0.3),
            "/jovdata/patch/JOV_Runtime_1.2.0.zip": {"redirect": "https://localhost/jovdata/files/runtime.zip"},
            "/jovdata/files/runtime.zip": file("runtime/JOV_Runtime_1.2.0.zip"),
            "/jovdata/sound/effect_p1.wav": file("site/jovdata/sound/effect_p1.wav"),
            "/jovdata/sound/effect_p2.wav": file("site/jovdata/sound/effect_p2.wav"),
        }

        # The good site: every check passes, each answer is described under its check.
        main.serve(good)
        code, out, err = run("verify-site", "--key", "keys/public.key")
        checks, details, summary = verdicts(out)
        expect("good site", (code, err, checks, summary),
               (0, "", {c: "ok" for c in CHECKS}, "summary: 7 ok, 0 failed, 0 not checked"))
        manifest_lines = details.get("version.json", [])
        first = manifest_lines[0] if manifest_lines else ""
        expect("manifest answer", first.startswith("https://localhost/jovdata/version.json?t=") and ": 200, " in first,
               True)
        waited = int(first.split("first byte ")[1].split(" ms")[0]) if "first byte " in first else 0
        expect("the slow answer's first byte took its delay", waited >= 300, True)
        expect("notice shown", "notice ปิดปรับปรุงคืนนี้" in manifest_lines, True)
        patch_lines = details.get("runtime patch", [])
        hop = "https://localhost/jovdata/patch/JOV_Runtime_1.2.0.zip: 302 to https://localhost/jovdata/files/runtime.zip"
        expect("redirect followed", any(l.startswith(hop) for l in patch_lines), True)
        released = {p.relative_to(rel).as_posix(): p.stat().st_size for p in rel.rglob("*") if p.is_file()}
        expect("what it would install", ([l for l in patch_lines if l.startswith("installs ")],
                                         sorted(l for l in patch_lines if l.startswith("  "))),
               ([f"installs 1.2.0: {len(released)} files, {sum(released.values())} bytes"],
                sorted(f"  {path} {size} bytes" for path, size in released.items())))
        expect("launcher exe version", details.get("launcher exe"), [f"version {launcher_version}"])
        # The update client's two headers on its requests; the sound downloads set none of
        # their own.
        for r in main.requests():
            headers = {k.lower(): v for k, v in r["headers"]}
            sound = r["path"].startswith("/jovdata/sound/")
            expect(f"headers of {r['path']}", (headers.get("cache-control"), sound or headers.get("user-agent")),
                   (None, True) if sound else ("no-cache", "JOVLauncher/1.0"))
        expect("fresh t members", sorted(r["target"].split("?")[1][:2] for r in main.requests() if "?" in r["target"]),
               ["t=", "t="])

        # Broken sites: each differs from the good one in one way, and every check says
        # what a launcher would say.
        runtime_manifest = json.loads(pathlib.Path("runtime/version.json").read_text(encoding="utf-8"))
        oversize = json.dumps(dict(runtime_manifest, notice="x" * 70000))
        blocked = json.dumps(dict(runtime_manifest, blocked=True, blockReason="ปิดปรับปรุง\neffect_p1.wav: ok"))
        bad_json, bad_zip = misversioned_launcher("keys/private.key", launcher_exe, "1.0.999")
        pathlib.Path("bad.zip").write_bytes(bad_zip)
        sound_404 = "ดาวน์โหลด effect_p2.wav ไม่สำเร็จ กรุณาตรวจสอบอินเทอร์เน็ตแล้วลองใหม่: HTTP 404"
        web_page = "เซิร์ฟเวอร์ส่งหน้าเว็บแทนข้อมูลอัปเดต กรุณาลองใหม่ภายหลัง หรือติดต่อทีมงานหากยังพบปัญหา"
        rows = [
            ("package signed with another key",
             {"/jovdata/version.json": file("foreign/version.json"),
              "/jovdata/files/runtime.zip": file("foreign/JOV_Runtime_1.2.0.zip")},
             {"runtime patch": "ลายเซ็นแพตช์ไม่ถูกต้อง"}),
            ("manifest over 65,536 bytes", {"/jovdata/version.json": {"body": oversize}},
             {"version.json": "ไฟล์อัปเดตใหญ่เกินกำหนด", "runtime patch": "not checked"}),
            ("HTML error page sent with 200",
             {"/jovdata/launcher.json": {"body": "<html><body>502 Bad Gateway</body></html>"}},
             {"launcher.json": web_page, "launcher package": "not checked", "launcher exe": "not checked"}),
            ("redirect to another host",
             {"/jovdata/version.json": {"redirect": "https://127.0.0.1/jovdata/version.json"}},
             {"version.json": 'Get "https://127.0.0.1/jovdata/version.json": ไม่อนุญาต redirect ของแพตช์',
              "runtime patch": "not checked"}),
            ("missing sound", {"/jovdata/sound/effect_p2.wav": {"status": 404, "body": "not found"}},
             {"effect_p2.wav": sound_404}),
            ("launcher exe with the wrong version",
             {"/jovdata/launcher.json": {"body_hex": bad_json.hex()},
              "/jovdata/download/JOV_Launcher_v1.0.999.zip": file("bad.zip")},
             {"launcher exe": f"เวอร์ชัน EXE ภายในแพตช์ไม่ตรง: {launcher_version} (<nil>)"}),
            # A server's text stays on its own line: the break is shown, not taken.
            ("blocked with a two-line reason", {"/jovdata/version.json": {"body": blocked}},
             {"version.json": "ปิดปรับปรุง\\neffect_p1.wav: ok", "runtime patch": "not checked"}),
        ]
        for name, routes, changed in rows:
            main.serve(dict(good, **routes))
            code, out, err = run("verify-site", "--key", "keys/public.key")
            checks, _, summary = verdicts(out)
            want = {c: changed.get(c, "ok") for c in CHECKS}
            failed = sum(1 for v in changed.values() if v != "not checked")
            skipped = len(changed) - failed
            expect(name, (code, err, checks, summary),
                   (1, "", want, f"summary: {7 - len(changed)} ok, {failed} failed, {skipped} not checked"))

        # A staging copy on a port of its own: its documents name that port, and nothing is
        # asked of the live site.
        staging = Server("staging", 0)
        origin = f"https://localhost:{staging.port}"
        publish_runtime("keys/private.key", "stage", origin)
        announcement = json.loads(pathlib.Path("launcher/launcher.json").read_text(encoding="utf-8"))
        announcement["patch"]["url"] = f"{origin}/jovdata/download/{zip_name}"
        pathlib.Path("stage/launcher.json").write_text(json.dumps(announcement), encoding="utf-8")
        staging.serve(dict(good, **{"/jovdata/launcher.json": file("stage/launcher.json"),
                                    "/jovdata/version.json": file("stage/version.json"),
                                    "/jovdata/patch/JOV_Runtime_1.2.0.zip": file("stage/JOV_Runtime_1.2.0.zip")}))
        main.serve(good)
        code, out, err = run("verify-site", "--key", "keys/public.key", "--url", origin + "/")
        checks, _, summary = verdicts(out)
        expect("staging copy", (code, err, checks, summary),
               (0, "", {c: "ok" for c in CHECKS}, "summary: 7 ok, 0 failed, 0 not checked"))
        expect("live site untouched", main.requests(), [])
        # The live documents name the live addresses, which launchers reading the staging
        # copy would refuse.
        staging.serve(good)
        code, out, _ = run("verify-site", "--key", "keys/public.key", "--url", origin)
        checks, _, _ = verdicts(out)
        expect("live documents on staging", (code, checks["launcher.json"], checks["version.json"]),
               (1, "ประกาศ Launcher ไม่ถูกต้อง", "ไม่มีแพ็กเกจ JOV ที่ใช้ได้"))
    except Exception:
        # What went wrong before a step could not go on says more than the step itself.
        print("\n".join(failures))
        raise
    finally:
        main.stop()
        if staging:
            staging.stop()

for f in failures:
    print("FAIL", f)
print(f"{'ok' if not failures else 'FAILED'}: {len(failures)} failure(s)")
sys.exit(1 if failures else 0)
