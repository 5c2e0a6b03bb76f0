# dpi.sh DPI: the warning box and the window at a desktop font resolution
# of DPI (Xft.dpi), scaled from 96 dpi, fixed at that size, every text
# whole and as high as an em of the font.
dpi=$1

# The desktop font resolution: Xft.dpi in the X resources,
# which the program reads as it starts.
set_dpi() { echo "Xft.dpi: $1" | x xrdb -nocpp -merge || fail "xrdb"; }
# SIZE WANT: within 3% and a pixel of WANT. The height steps by 140/8 pixels
# per pixel of font height, so no font lands closer than about that.
near() { [ $(( ($1 - $2) * ($1 - $2) * 10000 )) -le $(( (3 * $2 + 100) * (3 * $2 + 100) )) ]; }
size_of() { x xdotool getwindowgeometry "$1" | sed -n 's/.*Geometry: //p'; }
# A control's rectangle (dialog units) in a window of WIDTHxHEIGHT pixels,
# proportionally, inset by INSET pixels.
scaled_region() {
  local wx=$1 wy=$2 ww=$3 wh=$4 inset=$5
  local x0=$(( wx * win_w / 238 + inset )) y0=$(( wy * win_h / 140 + inset ))
  local x1=$(( (wx + ww) * win_w / 238 - inset )) y1=$(( (wy + wh) * win_h / 140 - inset ))
  echo "$(( x1 - x0 ))x$(( y1 - y0 ))+$x0+$y0"
}
# The box round the dark pixels (the text) inside a region: W H X Y, or
# nothing when there are none.
ink() {
  convert "$work/shot.png" -crop "$1" +repage -colorspace gray -threshold 25% -negate \
    -format '%[fx:mean>0?1:0] %@' info: | awk '$1 == 1 { split($2, a, /[x+]/); print a[1], a[2], a[3], a[4] }'
}
# The text of a control reads whole: there is some, it keeps a margin to
# the inside of the control on every side (clipped text runs to an edge),
# and it stands as high as the font's em asks (the font did scale).
text_whole() {
  local name=$1 region box inner_w inner_h w h x0 y0
  region=$(scaled_region $2 $3 $4 $5 2)
  box=$(ink "$region")
  [ -n "$box" ] || fail "$name: no text in $region"
  read -r w h x0 y0 <<<"$box"
  inner_w=${region%%x*} inner_h=${region#*x}; inner_h=${inner_h%%+*}
  say "$name: text ${w}x${h} at +$x0+$y0 in ${inner_w}x${inner_h}"
  [ "$x0" -ge 1 ] && [ "$y0" -ge 1 ] && [ $(( x0 + w )) -lt "$inner_w" ] && [ $(( y0 + h )) -lt "$inner_h" ] ||
    fail "$name: the text runs to the edge of its control (clipped): ${w}x${h}+$x0+$y0 in ${inner_w}x${inner_h}"
  # From the top of "l" or a capital to the foot of "p": about an em.
  [ $(( h * 72 * 10 )) -ge $(( 8 * dpi * 7 )) ] && [ $(( h * 72 * 10 )) -le $(( 8 * dpi * 14 )) ] ||
    fail "$name: text $h pixels high for an em of 8 points at $dpi dpi"
}

start_servers --offset 0
# The warning box at 96 dpi, for its size at this one.
set_dpi 96
start_kelvor TZ=Europe/Berlin
window=$(find_window "Kelvor Environment Check") || fail "no environment warning at 96 dpi"
box96=$(size_of "$window")
key Return
window=$(find_window Kelvor) || fail "no main window after the warning at 96 dpi"
expect_exit_within 1000 key Escape
set_dpi "$dpi"
start_kelvor TZ=Europe/Berlin
window=$(find_window "Kelvor Environment Check") || fail "no environment warning at $dpi dpi"
box=$(size_of "$window")
mkdir -p "$artifacts" && capture "$window" "$artifacts/kelvor-linux-tz-warning-${dpi}dpi.png"
say "warning box ${box} at $dpi dpi, ${box96} at 96"
near "${box%x*}" $(( ${box96%x*} * dpi / 96 )) && near "${box#*x}" $(( ${box96#*x} * dpi / 96 )) ||
  fail "warning box $box at $dpi dpi is not $dpi/96 of $box96"
key Return
window=$(find_window Kelvor) || fail "no main window after the warning"
read -r win_w win_h <<<"$(size_of "$window" | tr x ' ')"
want_w=$(( (357 * dpi + 48) / 96 )) want_h=$(( (228 * dpi + 48) / 96 ))
say "window ${win_w}x${win_h} at $dpi dpi, ${want_w}x${want_h} wanted"
near "$win_w" "$want_w" && near "$win_h" "$want_h" || fail "window ${win_w}x${win_h} is not $dpi/96 of 357x228"
# The buttons' state is read from their place in this window's size.
region() { scaled_region "$1" "$2" "$3" "$4" 3; }
hints=$(x xprop -id "$window" WM_NORMAL_HINTS)
echo "$hints" | grep -q "maximum size: $win_w by $win_h" || fail "not fixed at its size: $hints"
# After a fetch every field holds its text; the time fields tick, so the
# Internet one is read once it shows the time.
wait_until 5 adjust_enabled || fail "no network time shown"
shown_time() { shot; [ "$(ink "$(scaled_region 45 21 92 12 2)" | cut -d' ' -f1)" -gt "$(( dpi / 3 ))" ]; }
wait_until 3 shown_time || fail "the Internet time field shows no time"
mkdir -p "$artifacts" && cp "$work/shot.png" "$artifacts/kelvor-linux-${dpi}dpi.png"
text_whole "Internet time" 45 21 92 12
text_whole "server" 44 41 93 12
text_whole "PC time" 45 95 92 12
text_whole "offset" 45 114 92 12
text_whole "Get Net Time" 161 20 60 14
text_whole "Adjust PC Time" 161 94 60 14
text_whole "label Server:" 8 41 30 12
text_whole "label Offset:" 9 114 26 12
expect_exit_within 1000 key Escape
