#!/usr/bin/env python3
"""check_zip.py CPACK_CONFIG BUILD_TIME_FILE KELVOR_EXE README LICENSE VERSION:
the Windows zip as cpack --preset windows makes it, checked as a Windows
user gets it: kelvor.exe, README.txt and LICENSE.txt at the top, in that
order and nothing else; each entry at the build's time, with its mode and no
owner; the program as built; the texts with CRLF line ends, README.txt the
README's part for users as plain text and LICENSE.txt the licence.
"""

import os
import pathlib
import re
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def main():
    config, time_file, exe, readme, licence, version = sys.argv[1:7]
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH") or pathlib.Path(time_file).read_text().strip())
    with tempfile.TemporaryDirectory() as out:
        made = subprocess.run(["cpack", "--config", config, "-B", out], capture_output=True, text=True)
        if made.returncode != 0:
            print(f"FAIL: cpack: {made.stdout}{made.stderr}")
            return 1
        name = f"kelvor-{version}-win32.zip"
        zips = sorted(p.name for p in pathlib.Path(out).glob("*.zip"))
        if not check(zips == [name], f"expected exactly {name}, found {zips}"):
            return report()
        archive = zipfile.ZipFile(pathlib.Path(out) / name)
        entries = archive.infolist()
        for entry in entries:
            print(f"{entry.filename:12} {entry.file_size:6} bytes  {time.strftime('%Y-%m-%d %H:%M:%S', entry.date_time + (0, 0, -1))}"
                  f"  mode {oct(entry.external_attr >> 16)}  extra {entry.extra.hex()}")
        names = [e.filename for e in entries]
        check(names == ["kelvor.exe", "README.txt", "LICENSE.txt"],
              f"entries {names}, expected kelvor.exe, README.txt, LICENSE.txt in that order")

        # DOS times hold even seconds only; the extended time stamp the second.
        dos_time = time.gmtime(epoch - epoch % 2)[:6]
        for entry in entries:
            check(entry.date_time == dos_time, f"{entry.filename}: DOS time {entry.date_time}, not the build's {dos_time} (UTC)")
            check(entry.extra == b"UT" + struct.pack("<HBI", 5, 1, epoch),
                  f"{entry.filename}: extra fields {entry.extra.hex()}, expected only the time stamp {epoch}")
            mode = 0o100755 if entry.filename.endswith(".exe") else 0o100644
            check(entry.create_system == 3 and entry.external_attr >> 16 == mode,
                  f"{entry.filename}: mode {oct(entry.external_attr >> 16)} from system {entry.create_system}, expected {oct(mode)}")
        if names != ["kelvor.exe", "README.txt", "LICENSE.txt"]:
            return report()

        check(archive.read("kelvor.exe") == pathlib.Path(exe).read_bytes(), "kelvor.exe is not the built program")
        for text in ("README.txt", "LICENSE.txt"):
            data = archive.read(text)
            check(data.endswith(b"\r\n") and b"\n" not in data.replace(b"\r\n", b""),
                  f"{text}: not every line ends in CRLF")
        check(archive.read("LICENSE.txt") == pathlib.Path(licence).read_bytes().replace(b"\n", b"\r\n"),
              "LICENSE.txt is not LICENSE with CRLF line ends")

        # The part for users, as plain text: what the README says to a user,
        # and no Markdown or developer's part left in it.
        text = archive.read("README.txt").decode("ascii").replace("\r\n", "\n")
        source = pathlib.Path(readme).read_text(encoding="utf-8")
        check(text.startswith("Kelvor\n======\n\n"), "README.txt does not open with its title, underlined")
        for level, heading in re.findall(r"^(#{2,3}) (.*)$", source.split("\n## For developers\n")[0], re.M):
            underline = ("-" if level == "##" else "~") * len(heading)
            check(f"\n{heading}\n{underline}\n" in text, f"README.txt lacks the heading {heading!r}, underlined")
        for mark in ("](", "![", "**", "`", "<!--", "\n#", "For developers", "scripts/test.sh"):
            check(mark not in text, f"README.txt still holds {mark!r}")
        check("Run as administrator" in text and "kelvor-VERSION-win32.zip" in text,
              "README.txt lacks the Windows user's steps")
    return report()


def report():
    for failure in failures:
        print(f"FAIL: {failure}")
    if not failures:
        print("passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
