# The Wine end-to-end cases, one function each, over e2e_lib.sh. The table at
# the end gives each case its three fake servers and its environment; each
# row becomes a ctest test of its own (e2e_wine_NAME), which run_e2e.sh runs.

case_answered() {
  expect 20000 window net:time "offset=5 seconds behind" server=pool.ntp.org get=1 adjust=1 lead=5 \
    focus=get at=0,0 client=357x228 "nobox=Kelvor Environment Check" "nobox=Kelvor Runtime Check" || return 1
  counts 1 0 0 || return 1
  local rect w h
  rect=$(field rect)
  IFS=, read -r _ _ w h <<<"$rect"
  screenshot "$artifact_dir/kelvor-wine.png" "${w}x${h}+0+0" || log "no screenshot"
  # The network time runs on as a clock of its own, without new queries.
  expect 3000 "pc!=$(field pc)" lead=5 "offset=5 seconds behind" || return 1
  counts 1 0 0
}

case_secondary() {
  expect 20000 window net:time "offset=5 seconds behind" server=time.cloudflare.com get=1 adjust=1 lead=5 || return 1
  counts 1 1 0
}

# Nothing listens at the primary's address: the port is unreachable at once.
case_primary_unreachable() {
  expect 20000 window net:time "offset=5 seconds behind" server=time.cloudflare.com get=1 adjust=1 || return 1
  counts 0 1 0
}

case_tertiary() {
  expect 20000 window net:time "offset=3 seconds ahead" server=time.nist.gov get=1 adjust=1 lead=-3 || return 1
  counts 1 1 1
}

case_all_silent() {
  expect 20000 window "net=net error" offset= server=pool.ntp.org get=1 adjust=0 pc:time || return 1
  counts 1 1 1 || return 1
  # No retry of its own, and the text stays over the ticks.
  sleep 1.5
  expect 100 "net=net error" offset= get=1 adjust=0 || return 1
  counts 1 1 1
}

# close_during_fetch ACTION: the probe's close while "...downloading...".
close_during_fetch() {
  expect 20000 window "net=...downloading..." offset= get=0 adjust=0 + "do" "$1" || return 1
  ends_within 1000
}
case_cancel_during_fetch() { close_during_fetch cancel; }
case_wmclose_during_fetch() { close_during_fetch close; }

case_tz_warning() {
  expect 20000 "box=Kelvor Environment Check" gone || return 1
  # The window waits for the box.
  sleep 1
  expect 100 "box=Kelvor Environment Check" gone || return 1
  probe "do" "dismiss=Kelvor Environment Check" >>"$case_dir/log" || return 1
  expect 20000 window net:time "nobox=Kelvor Environment Check" "nobox=Kelvor Runtime Check" server=pool.ntp.org
}

case_adjust_zero() {
  expect 20000 window net:time "offset=clocks match!" lead=0 adjust=1 || return 1
  counts 1 0 0 || return 1
  # Wine takes a step under half a second as done, so the clock "is set" and
  # a new fetch follows.
  probe "do" adjust >>"$case_dir/log" || return 1
  counts 2 0 0 || return 1
  expect 10000 net:time "offset=clocks match!" get=1 adjust=1
}

case_adjust_fails() {
  expect 20000 window net:time "offset=5 seconds behind" adjust=1 || return 1
  counts 1 0 0 || return 1
  # Any other step fails under Wine (privilege not held): nothing changes.
  probe "do" adjust >>"$case_dir/log" || return 1
  refused 1 5300 || return 1
  sleep 1.5
  expect 100 net:time "offset=5 seconds behind" lead=5 get=1 adjust=1 server=pool.ntp.org || return 1
  counts 1 0 0
}

case_key_esc_after_fetch() {
  expect 20000 window net:time get=1 adjust=1 focus=get || return 1
  xfocus || return 1
  key Escape || return 1
  ends_within 1000
}

