"""The folder an operator packs a runtime patch from, shared by the release tool's network
tests: the three program files and VEL2_DATA with its configuration and a 1 MiB pack."""
import pathlib


def make_release_folder(rel, version):
    rel = pathlib.Path(rel)
    (rel / "VEL2_DATA" / "VELP").mkdir(parents=True)
    (rel / "VEL2Loader.exe").write_bytes(b"MZ loader " + version.encode())
    (rel / "VELClient2.dll").write_bytes(b"MZ client " + version.encode())
    (rel / "velrconvert.exe").write_bytes(b"MZ converter " + version.encode())
    (rel / "VEL2_DATA" / "vel2config.ini").write_bytes(b"[VEL2]\r\nEffect=Default\r\n")
    (rel / "VEL2_DATA" / "VELP" / "pack.dat").write_bytes(bytes(range(256)) * 4096)
    return rel
