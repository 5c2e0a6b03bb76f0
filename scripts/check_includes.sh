#!/usr/bin/env bash
# check_includes.sh [ROOT]: the #include lines of the tree's own sources run
# one way, with no circle. A name included is a file of the tree when it is
# found beside the including file or in a folder the build puts on the
# include path; those are the graph's edges, and tsort names any loop.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# The include path the build gives, after the including file's own folder.
include_dirs=(. res posix posix/user32 tests/support)

edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
files=0 includes=0
while IFS= read -r file; do
  files=$((files + 1))
  echo "$file $file" >>"$edges"  # every file a node, even one that includes nothing
  while IFS= read -r name; do
    for dir in "$(dirname "$file")" "${include_dirs[@]}"; do
      target=$dir/$name
      if [ -f "$target" ]; then
        target=${target#./}
        [[ $target != *..* ]] || target=$(realpath --relative-to=. "$target")
        echo "$file $target" >>"$edges"
        includes=$((includes + 1))
        break
      fi
    done
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]\([^>"]*\)[>"].*/\1/p' "$file")
done < <(find clock net ui res posix tests bench cmake package -path '*/build' -prune -o \
           -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.rc' \) -print | sort)

if ! loop=$(tsort "$edges" 2>&1 >/dev/null) || [ -n "$loop" ]; then
  echo "FAIL: the includes make a circle:"
  echo "$loop"
  exit 1
fi
echo "$files files, $includes includes of the tree's own files, no circle"
