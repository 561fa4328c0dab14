#!/usr/bin/env bash
# phonebook-dav with real clients over the loopback interface: vdirsyncer
# syncing a folder both ways, khard reading that folder, curl over TLS, and
# clients that misbehave (many connections at once, one that never finishes).
# Usage: clients.sh PHONEBOOK_DAV DBADMIN
set -euo pipefail
dav=$1 dbadmin=$2
work=$(mktemp -d)
# The servers' process ids, one a line: start() runs in a subshell.
cleanup() {
  if [ -f "$work/pids" ]; then
    while read -r p; do kill "$p" 2>/dev/null || true; done <"$work/pids"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$work"
cat >aliases.ini <<INI
[dbf]
driver = sqlite
path = pb.db
dav_users = users
INI
export DBENGINE_CONFIG=$work/aliases.ini
"$dbadmin" create dbf >/dev/null
sqlite3 pb.db "INSERT INTO tab1 VALUES ('Иванов Иван', '+7 495 1'), ('Иванов Иван', '+7 495 2'), ('Петров Пётр', '333')"
printf 's3cret\n' | "$dbadmin" dav passwd dbf anna >/dev/null
if "$dav" --listen 127.0.0.1:0 dbf 2>err.txt; then fail "served a table never enabled"; fi
grep -q "dav enable" err.txt || fail "no word of dav enable: $(cat err.txt)"
"$dbadmin" dav enable dbf >/dev/null
grep -q '^anna:\$argon2id\$' users || fail "the password file holds no Argon2 hash"
if grep -q s3cret users; then fail "the password is in the file"; fi

# start PORTVAR ARGS...: runs the server, waits for its port
start() {
  local log=$work/server.$RANDOM.log
  "$dav" "$@" >"$log" 2>&1 &
  echo $! >>"$work/pids"
  for _ in $(seq 50); do grep -q 'serving' "$log" && break; sleep 0.1; done
  sed -n 's|.*://[^:]*:\([0-9]*\)/$|\1|p' "$log"
}
port=$(start --listen 127.0.0.1:0 --timeout 2 dbf)
[ -n "$port" ] || fail "the server did not start"
url=http://127.0.0.1:$port

mkdir -p local status
cat >vdirsyncer.conf <<CONF
[general]
status_path = "$work/status/"
[pair pb]
a = "pb_local"
b = "pb_remote"
collections = null
conflict_resolution = "a wins"
[storage pb_local]
type = "filesystem"
path = "$work/local/"
fileext = ".vcf"
[storage pb_remote]
type = "carddav"
url = "$url/books/dbf/"
username = "anna"
password = "s3cret"
CONF
sync() { vdirsyncer -c vdirsyncer.conf sync >>vdirsyncer.log 2>&1 || fail "vdirsyncer: $(tail -5 vdirsyncer.log)"; }
vdirsyncer -c vdirsyncer.conf discover pb >/dev/null 2>&1 || fail "discovery"
sync
[ "$(ls local | wc -l)" -eq 2 ] || fail "first sync gave $(ls local | wc -l) cards"
grep -q 'TEL:+7 495 2' local/*.vcf || fail "the second number is missing"

# khard reads what vdirsyncer wrote.
cat >khard.conf <<CONF
[addressbooks]
[[pb]]
path = $work/local/
[general]
default_action = list
CONF
HOME=$work khard -c khard.conf list 2>&1 | grep -q 'Петров' || fail "khard does not list the card"

# Added on the client, with what the table cannot hold.
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nUID:phone-1\r\nFN:Сидоров Сидор\r\nN:Сидоров;Сидор;;;\r\nTEL;TYPE=CELL:+7 900 1\r\nEMAIL:s@example.org\r\nADR;TYPE=HOME:;;Тверская 1;Москва;;;\r\nEND:VCARD\r\n' >local/phone-1.vcf
sync
[ "$(sqlite3 pb.db "SELECT tel FROM tab1 WHERE name = 'Сидоров Сидор'")" = "+7 900 1" ] || fail "the client's card is not a row"
# Changed by another program writing the table directly; the card keeps the rest.
sqlite3 pb.db "UPDATE tab1 SET tel = '+7 900 2' WHERE name = 'Сидоров Сидор'; INSERT INTO tab1 VALUES ('Новиков', '777')"
sync
grep -q 'TEL;TYPE=CELL:+7 900 2' local/phone-1.vcf || fail "the changed number did not come back: $(cat local/phone-1.vcf)"
grep -q 'EMAIL:s@example.org' local/phone-1.vcf || fail "the e-mail was lost"
grep -lq 'FN:Новиков' local/*.vcf || fail "the row added directly did not come"
# Edited on the client, then deleted on each side.
sed -i 's/+7 900 2/+7 900 3/' local/phone-1.vcf
sync
[ "$(sqlite3 pb.db "SELECT tel FROM tab1 WHERE name = 'Сидоров Сидор'")" = "+7 900 3" ] || fail "the client's edit is not stored"
rm local/phone-1.vcf
sync
[ "$(sqlite3 pb.db "SELECT count(*) FROM tab1 WHERE name = 'Сидоров Сидор'")" = 0 ] || fail "the client's delete left rows"
sqlite3 pb.db "DELETE FROM tab1 WHERE name = 'Новиков'"
sync
if grep -lq 'FN:Новиков' local/*.vcf; then fail "the row deleted directly stays on the client"; fi
# A conflict: both sides change the same card; the client wins here.
file=$(grep -l 'FN:Петров' local/*.vcf)
sed -i 's/:333/:334/' "$file"
sqlite3 pb.db "UPDATE tab1 SET tel = '335' WHERE name = 'Петров Пётр'"
sync
[ "$(sqlite3 pb.db "SELECT tel FROM tab1 WHERE name = 'Петров Пётр'")" = "334" ] || fail "the conflict was not resolved"

# A second copy of the server on the same store: what one stored, the other
# serves, and one's sync token is good at the other (nothing is kept in them).
port2=$(start --listen 127.0.0.1:0 dbf)
tok=$(curl -sf -u anna:s3cret -X REPORT -H 'Depth: 0' --data '<d:sync-collection xmlns:d="DAV:"><d:sync-token/><d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop></d:sync-collection>' "$url/books/dbf/" | sed -n 's|.*<d:sync-token>\([^<]*\)</d:sync-token>.*|\1|p')
[ -n "$tok" ] || fail "no sync token"
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nUID:lb-1\r\nFN:Балансир\r\nTEL:555\r\nEND:VCARD\r\n' |
  curl -sf -u anna:s3cret -X PUT -H 'Content-Type: text/vcard' --data-binary @- "$url/books/dbf/lb-1.vcf" >/dev/null || fail "PUT"
curl -sf -u anna:s3cret "http://127.0.0.1:$port2/books/dbf/lb-1.vcf" | grep -q 'FN:Балансир' || fail "the other copy does not serve the card"
curl -sf -u anna:s3cret -X REPORT -H 'Depth: 0' --data "<d:sync-collection xmlns:d=\"DAV:\"><d:sync-token>$tok</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop></d:sync-collection>" "http://127.0.0.1:$port2/books/dbf/" | grep -q 'lb-1.vcf' || fail "the other copy does not take the token"
curl -sf -u anna:s3cret -X DELETE "http://127.0.0.1:$port2/books/dbf/lb-1.vcf" >/dev/null || fail "DELETE"

# A body of 100 MB, with its length said and without (chunked): 413, nothing stored.
for how in length chunked; do
  if [ $how = length ]; then
    code=$(head -c 100000000 /dev/zero | curl -s -o /dev/null -w '%{http_code}' -u anna:s3cret -X PUT -H 'Content-Type: text/vcard' --data-binary @- "$url/books/dbf/big.vcf")
  else
    code=$(head -c 100000000 /dev/zero | curl -s -o /dev/null -w '%{http_code}' -u anna:s3cret -H 'Content-Type: text/vcard' -T - "$url/books/dbf/big.vcf")
  fi
  [ "$code" = 413 ] || fail "a 100 MB body ($how) gave $code"
done

# Desk phones.
curl -sf -u anna:s3cret "$url/directory.xml?format=yealink" | grep -q '<Telephone>334</Telephone>' || fail "directory"

# Many connections at once, one that never finishes: a clear status, nothing else slowed.
python3 - "$port" <<'PY' || fail "misbehaving clients"
import socket, sys, time, base64
port = int(sys.argv[1])
idle = []
for _ in range(1000):
    s = socket.create_connection(("127.0.0.1", port))
    idle.append(s)
slow = socket.create_connection(("127.0.0.1", port))
slow.sendall(b"PROPFIND /books/dbf/ HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n<d:")
t = time.time()
s = socket.create_connection(("127.0.0.1", port))
auth = base64.b64encode(b"anna:s3cret").decode()
s.sendall(("GET /books/dbf/c1.vcf HTTP/1.1\r\nHost: x\r\nAuthorization: Basic %s\r\nConnection: close\r\n\r\n" % auth).encode())
reply = b""
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    reply += chunk
assert reply.startswith(b"HTTP/1.1 200"), reply[:80]
assert time.time() - t < 3, "a normal request waited %.1f s" % (time.time() - t)
slow.settimeout(10)
t = time.time()
try:
    while slow.recv(4096):
        pass
except ConnectionResetError:
    pass
assert time.time() - t < 8, "the slow client was not cut off"
for c in idle:
    c.close()
PY

# TLS: a certificate of its own, and plain HTTP refused beyond the loopback.
if command -v certtool >/dev/null; then
  certtool --generate-privkey --outfile key.pem >/dev/null 2>&1
  printf 'cn = localhost\nip_address = 127.0.0.1\nexpiration_days = 2\ntls_www_server\n' >cert.cfg
  certtool --generate-self-signed --load-privkey key.pem --template cert.cfg --outfile cert.pem >/dev/null 2>&1
  tport=$(start --listen 127.0.0.1:0 --tls-cert cert.pem --tls-key key.pem dbf)
  code=$(curl -s -o /dev/null -w '%{http_code}' --cacert cert.pem -u anna:s3cret -X PROPFIND -H 'Depth: 0' "https://127.0.0.1:$tport/books/dbf/")
  [ "$code" = 207 ] || fail "PROPFIND over TLS gave $code"
fi
if "$dav" --listen 0.0.0.0:0 dbf 2>err.txt; then fail "plain HTTP was offered beyond the loopback"; fi
grep -q 'loopback' err.txt || fail "no word of the loopback: $(cat err.txt)"

# dbadmin's other dav commands.
"$dbadmin" dav enable dbf | grep -q 'left unchanged' || fail "a second dav enable changed something"
"$dbadmin" dav passwd dbf anna --remove >/dev/null
if grep -q '^anna:' users; then fail "dav passwd --remove left the user"; fi
if "$dbadmin" dav passwd dbf nobody --remove 2>/dev/null; then fail "removed a user who was not there"; fi
if printf '\n' | "$dbadmin" dav passwd dbf bob 2>/dev/null; then fail "took an empty password"; fi
"$dbadmin" dav purge dbf --days 0 | grep -q '^Forgot [1-9]' || fail "dav purge forgot nothing"
"$dbadmin" dav disable dbf >/dev/null
[ "$(sqlite3 pb.db "SELECT count(*) FROM sqlite_schema WHERE name LIKE 'dav_%'")" = 0 ] || fail "dav disable left tables or triggers"
[ "$(sqlite3 pb.db "SELECT count(*) FROM tab1")" -gt 0 ] || fail "dav disable touched the rows"
echo "phonebook-dav clients: all passed"
