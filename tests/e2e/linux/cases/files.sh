# From a fresh home, every file that the program or a library creates or
# changes, or tries to: the only one allowed is fontconfig's cache of a font
# folder that no system cache covers (the system's folder first, which
# nobody may not write, then the user's). FLTK's preferences never open.
command -v strace >/dev/null || fail "strace is missing (scripts/packages.txt lists it)"
start_servers --offset 0
tracer=(strace -f -qq -o "$work/trace" -e trace=%file)
start_kelvor
window=$(find_window Kelvor) || fail "no window named Kelvor: $(cat "$work/kelvor.out")"
# After a fetch the focus moves among the buttons, as the user moves it.
wait_until 10 adjust_enabled || fail "no network time shown"
key Tab Tab
expect_exit_within 3000 key Escape
home=$work/home cache=$work/home/.cache
fontconfig_cache() {
  case $1 in
    /var/cache/fontconfig|/var/cache/fontconfig/*|"$cache"|"$cache/fontconfig"|"$cache"/fontconfig/*|"$home"/.fontconfig/*) return 0 ;;
  esac
  return 1
}
# A trace that saw the libraries load is one that saw the program at all.
grep -q 'libfltk' "$work/trace" || fail "the trace holds none of the program's file calls"
# Calls that create, change or remove a file, with every path they name.
grep -E '^[0-9]+ +((open|openat|openat2|creat)\(.*(O_WRONLY|O_RDWR|O_CREAT|O_TRUNC)|(mkdir|mkdirat|mknod|mknodat|rename|renameat|renameat2|link|linkat|symlink|symlinkat|unlink|unlinkat|rmdir|truncate|chmod|fchmodat|chown|lchown|fchownat|utime|utimes|utimensat|futimesat)\()' \
  "$work/trace" >"$work/writes"
say "calls that write, from the trace:"
sed 's/^/  /' "$work/writes"
grep -oE '"[^"]*"' "$work/writes" | tr -d '"' | sort -u >"$work/written"
while read -r path; do
  fontconfig_cache "$path" || fail "wrote or tried to write $path (not fontconfig's cache)"
done <"$work/written"
grep 'fltk\.prefs' "$work/trace" && fail "FLTK's preferences were opened (above)"
(cd "$home" && find . -mindepth 1 -printf '%M %s %P\n' | sort -k3) >"$work/home.list"
say "the home afterwards:"
sed 's/^/  /' "$work/home.list"
while read -r mode size path; do
  fontconfig_cache "$home/$path" || fail "left $path in the home"
done <"$work/home.list"
mkdir -p "$artifacts" && cp "$work/home.list" "$artifacts/files-in-home.txt"