case_key_tab() {
  expect 20000 window net:time get=1 adjust=1 focus=get || return 1
  xfocus || return 1
  key Tab || return 1
  expect 10000 focus=adjust || return 1
  key Tab || return 1
  expect 10000 focus=get || return 1
  key shift+Tab || return 1
  expect 10000 focus=adjust
}

case_key_tab_skips_disabled() {
  expect 20000 window "net=net error" get=1 adjust=0 focus=get || return 1
  xfocus || return 1
  key Tab || return 1
  sleep 0.5
  expect 100 focus=get
}

case_key_alt_g() {
  expect 20000 window net:time "offset=5 seconds behind" focus=get || return 1
  counts 1 0 0 || return 1
  xfocus || return 1
  key alt+g || return 1
  counts 2 0 0 || return 1
  expect 10000 net:time "offset=5 seconds behind" get=1 adjust=1 focus=get || return 1
  # Alt+A acts too; with this offset Wine refuses, so no new query.
  key alt+a || return 1
  refused 1 5300 || return 1
  sleep 1
  counts 2 0 0
}

# Keys that must land inside a fetch (three silent servers: about 1.5 s) are
# pressed by the probe itself, through Wine's input queue, the moment it sees
# the fetch: a separate Wine process started after it could come too late on
# a loaded machine. The probe starts with the program, before its window.

# The opening fetch: the window is shown while it runs.
case_key_esc_during_first_fetch() {
  expect 20000 window "net=...downloading..." get=0 adjust=0 focus:inside + "do" key=escape || return 1
  ends_within 1000
}

# Esc during a fetch started with Alt+G after a failed one.
case_key_esc_during_later_fetch() {
  expect 20000 window "net=net error" get=1 focus=get || return 1
  counts 1 1 1 || return 1
  xfocus || return 1
  expect 100 active=1 + "do" key=alt+g + wait 20000 "net=...downloading..." get=0 adjust=0 focus:inside \
    + "do" key=escape || return 1
  ends_within 1000
}

# Alt+G while its button is disabled starts no second fetch.
case_key_alt_g_while_fetching() {
  expect 20000 window "net=net error" get=1 focus=get || return 1
  xfocus || return 1
  expect 100 active=1 + "do" key=alt+g + wait 20000 "net=...downloading..." get=0 + "do" key=alt+g || return 1
  expect 20000 "net=net error" get=1 adjust=0 focus=get || return 1
  sleep 0.5
  counts 2 2 2
}

# After a fetch the focus is back on Get Net Time as the default push
# button: Return asks again, and the window stays.
case_key_return_after_fetch() {
  expect 20000 window net:time "offset=5 seconds behind" get=1 adjust=1 focus=get default=get || return 1
  counts 1 0 0 || return 1
  xfocus || return 1
  key Return || return 1
  counts 2 0 0 || return 1
  expect 10000 window net:time "offset=5 seconds behind" get=1 adjust=1 focus=get default=get
}

# Tab makes Adjust PC Time the default: Return adjusts, which without the
# right to set the time changes nothing in the window and starts no fetch;
# Wine's refusal shows that the press reached the program.
case_key_return_adjust() {
  expect 20000 window net:time "offset=5 seconds behind" get=1 adjust=1 focus=get || return 1
  counts 1 0 0 || return 1
  xfocus || return 1
  key Tab || return 1
  expect 10000 focus=adjust default=adjust || return 1
  key Return || return 1
  refused 1 5300 || return 1
  sleep 1.5
  expect 100 window net:time "offset=5 seconds behind" lead=5 get=1 adjust=1 focus=adjust default=adjust || return 1
  counts 1 0 0
}

