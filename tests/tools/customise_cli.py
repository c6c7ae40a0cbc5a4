#!/usr/bin/env python3
"""The support tool's Perfect Sound and login picture commands as an operator runs them, on
a game folder whose name has Thai letters and a space.

Usage: customise_cli.py TOOL [PREFIX...]   (PREFIX e.g. scripts/wine-run for the windows build)
JOV_SOURCE_DIR names the checkout (for the committed picture).
"""
import hashlib
import os
import pathlib
import subprocess
import sys
import tempfile

tool = sys.argv[1:]
failures = []
picture = (pathlib.Path(os.environ["JOV_SOURCE_DIR"]) / "tests" / "fixtures" / "login-1024x768.jpg").read_bytes()


last_err = ""


def run(*args):
    global last_err
    p = subprocess.run(tool + list(args), capture_output=True, timeout=300)
    # Windows console output ends its lines with CR LF.
    out, err = (b.decode("utf-8", "replace").replace("\r\n", "\n").strip() for b in (p.stdout, p.stderr))
    last_err = err
    return p.returncode, out, err


def expect(name, got, want):
    if got != want:
        # What the last run said on standard error tells a wrong exit code's cause.
        failures.append(f"{name}: got {got!r}, want {want!r}; the last run's standard error: {last_err!r}")


def wav(tag):
    return b"RIFF\x24\0\0\0WAVEfmt " + tag.encode() + b"." * 60


def with_height(jpg, height):
    """The frame header's height changed; the picture data stays."""
    pos = 2
    while jpg[pos + 1] != 0xC0:
        pos += 2 + int.from_bytes(jpg[pos + 2:pos + 4], "big")
    b = bytearray(jpg)
    b[pos + 5:pos + 7] = height.to_bytes(2, "big")
    return bytes(b)


with tempfile.TemporaryDirectory() as tmp:
    os.chdir(tmp)  # relative paths only: they mean the same under Wine

    # sound-publish: the launcher's check on both files before anything is written.
    src = pathlib.Path("sounds")
    src.mkdir()
    (src / "effect_p1.wav").write_bytes(wav("p1"))
    (src / "effect_p2.wav").write_bytes(b"<html>not a sound</html>" * 3)
    expect("publish refuses a file that is not a WAV", run("sound-publish", "--from", "sounds", "--out", "pub"),
           (1, "", "effect_p2.wav ไม่ใช่ไฟล์เสียง WAV ที่ใช้ได้"))
    expect("nothing published on refusal", pathlib.Path("pub").exists(), False)
    (src / "effect_p2.wav").write_bytes(b"RIFF\0\0\0\0WAVE" + b"\0" * 16777205)
    expect("publish refuses a file over 16 MiB", run("sound-publish", "--from", "sounds", "--out", "pub"),
           (1, "", "ไฟล์เสียงใหญ่เกินกำหนด"))
    (src / "effect_p2.wav").write_bytes(wav("p2"))
    code, out, err = run("sound-publish", "--from", "sounds", "--out", "pub")
    want = "\n".join(f"{n} {len(wav(t))} {hashlib.sha256(wav(t)).hexdigest()}"
                     for n, t in (("effect_p1.wav", "p1"), ("effect_p2.wav", "p2")))
    expect("publish", (code, out, err), (0, want, ""))
    published = pathlib.Path("pub/jovdata/sound")
    expect("published bytes", [(published / n).read_bytes() for n in ("effect_p1.wav", "effect_p2.wav")],
           [wav("p1"), wav("p2")])

    game = pathlib.Path("เกม ทดสอบ")
    (game / "data").mkdir(parents=True)
    (game / "data" / "intro.jpg").write_bytes(b"the game's own picture")
    (game / "sound").mkdir()
    (game / "sound" / "effect_p1.wav").write_bytes(b"own p1")
    (game / "JOV_data" / "perfect_sound").mkdir(parents=True)
    for n in ("effect_p1.wav", "effect_p2.wav"):
        (game / "JOV_data" / "perfect_sound" / n).write_bytes((published / n).read_bytes())
    pathlib.Path("ภาพใหม่.JPG").write_bytes(picture)
    pathlib.Path("สูงไป.jpg").write_bytes(with_height(picture, 769))

    # picture: choose, the next start, restore; a refused picture changes nothing.
    expect("picture of 1024 x 769", run("picture", "--root", str(game), "--choose", "สูงไป.jpg"),
           (1, "", "รูป JPG ต้องมีขนาด 1024 × 768 พิกเซลเท่านั้น (ภาพนี้ 1024 × 769)"))
    expect("restore before any choice", run("picture", "--root", str(game), "--restore"),
           (1, "", "ยังไม่มีภาพสำรองที่คืนได้"))
    expect("choose", run("picture", "--root", str(game), "--choose", "ภาพใหม่.JPG"), (0, "ok", ""))
    expect("chosen bytes", (game / "data" / "intro.jpg").read_bytes() == picture, True)
    (game / "data" / "intro.jpg").write_bytes(b"the patcher's picture")
    expect("ensure", run("picture", "--root", str(game), "--ensure"), (0, "ok", ""))
    expect("ensure puts the choice back", (game / "data" / "intro.jpg").read_bytes() == picture, True)
    expect("restore", run("picture", "--root", str(game), "--restore"), (0, "ok", ""))
    expect("restored bytes", (game / "data" / "intro.jpg").read_bytes(), b"the patcher's picture")

    # sound: on and off with the replacements already in place (no download).
    expect("sound on", run("sound", "--root", str(game), "--on"), (0, "ok", ""))
    expect("sounds on", [(game / "sound" / n).read_bytes() for n in ("effect_p1.wav", "effect_p2.wav")],
           [wav("p1"), wav("p2")])
    expect("sound off", run("sound", "--root", str(game), "--off"), (0, "ok", ""))
    expect("own sounds back", sorted(p.name for p in (game / "sound").iterdir()), ["effect_p1.wav"])
    expect("own p1", (game / "sound" / "effect_p1.wav").read_bytes(), b"own p1")

    expect("picture without an action", run("picture", "--root", str(game))[0], 2)
    expect("picture with two actions", run("picture", "--root", str(game), "--restore", "--ensure")[0], 2)
    expect("sound both ways", run("sound", "--root", str(game), "--on", "--off")[0], 2)
    expect("sound off with an address", run("sound", "--root", str(game), "--off", "--url", "https://x/")[0], 2)

for f in failures:
    print("FAIL", f)
print(f"{'ok' if not failures else 'FAILED'}: {len(failures)} failure(s)")
sys.exit(1 if failures else 0)
