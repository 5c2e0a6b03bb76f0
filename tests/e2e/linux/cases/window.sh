# The window as it opens: placed, fixed in size, framed without minimise,
# maximise or resize, its class and icons those of the menu entry; after a
# fetch from a server that agrees with the PC, the time fields equal, ticking.
start_servers --offset 0
start_kelvor
window=$(find_window Kelvor) || fail "no window named Kelvor: $(cat "$work/kelvor.out")"
width=$(px 238) height=$(py 140)
placed() {
  geometry=$(x xdotool getwindowgeometry "$window")
  echo "$geometry" | grep -q "Position: 0,0 " && echo "$geometry" | grep -q "Geometry: ${width}x${height}\$"
}
wait_until 2 placed || fail "not at the top-left with a client area of ${width}x${height}: $geometry"
say "$(echo $geometry)"
hints=$(x xprop -id "$window" WM_NORMAL_HINTS _MOTIF_WM_HINTS)
echo "$hints" | grep -q "minimum size: $width by $height" || fail "no fixed minimum size: $hints"
echo "$hints" | grep -q "maximum size: $width by $height" || fail "no fixed maximum size: $hints"
# functions move+close only, decorations border+title+menu: no minimise, maximise or resize
echo "$hints" | grep -q "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x3, 0x24, 0x1a" || fail "frame hints: $hints"
# The class in WM_CLASS is the menu entry's StartupWMClass, so that a dock
# shows the entry's icon for the window.
wm_class=$(x xprop -id "$window" -notype WM_CLASS)
entry_class=$(sed -n 's/^StartupWMClass=//p' "${KELVOR_DESKTOP_ENTRY:?the menu entry to check against}")
echo "$wm_class" | grep -q ", \"$entry_class\"\$" || fail "WM_CLASS $wm_class, but the entry's StartupWMClass is '$entry_class'"
# _NET_WM_ICON: 16, 32 and 48 pixels square, each image pixel for pixel the
# PNG of its size (ARGB cardinals against the PNG's RGBA bytes).
x xprop -id "$window" -notype 32c _NET_WM_ICON | sed 's/^[^=]*= *//' | tr -d ' ' | tr ',' '\n' >"$work/icon" ||
  fail "no _NET_WM_ICON"
sizes=""
offset=1
while [ "$offset" -le "$(wc -l <"$work/icon")" ]; do
  w=$(sed -n "${offset}p" "$work/icon") h=$(sed -n "$((offset + 1))p" "$work/icon")
  [ "$w" -gt 0 ] && [ "$w" = "$h" ] || fail "_NET_WM_ICON image of ${w}x${h}"
  sizes="$sizes ${w}x$h"
  png=${KELVOR_ICON_PNG:?the icon PNGs to check against, @ for the size}
  png=${png//@/$w}
  convert "$png" -depth 8 rgba:- | od -An -v -tu1 -w4 |
    awk '{ printf "%.0f\n", $4 * 16777216 + $1 * 65536 + $2 * 256 + $3 }' >"$work/want"
  sed -n "$((offset + 2)),$((offset + 1 + w * h))p" "$work/icon" | cmp -s - "$work/want" ||
    fail "the ${w}x$h _NET_WM_ICON image is not $png"
  offset=$((offset + 2 + w * h))
done
[ "$sizes" = " 16x16 32x32 48x48" ] || fail "_NET_WM_ICON sizes:$sizes, expected 16x16 32x32 48x48"
say "WM_CLASS ${wm_class#*= }; _NET_WM_ICON$sizes"

wait_until 5 adjust_enabled || fail "Adjust PC Time never became enabled (no network time shown)"
[ "$(count 1)" -eq 1 ] || fail "expected one request to the primary, saw $(count 1)"
# Offset 0: the Internet time runs equal to the PC time, text for text.
shown_equal() {
  shot
  [ "$(dark_pixels $NET_FIELD)" -gt 20 ] && [ "$(pixels_of $NET_FIELD)" = "$(pixels_of $PC_FIELD)" ]
}
wait_until 3 shown_equal || fail "the Internet time field does not show the PC's time"
mkdir -p "$artifacts" && cp "$work/shot.png" "$artifacts/kelvor-linux.png"
enabled $GET_BUTTON || fail "Get Net Time not enabled after the fetch"
first=$(pixels_of $PC_FIELD)
ticked() { shot; [ "$(pixels_of $PC_FIELD)" != "$first" ]; }
wait_until 3 ticked || fail "the PC time field does not tick"
expect_exit_within 1000 key Escape
