#!/usr/bin/env bash
# check_reproducible.sh: builds Kelvor a second time, from a copy of this
# source tree at another path on another file system, later, under another
# umask and time zone, and (run as root) from a copy owned by another user,
# and compares the Linux binary, kelvor.exe, the .deb and the Windows zip
# byte for byte with those of this tree's build/linux and build/windows
# (configured before, by scripts/test.sh or the commands of docs/building.md;
# brought up to date here).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
for tree in build/linux build/windows; do
  [ -e "$tree/CMakeCache.txt" ] || { echo "FAIL: $tree is not configured: build this tree first"; exit 1; }
  cmake --build "$tree" -j8 --target kelvor >/dev/null || { echo "FAIL: cmake --build $tree --target kelvor"; exit 1; }
done

# The second build on another file system than this tree's (a tmpfs beside
# a disk, or the other way round), whose sizes and orders of folders must
# not show in what it makes.
here_fs=$(stat -f -c %T build/linux)
for place in /dev/shm /tmp /var/tmp "$src/build"; do
  if [ -d "$place" ] && [ -w "$place" ] && [ "$(stat -f -c %T "$place")" != "$here_fs" ]; then
    break
  fi
  place=""
done
if [ -z "$place" ]; then
  echo "note: no other file system than this tree's ($here_fs) to build on; the second build is on it too"
  place=/tmp
fi
work=$(mktemp -d "$place/kelvor-reproduce.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work" "$src/build/linux/reproduce-deb" "$src/build/windows/reproduce-zip"' EXIT
echo "first build on $here_fs (build/linux), second on $(stat -f -c %T "$work") ($work)"
copy=$work/elsewhere/kelvor
mkdir -p "$(dirname "$copy")"
start=$(date +%s%N)

# Everything of the second build under another umask and time zone.
(
  umask 0077
  export TZ=Pacific/Kiritimati
  # The same sources: a git checkout is cloned at its commit, with the changes
  # not yet committed laid over it; a tree without git (a tarball) is copied
  # with its files' times, from which its build then takes the time.
  if [ "$(git -C "$src" rev-parse --show-toplevel 2>/dev/null)" = "$(realpath "$src")" ]; then
    git clone --quiet --no-hardlinks --no-checkout "$src" "$copy"
    git -C "$copy" checkout --quiet --detach "$(git -C "$src" rev-parse HEAD)"
    # --no-renames: a renamed file is deleted under its old name.
    { git -C "$src" diff -z --no-renames --name-only --diff-filter=d HEAD
      git -C "$src" ls-files -z --others --exclude-standard; } |
      (cd "$src" && xargs -0 -r cp --parents -t "$copy")
    git -C "$src" diff -z --no-renames --name-only --diff-filter=D HEAD | (cd "$copy" && xargs -0 -r rm -f)
  else
    mkdir "$copy"
    tar -C "$src" --exclude=./build -cf - . | tar -C "$copy" -xf -
  fi
  # Root building a clone of another user's: git must still give the commit's time.
  if [ "$(id -u)" -eq 0 ]; then
    chown -R nobody:nogroup "$copy"
  fi
  echo "second build from a copy owned by $(stat -c %U "$copy"), built by $(id -un)"
  # Built as the README builds a release: the same presets, without tests.
  cd "$copy"
  cmake --preset linux -DKELVOR_TESTS=OFF -DKELVOR_BENCH=OFF -DKELVOR_GUI=ON >"$work/linux.log" 2>&1 &&
    cmake --build --preset linux -j8 >>"$work/linux.log" 2>&1 &&
    cpack --preset linux >>"$work/linux.log" 2>&1 ||
    { echo "FAIL: the second Linux build: $(tail -n 20 "$work/linux.log")"; exit 1; }
  cmake --preset windows -DKELVOR_TESTS=OFF -DKELVOR_BENCH=OFF >"$work/windows.log" 2>&1 &&
    cmake --build --preset windows -j8 >>"$work/windows.log" 2>&1 &&
    cpack --preset windows >>"$work/windows.log" 2>&1 ||
    { echo "FAIL: the second Windows build: $(tail -n 20 "$work/windows.log")"; exit 1; }
)
sed -n 's/^-- Build time/second build: build time/p' "$work/linux.log" "$work/windows.log"
# This tree's own .deb and zip, made now, from its builds, staged on this
# tree's file system.
here=$src/build/linux/reproduce-deb here_zip=$src/build/windows/reproduce-zip
rm -rf "$here" "$here_zip"
cpack -G DEB --config build/linux/CPackConfig.cmake -B "$here" >"$work/cpack.log" 2>&1 ||
  { echo "FAIL: cpack in build/linux: $(cat "$work/cpack.log")"; exit 1; }
cpack --config build/windows/CPackConfig.cmake -B "$here_zip" >"$work/cpack-zip.log" 2>&1 ||
  { echo "FAIL: cpack in build/windows: $(cat "$work/cpack-zip.log")"; exit 1; }
end=$(date +%s%N)

deb_name=$(cd "$here" && ls *.deb)
zip_name=$(cd "$here_zip" && ls *.zip)
status=0
compare() {  # compare NAME FIRST SECOND
  if cmp -s "$2" "$3"; then
    echo "same bytes: $1 $(sha256sum <"$2" | cut -d' ' -f1)"
  else
    echo "FAIL: $1 differs between $2 and $3; first differing bytes (offset, octal values):"
    cmp -l "$2" "$3" | head -n 10 || true
    status=1
  fi
}
compare kelvor build/linux/kelvor "$copy/build/linux/kelvor"
compare kelvor.exe build/windows/kelvor.exe "$copy/build/windows/kelvor.exe"
compare "$deb_name" "$here/$deb_name" "$copy/build/linux/$deb_name"
compare "$zip_name" "$here_zip/$zip_name" "$copy/build/windows/$zip_name"
if [ "$status" -ne 0 ] && [ -e "$copy/build/linux/$deb_name" ]; then
  diff <(ar tv "$here/$deb_name"; dpkg-deb -I "$here/$deb_name"; dpkg-deb -c "$here/$deb_name") \
       <(ar tv "$copy/build/linux/$deb_name"; dpkg-deb -I "$copy/build/linux/$deb_name"; dpkg-deb -c "$copy/build/linux/$deb_name") || true
fi
# Each entry's name, time, mode, checksum, sizes and extra fields.
zip_entries() {
  python3 -c 'import sys, zipfile
for e in zipfile.ZipFile(sys.argv[1]).infolist():
    print(e.filename, e.date_time, oct(e.external_attr >> 16), e.CRC, e.compress_size, e.file_size, e.extra.hex())' "$1"
}
if [ "$status" -ne 0 ] && [ -e "$copy/build/windows/$zip_name" ]; then
  diff <(zip_entries "$here_zip/$zip_name") <(zip_entries "$copy/build/windows/$zip_name") || true
fi
echo "second build and comparison: $(( (end - start) / 1000000 )) ms"
exit $status
