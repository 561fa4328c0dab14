#!/usr/bin/env bash
# End-to-end runs of the real Project1 on a virtual X server, driven by
# xdotool. Usage: run.sh SCENARIO PROJECT1 DBADMIN CLOSE_WINDOW [LAUNCHER]
# The scenario installed-package builds the Debian package with
# scripts/package (source tree $PHONEBOOK_SOURCE_DIR, build tree
# $PHONEBOOK_PACKAGE_BUILD_DIR), checks it and runs the programs it holds;
# wayland starts Project1 under a headless Wayland compositor.
# Exits 77 (skipped) when Xvfb, xdotool or sqlite3 is missing. Typed texts
# are Latin: xdotool types other letters by remapping a key on the fly,
# which drops letters on a busy machine (Cyrillic input is tested
# offscreen).
set -euo pipefail
scenario=$1 project1=$2 dbadmin=$3 close_window=$4 launcher=${5:-}
tools="Xvfb xdotool sqlite3"
case $scenario in
  installed-package) tools+=" lintian appstreamcli desktop-file-validate dpkg-shlibdeps xprop" ;;
  wayland) tools+=" weston" ;;
  accessibility) tools+=" dbus-daemon /usr/libexec/at-spi-bus-launcher /usr/bin/python3" ;;
esac
for tool in $tools; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
# The screen: a small one at 1.5x scale shows a window kept on screen.
screen=1024x768
[ "$scenario" = small-screen ] && screen=1280x900