# During a fetch no push button is the default, so Return closes the
# window: in the opening fetch, and in one that Alt+G starts from Adjust PC
# Time, the default until then.
case_key_return_during_first_fetch() {
  expect 20000 window "net=...downloading..." get=0 adjust=0 focus:inside default=none + "do" key=return || return 1
  ends_within 1000
}
case_key_return_during_later_fetch() {
  expect 20000 window net:time "offset=3 seconds ahead" get=1 adjust=1 focus=get || return 1
  counts 1 1 1 || return 1
  xfocus || return 1
  key Tab || return 1
  expect 10000 focus=adjust default=adjust || return 1
  expect 100 active=1 + "do" key=alt+g + wait 20000 "net=...downloading..." get=0 adjust=0 focus:inside default=none \
    + "do" key=return || return 1
  ends_within 1000
}

# Commands that another program posts while a fetch runs start nothing: the
# servers see one fetch. The tertiary agrees with the PC clock, which Wine
# takes as set, so an Adjust that acted would fetch again.
case_posted_during_fetch() {
  expect 20000 window "net=...downloading..." get=0 adjust=0 \
    + "do" fetch adjust-command fetch adjust-command fetch adjust-command || return 1
  expect 20000 net:time "offset=clocks match!" server=time.nist.gov get=1 adjust=1 || return 1
  sleep 1.5
  expect 100 net:time "offset=clocks match!" server=time.nist.gov get=1 adjust=1 || return 1
  counts 1 1 1
}

# The user moves to a window of another program during a fetch: the end of
# the fetch leaves that window in front; back in Kelvor, Tab walks the two
# buttons, Alt+G fetches and Esc closes, as after any fetch.
case_background_fetch() {
  expect 20000 window net:time "offset=3 seconds ahead" get=1 adjust=1 focus=get || return 1
  counts 1 1 1 || return 1
  # One probe for the move, as its window lives as long as it runs: it
  # starts a fetch and comes to the front while the fetch begins. The mark in
  # the Offset field goes with the fetch's start and the sentence comes back
  # with its end; sync waits until the program has handled that end.
  expect 20000 window + "do" mark fetch raise \
    + wait 20000 "offset=3 seconds ahead" get=1 adjust=1 + "do" sync + wait 100 foreground=own active=0 || return 1
  counts 2 2 2 || return 1
  expect 5000 window + "do" front + wait 5000 active=1 foreground=dialog focus:inside || return 1
  xfocus || return 1
  key Tab || return 1
  expect 5000 focus:button || return 1
  local first
  first=$(field focus)
  key Tab || return 1
  expect 5000 focus:button "focus!=$first" || return 1
  key alt+g || return 1
  counts 3 3 3 || return 1
  expect 20000 "offset=3 seconds ahead" get=1 adjust=1 focus=get active=1 || return 1
  key Escape || return 1
  ends_within 1000
}

# back_and_return N: the user comes back to the window, which has Get Net
# Time as the focus and the default; Return makes the Nth fetch, each server
# asked, and the window stays.
back_and_return() {
  expect 5000 window + "do" front + wait 5000 active=1 foreground=dialog focus=get default=get || return 1
  xfocus || return 1
  key Return || return 1
  counts "$1" "$1" "$1" || return 1
  expect 20000 window "offset=3 seconds ahead" get=1 adjust=1 focus=get default=get active=1
}

# Back in Kelvor after a fetch that ended while the user was in another
# window: the focus comes to Get Net Time as the default, so Return asks
# again and the window stays.
case_key_return_after_background() {
  expect 20000 window net:time "offset=3 seconds ahead" get=1 adjust=1 focus=get default=get || return 1
  counts 1 1 1 || return 1
  expect 20000 window + "do" mark fetch raise \
    + wait 20000 "offset=3 seconds ahead" get=1 adjust=1 + "do" sync + wait 100 foreground=own active=0 || return 1
  counts 2 2 2 || return 1
  back_and_return 3
}

# The same when the first fetch ends while another window is in front: the
# window's opening activated the dialog, the user moved on at once.
case_key_return_after_first_fetch_away() {
  expect 20000 window "net=...downloading..." get=0 + "do" raise \
    + wait 20000 "offset=3 seconds ahead" get=1 adjust=1 + "do" sync + wait 100 foreground=own active=0 || return 1
  counts 1 1 1 || return 1
  back_and_return 2
}

