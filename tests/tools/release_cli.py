#!/usr/bin/env python3
"""The release tool as an operator runs it: keygen, pack, check, exit codes and texts.

Usage: release_cli.py TOOL [PREFIX...]   (PREFIX e.g. scripts/wine-run for the windows build)
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

tool = sys.argv[1:]
failures = []


last_err = ""


def run(*args):
    global last_err
    p = subprocess.run(tool + list(args), capture_output=True, timeout=300)
    out, err = p.stdout.decode("utf-8", "replace").strip(), p.stderr.decode("utf-8", "replace").strip()
    last_err = err
    return p.returncode, out, err


def expect(name, got, want):
    if got != want:
        # What the last run said on standard error tells a wrong exit code's cause.
        failures.append(f"{name}: got {got!r}, want {want!r}; the last run's standard error: {last_err!r}")


with tempfile.TemporaryDirectory() as tmp:
    os.chdir(tmp)  # relative paths only: they mean the same under Wine
    rel = pathlib.Path("rel")
    (rel / "VEL2_DATA" / "VELP").mkdir(parents=True)
    (rel / "VEL2Loader.exe").write_bytes(b"MZ loader")
    (rel / "VELClient2.dll").write_bytes(b"MZ client")
    (rel / "velrconvert.exe").write_bytes(b"MZ converter")
    (rel / "VEL2_DATA" / "vel2config.ini").write_bytes(b"[VEL2]\r\nEffect=Default\r\n")
    (rel / "VEL2_DATA" / "VELP" / "pack.dat").write_bytes(bytes(range(256)) * 40)

    code, out, err = run("keygen", "--out", "keys")
    expect("keygen exit", code, 0)
    public = pathlib.Path("keys/public.key").read_bytes()
    expect("public key form", (len(public), public[-1:]), (45, b"\n"))
    expect("keygen prints the public key only", out, public.decode().strip())
    code, _, _ = run("keygen", "--out", "keys")
    expect("keygen never overwrites", code, 1)

    url = "https://localhost/jovdata/patch/JOV_Runtime_1.0.0.zip"
    notice = "ปิดปรับปรุงเวลา 02:00"
    code, out, err = run("pack", "--from", "rel", "--version", "1.0.0", "--key", "keys/private.key",
                         "--url", url, "--out", "out", "--notice", notice)
    expect("pack exit", (code, err), (0, ""))
    archive = pathlib.Path("out/JOV_Runtime_1.0.0.zip")
    manifest = pathlib.Path("out/version.json").read_text(encoding="utf-8")
    expect("Thai notice from the command line", notice in manifest, True)

    expect("check with key", run("check", "--version", "1.0.0", "--key", "keys/public.key", str(archive)),
           (0, "ok", ""))
    expect("check without key", run("check", "--version", "1.0.0", str(archive)), (0, "ok", ""))
    expect("check other version", run("check", "--version", "1.0.1", str(archive)),
           (1, "", "เวอร์ชันแพตช์ไม่ตรงกับประกาศ"))

    good = archive.read_bytes()
    for pos in sorted({0, 1, 30, len(good) // 2, len(good) - 23, len(good) - 1}):
        bad = bytearray(good)
        bad[pos] ^= 0x01
        pathlib.Path("out/bad.zip").write_bytes(bytes(bad))
        expect(f"byte {pos} changed",
               run("check", "--version", "1.0.0", "--key", "keys/public.key", "--manifest", "out/version.json",
                   "out/bad.zip"),
               (1, "", "ขนาดหรือ SHA-256 ของแพตช์ไม่ตรง"))

    other = pathlib.Path("other")
    other.mkdir()
    code, _, _ = run("keygen", "--out", "other")
    expect("verified against another key",
           run("check", "--version", "1.0.0", "--key", "other/public.key", "--manifest", "out/version.json",
               str(archive)),
           (1, "", "ลายเซ็นแพตช์ไม่ถูกต้อง"))

    code, _, err = run("pack", "--from", "rel", "--version", "1.0.0", "--key", "keys/private.key",
                       "--url", "http://localhost/p.zip", "--out", "out2")
    expect("plain HTTP refused", (code, err), (1, "URL อัปเดตต้องเป็น HTTPS ของ localhost"))
    expect("nothing written on refusal", pathlib.Path("out2").exists(), False)

    # options: what the launcher reads from a game folder.
    game = pathlib.Path("game")
    (game / "VEL2_DATA" / "VELP").mkdir(parents=True)
    (game / "ShaderFX").mkdir()
    (game / "VEL2_DATA" / "vel2config.ini").write_bytes(
        b"[vel2]\r\nUseVelpAutoload=1\r\nVelpAutoloadFile=ORIGINAL-CEF.velp\r\nBulletinBlockMode=2\r\n"
        b"DisableShader=0\r\n")
    (game / "Config.ini").write_bytes(b"[CONFIG]\r\nWINMODE= 1\r\n")
    code, out, err = run("options", "--root", "game")
    lines = out.splitlines()
    expect("options exit", (code, err), (0, ""))
    expect("options settings", lines[:4], ["effects=off", "bulletin=2", "lighting=new", "window_mode=on"])
    # Other programs may run a game meanwhile: only the form of the last line is fixed here.
    expect("options game line", lines[4:] in (["game=none"], ["game=running"]), True)
    (game / "VEL2_DATA" / "vel2config.ini").write_bytes(b"[VEL2]\r\nUseVelpAutoload=0\r\n")
    (game / "Config.ini").unlink()
    code, out, _ = run("options", "--root", "game")
    expect("options of defaults", out.splitlines()[:4], ["effects=unknown", "bulletin=0", "lighting=old",
                                                          "window_mode=off"])
    if len(tool) == 1 and os.path.exists("/bin/sleep"):
        # Natively the game is any process of that name: a copy of sleep does.
        shutil.copy("/bin/sleep", "Vevidada.exe")
        fake = subprocess.Popen([os.path.abspath("Vevidada.exe"), "60"])
        try:
            expect("options sees a running game", run("options", "--root", "game")[1].splitlines()[4:],
                   ["game=running"])
        finally:
            fake.kill()
            fake.wait()
    expect("options of a missing folder", run("options", "--root", "nowhere")[0], 1)
    expect("options without root", run("options")[0], 2)

    # verify-site where nothing answers (natively: no HTTPS transport at all): every check
    # fails or is not reached, each with its reason, and the exit code says so.
    code, out, err = run("verify-site", "--key", "keys/public.key", "--url", "https://localhost:1")
    got = dict(l.partition(": ")[::2] for l in out.splitlines() if not l.startswith("  "))
    expect("unreachable site", (code, err, got.pop("summary", None)), (1, "", "0 ok, 4 failed, 3 not checked"))
    # Each line starts with the launcher's text and goes on with the transport's reason.
    sound = "ดาวน์โหลด %s ไม่สำเร็จ กรุณาตรวจสอบอินเทอร์เน็ตแล้วลองใหม่: Get \"https://localhost:1/jovdata/sound/%s\": "
    starts = {"launcher.json": 'Get "https://localhost:1/jovdata/launcher.json?t=', "launcher package": "not checked",
              "launcher exe": "not checked", "version.json": 'Get "https://localhost:1/jovdata/version.json?t=',
              "runtime patch": "not checked", "effect_p1.wav": sound % ("effect_p1.wav", "effect_p1.wav"),
              "effect_p2.wav": sound % ("effect_p2.wav", "effect_p2.wav")}
    expect("unreachable site's lines", {k: v[:len(starts.get(k, ""))] for k, v in got.items()}, starts)
    expect("verify-site over plain HTTP", run("verify-site", "--key", "keys/public.key", "--url", "http://localhost"),
           (1, "", "URL อัปเดตต้องเป็น HTTPS ของ localhost"))
    expect("verify-site with a path", run("verify-site", "--key", "keys/public.key", "--url",
                                          "https://localhost/staging")[0], 2)
    expect("verify-site with a file that is no key", run("verify-site", "--key", "out/version.json"),
           (1, "", "ไฟล์กุญแจไม่ถูกต้อง: out/version.json"))
    expect("verify-site without a key", run("verify-site")[0], 2)

    expect("no command", run()[0], 2)
    expect("unknown command", run("publish")[0], 2)
    expect("missing option", run("check", str(archive))[0], 2)
    expect("unknown option", run("check", "--version", "1.0.0", "--force", "x", str(archive))[0], 2)

for f in failures:
    print("FAIL", f)
print(f"{'ok' if not failures else 'FAILED'}: {len(failures)} failure(s)")
sys.exit(1 if failures else 0)