work=$(mktemp -d)
xvfb_pid= app_pid= weston_pid= bus_pid= atspi_pid= more_pids=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  for pid in $more_pids; do kill "$pid" 2>/dev/null || true; done
  [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null || true
  [ -n "$atspi_pid" ] && kill "$atspi_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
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
  Xvfb ":$number" -screen 0 "${screen}x24" -dpi 96 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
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
# Whether the answer to query $1 becomes $2 within 10 s: a write that a
# click asks for reaches the store once the window has handled the click,
# which on a loaded machine may be later than the click's own pause.
stored_becomes() {
  for _ in $(seq 100); do
    [ "$(store "$1")" = "$2" ] && return 0
    sleep 0.1
  done
  return 1
}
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
    stored_becomes 'SELECT NAME, TEL FROM tab1' 'Orlov Oleg|8 (495) 123-45-67' || fail "stored: $(store 'SELECT * FROM tab1')"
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
    stored_becomes 'SELECT NAME FROM tab1' '' || fail "Delete found no row"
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
  close-while-reading)
    # Reads of the grid wait on the store, held by another program, when
    # the window closes: it ends at once, status 0, the lock still held.
    store "PRAGMA journal_mode = DELETE" >/dev/null
    store "WITH RECURSIVE i(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM i WHERE n < 200000)
           INSERT INTO tab1 SELECT 'n' || n, 'tel' || n FROM i"
    start
    win=$(main_window)
    sleep 1                           # the count is in
    mkfifo "$work/lock"
    sqlite3 "$work/phonebook.db" <"$work/lock" >/dev/null 2>&1 &
    lock_pid=$!
    exec 3>"$work/lock"               # the lock lasts until fd 3 closes
    echo 'BEGIN EXCLUSIVE;' >&3
    sleep 0.5
    ! store "SELECT count(*) FROM tab1" >/dev/null 2>&1 || fail "the other program holds no lock"
    xdotool mousemove --window "$win" 450 150
    for _ in 1 2 3 4 5 6; do xdotool click 5; done   # the wheel: rows not read yet
    sleep 0.3
    close_main "$win"
    kill -0 "$lock_pid" 2>/dev/null || fail "the window waited for the lock to go"
    exec 3>&-
    wait "$lock_pid" || true
    ;;
  type-after-click)
    # A cell clicked and typed into at once, as a fast typist does: every
    # key lands in the clicked cell, in order, whatever the pause between
    # the click and the first key (a second click on the current cell opens
    # its editor only after the double-click time has passed).
    store "INSERT INTO tab1 VALUES ('Ivanov', '111'), ('Petrov', '222'), ('Sidorov', '333')"
    start
    win=$(main_window)
    focus "$win"
    click_at "$win" 300 75            # the second row's name: it becomes current
    tries=0
    for pause in 0.05 0.1 0.15 0.2 0.25 0.3 0.35 0.05 0.1 0.15 0.2 0.25 0.3 0.35; do
      tries=$((tries + 1))
      text="Name$tries"
      xdotool mousemove --window "$win" 300 75 click 1
      sleep "$pause"
      xdotool type --delay 25 "$text"
      xdotool key Return Up Down      # the cell into the row, the row stored
      stored_becomes "SELECT NAME FROM tab1 WHERE TEL = '222'" "$text" ||
        fail "typed $text $pause s after the click, stored $(store "SELECT NAME FROM tab1 WHERE TEL = '222'")"
    done
    close_main "$win"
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
    stored_becomes 'SELECT NAME FROM tab1' 'Orlov' || fail "the window did not go on: $(store 'SELECT * FROM tab1')"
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
  launcher-read-only-store)
    # The default phone book in a folder its user cannot write: the
    # launcher opens it for browsing, as Project1 alone does, and prepares
    # nothing. The user is nobody (root writes anywhere).
    command -v setpriv >/dev/null || { echo "skipped: setpriv is not installed"; exit 77; }
    chmod 755 "$work"
    export HOME=$work/home XDG_DATA_HOME=$work/home/data
    unset DBENGINE_CONFIG XDG_CONFIG_HOME
    "$dbadmin" init-default >/dev/null
    sqlite3 "$XDG_DATA_HOME/phonebook/phonebook.db" "INSERT INTO tab1 VALUES ('Иванов', '111')"
    config_before=$(cat "$HOME/.config/dbengine/aliases.ini")
    chmod -R a+rX "$HOME"
    mkdir "$work/run-nobody"
    chown nobody "$work/run-nobody"
    chmod 700 "$work/run-nobody"
    XDG_RUNTIME_DIR=$work/run-nobody PATH=$(dirname "$project1"):$(dirname "$dbadmin"):$PATH \
      setpriv --reuid=nobody --regid=nogroup --clear-groups "$launcher" >"$work/app.log" 2>&1 &
    app_pid=$!
    win=$(main_window)
    [ "$(cat "$HOME/.config/dbengine/aliases.ini")" = "$config_before" ] || fail "the configuration was changed"
    close_main "$win"
    ;;
  launcher-missing-store)
    # The configured phone book is on a share that is not mounted: its
    # folder is there, its file is not. The launcher makes no empty phone
    # book there; Project1's error box says what is missing.
    mkdir "$work/share"
    printf '[dbf]\ndriver = sqlite\npath = share/phonebook.db\n' >"$DBENGINE_CONFIG"
    PATH=$(dirname "$project1"):$(dirname "$dbadmin"):$PATH "$launcher" >"$work/app.log" 2>&1 &
    app_pid=$!
    box=$(window_named 'Application Error') || fail "no Application Error box: $(cat "$work/app.log")"
    ! xdotool search --onlyvisible --name 'ТЕЛЕФОННАЯ КНИЖКА' >/dev/null 2>&1 || fail "the main window appeared"
    [ ! -e "$work/share/phonebook.db" ] || fail "an empty phone book was made on the share"
    xdotool windowfocus --sync "$box"
    xdotool key Return
    wait_exit
    [ "$status" = 1 ] || fail "exit status $status, expected 1"
    ;;
  small-screen)
    # 1280x900 at 1.5x is 853x600 of the window's own pixels: the window
    # moves up and left just enough to be seen whole, its size as designed.
    export QT_SCALE_FACTOR=1.5
    start
    win=$(main_window)
    sleep 0.3
    eval "$(xdotool getwindowgeometry --shell "$win")"
    [ "$X,$Y" = "222,351" ] || fail "the window is at $X,$Y, not at 222,351 (148,234 at 1.5x)"
    [ "${WIDTH}x$HEIGHT" = 1058x549 ] || fail "the window is ${WIDTH}x$HEIGHT, not 1058x549 (705x366 at 1.5x)"
    close_main "$win"
    ;;
  wayland)
    # As on a Wayland desktop, where an X server (XWayland) runs beside the
    # compositor: Qt picks its Wayland plugin for a Wayland session.
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    weston --backend=headless-backend.so --socket=wayland-e2e --idle-time=0 >"$work/weston.log" 2>&1 &
    weston_pid=$!
    for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/wayland-e2e" ] && break; sleep 0.1; done
    [ -S "$XDG_RUNTIME_DIR/wayland-e2e" ] || fail "weston did not start: $(cat "$work/weston.log")"
    (unset QT_QPA_PLATFORM; XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=wayland-e2e WAYLAND_DEBUG=1 exec "$project1") \
      >"$work/app.log" 2>&1 &
    app_pid=$!
    # The window is up once it has its title and app id, has answered the
    # compositor's configure and has shown its first picture.
    shown() {
      grep -q 'set_title("ТЕЛЕФОННАЯ КНИЖКА")' "$work/app.log" &&
        grep -q 'set_app_id("phonebook")' "$work/app.log" &&
        grep -q 'xdg_surface@[0-9]*\.ack_configure(' "$work/app.log" &&
        grep -q 'wl_surface@[0-9]*\.attach(wl_buffer@' "$work/app.log"
    }
    for _ in $(seq 200); do
      shown && break
      kill -0 "$app_pid" 2>/dev/null || fail "Project1 ended: $(grep -v '^\[' "$work/app.log" | tail -n 20)"
      sleep 0.1
    done
    shown || fail "no window appeared: $(grep -v '^\[' "$work/app.log" | tail -n 20)"
    ! xdotool search --name 'ТЕЛЕФОННАЯ КНИЖКА' >/dev/null 2>&1 || fail "the window went to the X server"
    ;;
  open-files)
    # The desktop entry's command with files, as a file manager runs it:
    # the window opens and imports them, then says what came in.
    printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Orlov Oleg\r\nTEL:1\r\nTEL:2\r\nEND:VCARD\r\n' >"$work/phone.vcf"
    printf 'Name,Phone\r\nOrlov Oleg,2\r\nPetrov Petr,3\r\n' >"$work/more.csv"
    PATH=$(dirname "$project1"):$(dirname "$dbadmin"):$PATH "$launcher" "$work/phone.vcf" "$work/more.csv" \
      >"$work/app.log" 2>&1 &
    app_pid=$!
    win=$(main_window)
    box=$(window_named 'Project1') || fail "no summary box: $(cat "$work/app.log")"
    stored_becomes 'SELECT NAME, TEL FROM tab1 ORDER BY rowid' "$(printf 'Orlov Oleg|1\nOrlov Oleg|2\nPetrov Petr|3')" ||
      fail "stored: $(store 'SELECT * FROM tab1')"
    xdotool windowfocus --sync "$box"
    xdotool key Return
    sleep 0.3
    close_main "$win"
    ;;
  menu-starts-raise)
    # Starts from the menu (the launcher) of one phone book share its window:
    # a later one raises it, with a file imports it there. Project1 run by
    # hand, and the menu's start of another phone book, open windows of
    # their own.
    menu_path=$(dirname "$project1"):$(dirname "$dbadmin"):$PATH
    menu() { PATH=$menu_path "$launcher" "$@"; }
    windows() { xdotool search --onlyvisible --name '^ТЕЛЕФОННАЯ КНИЖКА$' 2>/dev/null | sort; }
    windows_become() {
      for _ in $(seq 200); do [ "$(windows | wc -l)" = "$1" ] && return 0; sleep 0.1; done
      return 1
    }
    # Whether process $1 runs (an ended child not yet waited for does not).
    running() { [ -r "/proc/$1/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status"; }
    # Two starts at one moment, with none running: one window, shown by
    # whichever of them bound the channel first; the other raises it.
    menu >"$work/app.log" 2>&1 &
    app_pid=$!
    menu >"$work/twin.log" 2>&1 &
    twin_pid=$!
    more_pids=$twin_pid
    first=$(main_window)
    for _ in $(seq 150); do running "$app_pid" && running "$twin_pid" || break; sleep 0.1; done
    if running "$app_pid"; then ended=$twin_pid; else ended=$app_pid app_pid=$twin_pid; fi
    ! running "$ended" || fail "both of two starts at one moment still run: $(cat "$work/app.log" "$work/twin.log")"
    ended_status=0
    wait "$ended" || ended_status=$?
    [ "$ended_status" = 0 ] || fail "the start that raised ended with status $ended_status"
    sleep 0.5
    [ "$(windows | wc -l)" = 1 ] || fail "two starts at one moment opened $(windows | wc -l) windows"

    "$project1" >"$work/hand.log" 2>&1 &
    more_pids+=" $!"
    windows_become 2 || fail "Project1 run by hand opened no window of its own: $(cat "$work/hand.log")"
    hand=$(windows | grep -vx "$first")
    focus "$hand"
    menu >"$work/again.log" 2>&1 || fail "a start from the menu failed: $(cat "$work/again.log")"
    sleep 0.5
    [ "$(windows | wc -l)" = 2 ] || fail "a start from the menu stacked another window"
    [ "$(xdotool getwindowfocus)" = "$first" ] || fail "the running window did not come forward: focus $(xdotool getwindowfocus), first $first, by hand $hand"

    printf 'Name,Phone\r\nOrlov Oleg,2\r\n' >"$work/more.csv"
    (cd / && menu "${work#/}/more.csv") >"$work/file.log" 2>&1 || fail "a start with a file failed: $(cat "$work/file.log")"
    stored_becomes 'SELECT NAME, TEL FROM tab1' 'Orlov Oleg|2' || fail "the running window imported nothing"
    box=$(window_named 'Project1') || fail "no summary box in the running window"
    xdotool windowfocus --sync "$box"
    xdotool key Return
    [ "$(windows | wc -l)" = 2 ] || fail "a start with a file stacked another window"

    printf '[dbf]\ndriver = sqlite\npath = other.db\n' >"$work/other.ini"
    DBENGINE_CONFIG=$work/other.ini "$dbadmin" create dbf >/dev/null
    DBENGINE_CONFIG=$work/other.ini menu >"$work/other.log" 2>&1 &
    more_pids+=" $!"
    windows_become 3 || fail "the menu's start of another phone book opened no window: $(cat "$work/other.log")"
    close_main "$first"
    ;;
  undo-delete-dbf)
    # On an old installation's .dbf file, "Удалить" then Ctrl+Z: the very
    # record is recalled (its flag cleared), none is appended.
    printf '[dbf]\ndriver = xbase\npath = phones\n' >"$DBENGINE_CONFIG"
    "$dbadmin" create dbf >/dev/null
    printf 'Name,Phone\r\nAnna,111\r\nBoris,222\r\nClara,333\r\n' >"$work/three.csv"
    "$dbadmin" import dbf "$work/three.csv" >/dev/null
    # The record count and each record's deletion flag, from the file's bytes.
    records() {
      /usr/bin/python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read()
count, header, length = struct.unpack("<IHH", data[4:12])
print(count, "".join("*" if data[header + i * length] == 42 else "-" for i in range(count)))' "$work/phones/tab1.dbf"
    }
    [ "$(records)" = "3 ---" ] || fail "the file holds $(records)"
    start
    win=$(main_window)
    focus "$win"
    click_at "$win" 197 172           # Button2, "Удалить": the first row
    for _ in $(seq 100); do [ "$(records)" = "3 *--" ] && break; sleep 0.1; done
    [ "$(records)" = "3 *--" ] || fail "after the delete the file holds $(records)"
    xdotool key ctrl+z
    for _ in $(seq 100); do [ "$(records)" = "3 ---" ] && break; sleep 0.1; done
    [ "$(records)" = "3 ---" ] || fail "after Ctrl+Z the file holds $(records), not the record recalled"
    close_main "$win"
    ;;
  accessibility)
    /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "skipped: python3-pyatspi is not installed"; exit 77; }
    # A session bus of our own and the accessibility bus beside it, as a
    # desktop starts them; Qt talks to them as it would to a screen reader.
    dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$work/bus" 4>"$work/bus.pid" ||
      fail "no session bus"
    bus_pid=$(cat "$work/bus.pid")
    export DBUS_SESSION_BUS_ADDRESS=$(cat "$work/bus")
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/atspi.log" 2>&1 &
    atspi_pid=$!
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
    store "INSERT INTO tab1 VALUES ('Anna', '111'), ('Boris', '222'), ('Clara', '333')"
    start
    win=$(main_window)
    focus "$win"
    click_at "$win" 300 60            # the name cell of the first row
    # Each key announces one cell, the one it lands on; onto a new row at
    # the end and back; the cell editor is named by its column.
    /usr/bin/python3 "$(dirname "$0")/a11y.py" phonebook 'ТЕЛЕФОННАЯ КНИЖКА' \
      'Tab=table cell:111' 'Tab=table cell:Boris' 'shift+Tab=table cell:111' 'Tab=table cell:Boris' \
      'Tab=table cell:222' 'Tab=table cell:Clara' 'Tab=table cell:333' 'Tab=table cell:' \
      'shift+Tab=table cell:333' 'F2=text:Телефон' 'Escape=table:Контакты' >"$work/a11y.log" 2>&1 ||
      fail "$(cat "$work/a11y.log")"
    close_main "$win"
    ;;
  call)
    # A desktop with a program for tel: links, of the user's own, as
    # xdg-open finds it; Shift+F10 opens the grid's menu, whose second item
    # is then "Позвонить".
    command -v xdg-open >/dev/null || { echo "skipped: xdg-open is not installed"; exit 77; }
    unset XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID BROWSER
    export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
    mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
    printf '#!/bin/sh\nprintf "%%s\\n" "$1" >"%s/called"\n' "$work" >"$work/dialer"
    chmod +x "$work/dialer"
    printf '[Desktop Entry]\nType=Application\nName=Dialer\nExec=%s %%u\nMimeType=x-scheme-handler/tel;\n' \
      "$work/dialer" >"$XDG_DATA_HOME/applications/test-dialer.desktop"
    printf '[Default Applications]\nx-scheme-handler/tel=test-dialer.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"
    store "INSERT INTO tab1 VALUES ('Anna', '8 (495) 123-45-67 доб. 1')"
    start
    win=$(main_window)
    focus "$win"
    click_at "$win" 300 60            # the first row
    xdotool key shift+F10
    sleep 0.5
    xdotool key Down Down Return
    for _ in $(seq 100); do [ -s "$work/called" ] && break; sleep 0.1; done
    [ "$(cat "$work/called" 2>/dev/null)" = "tel:84951234567" ] ||
      fail "the dialer was called with '$(cat "$work/called" 2>/dev/null)': $(cat "$work/app.log")"
    close_main "$win"
    ;;
  installed-package)
    # Two compile jobs: the other tests run meanwhile.
    deb=$(BUILD_DIR=$PHONEBOOK_PACKAGE_BUILD_DIR "$PHONEBOOK_SOURCE_DIR/scripts/package" -j 2 | tail -n 1)
    [ -f "$deb" ] || fail "no package was built"
    expected=phonebook_$(dpkg-deb -f "$deb" Version)_$(dpkg --print-architecture).deb
    [ "$(basename "$deb")" = "$expected" ] || fail "the package is named $(basename "$deb"), not $expected"
    # initial-upload-closes-no-bugs: the package goes to no Debian archive,
    # so there is no bug asking for it that its first upload could close.
    lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "$deb" >"$work/lintian.log" 2>&1 ||
      fail "lintian: $(cat "$work/lintian.log")"
    dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6 (>=' || fail "dpkg-shlibdeps found no dependencies"
    dpkg-deb -x "$deb" "$work/root"
    usr=$work/root/usr
    for file in bin/Project1 bin/dbadmin bin/phonebook share/applications/phonebook.desktop \
                share/icons/hicolor/scalable/apps/phonebook.svg share/metainfo/phonebook.metainfo.xml \
                share/man/man1/Project1.1.gz share/man/man1/dbadmin.1.gz share/doc/phonebook/copyright \
                bin/phonebook-dav share/man/man1/phonebook-dav.1.gz; do
      [ -f "$usr/$file" ] || fail "the package lacks /usr/$file"
    done
    unit=$work/root/lib/systemd/system/phonebook-dav.service
    [ -f "$unit" ] || fail "the package lacks the systemd unit of phonebook-dav"
    grep -q '^ExecStart=/usr/bin/phonebook-dav ' "$unit" || fail "the unit does not start /usr/bin/phonebook-dav"
    entry=$usr/share/applications/phonebook.desktop
    desktop-file-validate "$entry" || fail "desktop-file-validate failed"
    appstreamcli validate --no-net "$usr/share/metainfo/phonebook.metainfo.xml" >"$work/appstream.log" 2>&1 ||
      fail "appstreamcli: $(cat "$work/appstream.log")"

    # The menu's command on a fresh account prepares the default phone
    # book and opens the window, which names the entry as its class.
    grep -qx 'MimeType=text/vcard;text/x-vcard;text/csv;' "$entry" || fail "the entry opens no contact files"
    # Without files the field code %F stands for nothing.
    command=$(sed -n 's/^Exec=//p' "$entry" | sed 's/ %F$//')
    wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
    export PATH=$usr/bin:$PATH
    unset DBENGINE_CONFIG XDG_CONFIG_HOME XDG_DATA_HOME
    export HOME=$work/home
    mkdir "$HOME"
    (cd "$HOME" && exec $command) >"$work/app.log" 2>&1 &
    app_pid=$!
    win=$(main_window)
    [ -f "$HOME/.config/dbengine/aliases.ini" ] && [ -f "$HOME/.local/share/phonebook/phonebook.db" ] ||
      fail "the default phone book was not made: $(cat "$work/app.log")"
    xprop -id "$win" WM_CLASS | grep -q "\"$wm_class\"\$" || fail "$(xprop -id "$win" WM_CLASS), StartupWMClass=$wm_class"
    # Read whole: with pipefail, a reader that stops early makes xprop's
    # SIGPIPE the pipeline's status.
    xprop -id "$win" _NET_WM_ICON >"$work/icon.txt" || true
    grep -q 'Icon (' "$work/icon.txt" || fail "the window has no icon: $(head -c 200 "$work/icon.txt")"
    close_main "$win"

    # When preparing fails, a box says why and the window never opens.
    export HOME=$work/home2
    mkdir "$HOME"
    touch "$HOME/.config"
    (cd "$HOME" && exec $command) >"$work/app.log" 2>&1 &
    app_pid=$!
    box=$(window_named 'Phone Book') || fail "no box for the failure: $(cat "$work/app.log")"
    ! xdotool search --onlyvisible --name 'ТЕЛЕФОННАЯ КНИЖКА' >/dev/null 2>&1 || fail "the main window appeared"
    grep -q "Cannot create the folder $HOME/.config/dbengine" "$work/app.log" || fail "the reason was lost: $(cat "$work/app.log")"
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