# Away from Adjust PC Time and back, no fetch between: it keeps the focus as
# the default, so Return adjusts (refused here: nothing changes in the
# window, no fetch, but Wine says what it was asked).
case_key_return_adjust_after_away() {
  expect 20000 window net:time "offset=5 seconds behind" get=1 adjust=1 focus=get || return 1
  xfocus || return 1
  key Tab || return 1
  expect 10000 focus=adjust default=adjust || return 1
  expect 5000 window + "do" raise + wait 100 foreground=own active=0 || return 1
  expect 5000 window + "do" front + wait 5000 active=1 foreground=dialog focus=adjust default=adjust || return 1
  xfocus || return 1
  key Return || return 1
  refused 1 5300 || return 1
  sleep 1.5
  expect 100 window net:time "offset=5 seconds behind" get=1 adjust=1 focus=adjust default=adjust || return 1
  counts 1 0 0
}

# The arrow keys move the focus the dialog manager's way within the group of
# the two buttons and the Server field, round, and make a push button they
# reach the default: Return presses what the focus shows, and closes the
# window from the Server field.
case_key_arrows() {
  expect 20000 window net:time "offset=5 seconds behind" get=1 adjust=1 focus=get default=get || return 1
  xfocus || return 1
  key Down || return 1
  expect 10000 focus=adjust default=adjust || return 1
  key Return || return 1
  refused 1 5300 || return 1
  sleep 1.5
  expect 100 window net:time "offset=5 seconds behind" get=1 adjust=1 focus=adjust default=adjust || return 1
  counts 1 0 0 || return 1
  local step
  for step in "Down other:Static:1013 none" "Down get get" "Up other:Static:1013 none" "Up adjust adjust" \
    "Right other:Static:1013 none" "Right get get" "Left other:Static:1013 none" "Left adjust adjust" \
    "Left get get"; do
    read -r arrow focus default <<<"$step"
    key "$arrow" || return 1
    expect 10000 "focus=$focus" "default=$default" || return 1
  done
  key Return || return 1
  counts 2 0 0 || return 1
  expect 10000 window net:time get=1 adjust=1 focus=get default=get || return 1
  refused 1 5300 || return 1
  key Up || return 1
  expect 10000 focus=other:Static:1013 default=none || return 1
  key Return || return 1
  ends_within 1000
}

# A click on a push button through the X server, and its mnemonic, give it
# the focus; the dialog makes it the default, so Return presses it again.
case_click_and_mnemonic() {
  expect 20000 window net:time "offset=5 seconds behind" get=1 adjust=1 focus=get default=get || return 1
  click_button adjustat || return 1
  expect 10000 focus=adjust default=adjust || return 1
  refused 1 5300 || return 1
  xfocus || return 1
  key Return || return 1
  refused 2 5300 || return 1
  sleep 1.5
  expect 100 window net:time "offset=5 seconds behind" get=1 adjust=1 focus=adjust default=adjust || return 1
  counts 1 0 0 || return 1
  click_button getat || return 1
  counts 2 0 0 || return 1
  expect 10000 window net:time get=1 adjust=1 focus=get default=get || return 1
  key Return || return 1
  counts 3 0 0 || return 1
  expect 10000 window net:time get=1 adjust=1 focus=get default=get || return 1
  key alt+a || return 1
  expect 10000 focus=adjust default=adjust || return 1
  refused 3 5300 || return 1
  key Return || return 1
  refused 4 5300 || return 1
  sleep 1.5
  expect 100 window net:time "offset=5 seconds behind" get=1 adjust=1 focus=adjust default=adjust || return 1
  counts 3 0 0
}

