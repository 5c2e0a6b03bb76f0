#!/usr/bin/env bash
# window_picture.sh: what the pictures of the window are compared by. The
# fields of the main dialog are found from its layout (res/layout.h) in
# dialog units, as the program converts them, inside the window's frame.
#
#   window_picture.sh same FIRST SECOND [DIFF]
#       status 0 when the two pictures have the same size and the same pixels
#       everywhere but inside the two fields that show the time; otherwise
#       says how many pixels differ and where, and writes DIFF (the
#       differing pixels in red) when given
#   window_picture.sh shows-offset PICTURE
#       status 0 when the offset field has text in it
set -euo pipefail
layout=$(dirname "$0")/../../res/layout.h

# Dialog units to pixels at 96 dpi, as the program converts them (Windows'
# MulDiv), with the base units of the dialog font that fonts-wine gives.
if [ -e /usr/share/wine/fonts/sserife.fon ]; then base_x=6 base_y=13; else base_x=7 base_y=14; fi
px() { echo $(( ($1 * base_x + 2) / 4 )); }
py() { echo $(( ($1 * base_y + 4) / 8 )); }

# field ID: the control's x y width height in dialog units, from the layout.
field() {
  sed -n "s/.*ControlClass::Static, $1, \"[^\"]*\", *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\),.*/\1 \2 \3 \4/p" "$layout"
}
# The client area's place in a picture of the window: at the top-left on
# Linux, where the picture is the client area alone; inside the frame that
# Wine draws, which is as wide on the left, right and bottom, with the
# caption above.
client_origin() {
  local size w h
  size=$(identify -format '%w %h' "$1")
  w=${size% *} h=${size#* }
  origin_x=$(( (w - $(px 238)) / 2 ))
  origin_y=$(( h - $(py 140) - origin_x ))
}
# rectangle ID INSET: the field's rectangle in the picture as x0,y0 x1,y1,
# grown (or, negative, shrunk) by INSET pixels.
rectangle() {
  local x y w h
  read -r x y w h <<<"$(field "$1")"
  [ -n "$h" ] || { echo "no field $1 in $layout" >&2; exit 2; }
  echo "$(( origin_x + $(px "$x") - $2 )),$(( origin_y + $(py "$y") - $2 ))" \
       "$(( origin_x + $(px $((x + w))) + $2 )),$(( origin_y + $(py $((y + h))) + $2 ))"
}
# The picture with the time fields painted over, as raw pixels.
masked() {
  client_origin "$1"
  convert "$1" -fill black -draw "rectangle $(rectangle IDC_PC_TIME 1)" \
    -draw "rectangle $(rectangle IDC_NET_TIME 1)" "$2"
}

case ${1:-} in
same)
  first=$2 second=$3 diff=${4:-}
  [ "$(identify -format '%wx%h' "$first")" = "$(identify -format '%wx%h' "$second")" ] ||
    { echo "sizes differ: $(identify -format '%wx%h' "$first") and $(identify -format '%wx%h' "$second")"; exit 1; }
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  masked "$first" "$work/first.png"
  masked "$second" "$work/second.png"
  # compare's AE: the number of pixels that differ at all (no fuzz).
  differing=$(compare -metric AE "$work/first.png" "$work/second.png" "$work/diff.png" 2>&1 >/dev/null) || true
  [ "$differing" = 0 ] && exit 0
  box=$(convert "$work/first.png" "$work/second.png" -compose difference -composite -threshold 0 -format '%@' info:)
  echo "$differing pixels differ outside the time fields, within $box"
  [ -z "$diff" ] || cp "$work/diff.png" "$diff"
  exit 1
  ;;
shows-offset)
  client_origin "$2"
  read -r from to <<<"$(rectangle IDC_OFFSET -3)"
  # Pixels darker than a quarter: the text in black.
  dark=$(convert "$2" -crop "$(( ${to%,*} - ${from%,*} ))x$(( ${to#*,} - ${from#*,} ))+${from%,*}+${from#*,}" +repage \
    -colorspace gray -threshold 25% -negate -format '%[fx:round(mean*w*h)]' info:)
  [ "$dark" -gt 0 ]
  ;;
*)
  echo "usage: $0 same FIRST SECOND [DIFF] | shows-offset PICTURE" >&2
  exit 2
  ;;
esac
