#!/usr/bin/env python3
"""win32_zip.py STAGED ZIP EPOCH NAME...: the Windows zip, the same bytes
from the same files whoever builds it, wherever and whenever.

The files of STAGED, which must be exactly the NAMEs, go into ZIP in the
order given, at the top (no folder), each with EPOCH (Unix seconds) as its
time: the DOS time, read as UTC, and an extended time stamp to the second.
Each is a Unix file of mode 755 (.exe) or 644 with no owner, deflated at
level 9.
"""

import pathlib
import struct
import sys
import time
import zipfile


def main():
    staged, output, epoch, names = pathlib.Path(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4:]
    found = sorted(p.relative_to(staged).as_posix() for p in staged.rglob("*") if not p.is_dir())
    if found != sorted(names):
        print(f"win32_zip.py: staged {found}, expected {sorted(names)}", file=sys.stderr)
        return 1
    with zipfile.ZipFile(output, "w") as archive:
        for name in names:
            entry = zipfile.ZipInfo(name, time.gmtime(epoch)[:6])
            entry.create_system = 3
            entry.external_attr = (0o100755 if name.endswith(".exe") else 0o100644) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            # Info-ZIP's extended time stamp: the modification time only.
            entry.extra = b"UT" + struct.pack("<HBI", 5, 1, epoch)
            archive.writestr(entry, (staged / name).read_bytes(), compresslevel=9)
    return 0


if __name__ == "__main__":
    sys.exit(main())
