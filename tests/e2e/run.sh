#!/usr/bin/env bash
# End-to-end runs of the real Project1 on a virtual X server, driven by
# xdotool. Usage: run.sh SCENARIO PROJECT1 DBADMIN CLOSE_WINDOW
# Exits 77 (skipped) when Xvfb, xdotool or sqlite3 is missing. Typed texts
# are Latin: xdotool types other letters by remapping a key on the fly,
# which drops letters on a busy machine (Cyrillic input is tested
# offscreen).
set -euo pipefail
scenario=$1 project1=$2 dbadmin=$3 close_window=$4
for tool in Xvfb xdotool sqlite3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
xvfb_pid= app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL ($scenario): $*" >&2; exit 1; }

# A display of our own, at a random number: Xvfb takes a number by making
# its lock file, so of two servers started on one number only one runs,
# and the display is ours once the lock file names our server.
start_xvfb() {
  local number=$((RANDOM % 800 + 100))
  Xvfb ":$number" -screen 0 1024x768x24 -dpi 96 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  export DISPLAY=:$number
  for _ in $(seq 100); do
    kill -0 "$xvfb_pid" 2>/dev/null || return 1
    if [ "$(tr -d ' ' 2>/dev/null <"/tmp/.X$number-lock")" = "$xvfb_pid" ] &&
       xdotool getdisplaygeometry >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}
for attempt in $(seq 10); do
  start_xvfb && break
  kill "$xvfb_pid" 2>/dev/null || true
  [ "$attempt" = 10 ] && fail "Xvfb did not start: $(cat "$work/xvfb.log")"
done
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work

export DBENGINE_CONFIG=$work/aliases.ini
printf '[dbf]\ndriver = sqlite\npath = phonebook.db\n' >"$DBENGINE_CONFIG"
"$dbadmin" create dbf >/dev/null
store() { sqlite3 -separator '|' "$work/phonebook.db" "$@"; }

start() {
  "$project1" >"$work/app.log" 2>&1 &
  app_pid=$!
}
# The id of the visible window named exactly $1, waiting up to 20 s.
window_named() {
  local id
  for _ in $(seq 200); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) || true
    [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# Gives the window the keyboard (no window manager runs to do it).
focus() {
  xdotool mousemove --window "$1" 5 5
  xdotool windowfocus --sync "$1"
  sleep 0.3
}
# Clicks at a point of the window's client area.
click_at() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.3; }
# Waits for the program to end; its exit status goes to $status.
wait_exit() {
  for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  status=0
  wait "$app_pid" || status=$?
  app_pid=
}
main_window() {
  window_named 'ТЕЛЕФОННАЯ КНИЖКА' ||
    fail "the main window did not appear: $(cat "$work/app.log"); X server: $(kill -0 "$xvfb_pid" 2>&1 && echo running) $(cat "$work/xvfb.log")"
}
close_main() {
  "$close_window" "$1"
  wait_exit
  [ "$status" = 0 ] || fail "exit status $status after closing"
}

case $scenario in
  add-contact)
    start
    win=$(main_window)
    focus "$win"
    click_at "$win" 170 42            # Edit1
    xdotool type --delay 30 '  Orlov Oleg '
    xdotool key Tab
    xdotool type --delay 30 '8 (495) 123-45-67'
    click_at "$win" 197 132           # Button1, "Добавить"
    [ -n "${E2E_SHOT:-}" ] && import -window root "$E2E_SHOT"
    [ "$(store 'SELECT NAME, TEL FROM tab1')" = 'Orlov Oleg|8 (495) 123-45-67' ] || fail "stored: $(store 'SELECT * FROM tab1')"
    close_main "$win"
    ;;
  enter-clicks-nothing)
    store "INSERT INTO tab1 VALUES ('Иванов', '111')"
    start
    win=$(main_window)
    focus "$win"
    for box in "170 42" "170 90" "522 282"; do   # Edit1, Edit2, Edit3
      click_at "$win" $box
      xdotool type --delay 30 'Petrov'
      xdotool key Return Escape
    done
    sleep 0.5
    [ "$(store 'SELECT NAME FROM tab1')" = 'Иванов' ] || fail "stored: $(store 'SELECT * FROM tab1')"
    # The search did not run either: the row is still there to delete.
    click_at "$win" 197 172           # Button2, "Удалить"
    [ -z "$(store 'SELECT NAME FROM tab1')" ] || fail "Delete found no row"
    close_main "$win"
    ;;
  close-with-pending-edit)
    store "INSERT INTO tab1 VALUES ('Иванов', '111')"
    start
    win=$(main_window)
    focus "$win"
    click_at "$win" 170 42
    xdotool key Tab Tab Tab Tab       # Edit2, Button1, Button2, the grid
    xdotool type --delay 30 'Sidorov'
    close_main "$win"
    [ "$(store 'SELECT NAME FROM tab1')" = 'Иванов' ] || fail "the pending edit was stored"
    ;;
  error-box-then-usable)
    start
    win=$(main_window)
    focus "$win"
    click_at "$win" 197 172           # Delete on the empty table
    box=$(window_named 'Project1') || fail "no error box captioned Project1"
    xdotool windowfocus --sync "$box"
    xdotool key Return
    sleep 0.5
    ! xdotool search --onlyvisible --name '^Project1$' >/dev/null 2>&1 || fail "the error box stayed"
    focus "$win"
    click_at "$win" 170 42
    xdotool type --delay 30 'Orlov'
    click_at "$win" 197 132
    [ "$(store 'SELECT NAME FROM tab1')" = 'Orlov' ] || fail "the window did not go on: $(store 'SELECT * FROM tab1')"
    close_main "$win"
    ;;
  failing-start|missing-alias-file|unreadable-alias-file|malformed-alias-file)
    case $scenario in
      failing-start) printf '[other]\ndriver = sqlite\npath = other.db\n' >"$DBENGINE_CONFIG" ;;
      missing-alias-file) rm "$DBENGINE_CONFIG" ;;
      # A folder in the file's place cannot be read, by root neither.
      unreadable-alias-file) rm "$DBENGINE_CONFIG"; mkdir "$DBENGINE_CONFIG" ;;
      malformed-alias-file) printf '[dbf\ndriver = sqlite\npath = phonebook.db\n' >"$DBENGINE_CONFIG" ;;
    esac
    start
    box=$(window_named 'Application Error') || fail "no Application Error box: $(cat "$work/app.log")"
    ! xdotool search --onlyvisible --name 'ТЕЛЕФОННАЯ КНИЖКА' >/dev/null 2>&1 || fail "the main window appeared"
    xdotool windowfocus --sync "$box"
    xdotool key Return
    wait_exit
    [ "$status" = 1 ] || fail "exit status $status, expected 1"
    ;;
  *)
    fail "unknown scenario"
    ;;
esac
echo "PASS ($scenario)"