# A real click on the close box that Wine draws.
case_click_close_box() {
  expect 20000 window net:time get=1 || return 1
  local right top
  IFS=, read -r _ top right _ <<<"$(field rect)"
  log "click at $((right - 12)),$((top + 12))"
  timeout 10 xdotool mousemove "$((right - 12))" "$((top + 12))" click 1 >>"$case_dir/log" 2>&1 || return 1
  ends_within 1000
}

# The seconds shown turn with the PC clock's, from whatever phase the window
# opened at: both time texts sampled every 2 ms for 6 s, each change at most
# 30 ms plus one Windows timer tick (15.6 ms) after its second began.
case_seconds() {
  local out rc=0
  out=$(probe wait 20000 window + seconds 6000 46) || rc=$?
  log "$out"
  sed -n 's/^\(PC time\|Internet time\)/    \1/p' <<<"$out"
  ((rc == 0)) || { log "FAILED: the seconds shown did not turn with the clock's"; return 1; }
}

# name | primary secondary tertiary | environment | check
cases=(
  "answered            | offset=5.3 offset=5.3 offset=5.3  | -      | case_answered"
  "secondary_answers   | silent offset=5.3 offset=5.3      | -      | case_secondary"
  "tertiary_answers    | silent silent offset=-2.7         | -      | case_tertiary"
  "primary_unreachable | none offset=5.3 offset=5.3        | -      | case_primary_unreachable"
  "all_silent          | silent silent silent              | -      | case_all_silent"
  "cancel_during_fetch | silent silent silent              | -      | case_cancel_during_fetch"
  "close_during_fetch  | silent silent silent              | -      | case_wmclose_during_fetch"
  "tz_warning          | offset=5.3 offset=5.3 offset=5.3  | TZ=UTC | case_tz_warning"
  "adjust_zero         | offset=0 offset=0 offset=0        | -      | case_adjust_zero"
  "adjust_fails        | offset=5.3 offset=5.3 offset=5.3  | -      | case_adjust_fails"
  "key_esc_after_fetch | offset=5.3 offset=5.3 offset=5.3  | -      | case_key_esc_after_fetch"
  "key_tab             | offset=5.3 offset=5.3 offset=5.3  | -      | case_key_tab"
  "key_tab_disabled    | silent silent silent              | -      | case_key_tab_skips_disabled"
  "key_alt_g           | offset=5.3 offset=5.3 offset=5.3  | -      | case_key_alt_g"
  "key_alt_g_disabled  | silent silent silent              | -      | case_key_alt_g_while_fetching"
  "key_esc_first_fetch | silent silent silent              | -      | case_key_esc_during_first_fetch"
  "key_esc_later_fetch | silent silent silent              | -      | case_key_esc_during_later_fetch"
  "click_close_box     | offset=5.3 offset=5.3 offset=5.3  | -      | case_click_close_box"
  "background_fetch    | silent silent offset=-2.7         | -      | case_background_fetch"
  "key_return          | offset=5.3 offset=5.3 offset=5.3  | -      | case_key_return_after_fetch"
  "key_return_adjust   | offset=5.3 offset=5.3 offset=5.3  | -      | case_key_return_adjust"
  "key_return_first_fetch | silent silent silent           | -      | case_key_return_during_first_fetch"
  "key_return_later_fetch | silent silent offset=-2.7      | -      | case_key_return_during_later_fetch"
  "key_return_background | silent silent offset=-2.7       | -      | case_key_return_after_background"
  "key_return_first_away | silent silent offset=-2.7       | -      | case_key_return_after_first_fetch_away"
  "key_return_adjust_away | offset=5.3 offset=5.3 offset=5.3 | -    | case_key_return_adjust_after_away"
  "key_arrows          | offset=5.3 offset=5.3 offset=5.3  | -      | case_key_arrows"
  "click_and_mnemonic  | offset=5.3 offset=5.3 offset=5.3  | -      | case_click_and_mnemonic"
  "posted_during_fetch | silent silent offset=0            | -      | case_posted_during_fetch"
  "seconds             | offset=0 offset=0 offset=0        | -      | case_seconds"
)
