"""CardDAV cases of bench/run: phonebook-dav on SQLite and PostgreSQL against
Radicale (Debian's CardDAV server, one file per card) on the same cards, in
the same run, taking turns.

Cases (each timed from the client's side over the loopback, with the
server's own CPU time from /proc beside it):
  list        the first full listing: PROPFIND Depth 1 asking for getetag
  multiget    an addressbook-multiget of every card (in requests of at most
              100,000 hrefs), with address-data
  sync_none   a sync-collection with the token of the last sync, nothing changed
  sync_one    the same after one card changed (a row written by another
              program for ours, a PUT for Radicale, neither timed)
  put         a PUT of a new card into the full book
  client_full, client_one
              vdirsyncer's first sync of the book into an empty folder, and its
              sync after one change (the process's time), at the sizes up to
              --dav-client-max
Memory: the server's peak resident set after the cases.
"""

import base64
import http.client
import json
import os
import re
import shutil
import socket
import sqlite3
import statistics
import subprocess
import time

DAV_CASES = ["list", "multiget", "sync_none", "sync_one", "put", "client_full", "client_one"]
PEERS = ["ours", "radicale"]
USER, PASSWORD = "bench", "bench-password"


def log(*parts):
    import sys
    print(*parts, file=sys.stderr, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    """CPU time of the process now: the larger of what its live threads have
    used, in nanoseconds (schedstat), and the whole process's, threads that
    ended included, in clock ticks of 10 ms (stat); a server whose threads
    outlive the request is measured by the first, one whose threads end with
    it (Radicale) by the second."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return ticks, live_cpu_seconds(pid)


def cpu_between(before, after):
    return max(after[0] - before[0], after[1] - before[1])


def live_cpu_seconds(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total / 1e9


def peak_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return None


class Client:
    """One kept-alive connection, as a client's sync uses."""

    def __init__(self, port, user=USER):
        self.port = port
        self.auth = "Basic " + base64.b64encode(f"{user}:{PASSWORD}".encode()).decode()
        self.connection = None

    def request(self, method, path, body=b"", headers=None):
        for attempt in range(2):
            if self.connection is None:
                self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=3600)
            try:
                h = {"Authorization": self.auth, "Content-Type": "application/xml; charset=utf-8"}
                h.update(headers or {})
                self.connection.request(method, path, body=body, headers=h)
                response = self.connection.getresponse()
                data = response.read()
                if response.getheader("Connection", "").lower() == "close":
                    self.connection.close()
                    self.connection = None
                return response.status, response, data
            except (ConnectionError, http.client.HTTPException):
                self.connection = None
                if attempt:
                    raise


PROPFIND = (b'<?xml version="1.0"?><d:propfind xmlns:d="DAV:"><d:prop><d:getetag/></d:prop></d:propfind>')


def multiget_body(hrefs):
    return ('<?xml version="1.0"?><c:addressbook-multiget xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav">'
            '<d:prop><d:getetag/><c:address-data/></d:prop>' +
            "".join(f"<d:href>{h}</d:href>" for h in hrefs) + "</c:addressbook-multiget>").encode()


def sync_body(token):
    return ('<?xml version="1.0"?><d:sync-collection xmlns:d="DAV:"><d:sync-token>' + (token or "") +
            '</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop></d:sync-collection>').encode()


HREF = re.compile(rb"<(?:\w+:)?href>([^<]*\.vcf)</(?:\w+:)?href>")
TOKEN = re.compile(rb"<(?:\w+:)?sync-token>([^<]*)</(?:\w+:)?sync-token>")


class Server:
    """A running CardDAV server with its book: `base` is the book's path."""

    def __init__(self, name, process, port, base, change_one, user=USER):
        self.name = name
        self.process = process
        self.port = port
        self.base = base
        self.user = user
        self.change_one = change_one  # changes one card behind the client's back
        self.client = Client(port, user)

    def timed(self, method, path, body=b"", headers=None, expect=(200, 201, 204, 207)):
        cpu = cpu_seconds(self.process.pid)
        start = time.perf_counter()
        status, response, data = self.client.request(method, path, body, headers)
        wall = time.perf_counter() - start
        if status not in expect:
            raise RuntimeError(f"{self.name}: {method} {path} answered {status}: {data[:200]!r}")
        return wall, cpu_between(cpu, cpu_seconds(self.process.pid)), response, data

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()


def wait_listening(port, process, log_path, seconds=120):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if process.poll() is not None:
            with open(log_path) as f:
                raise RuntimeError(f"the server stopped: {f.read()[-500:]}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError("the server did not start listening")


def start_ours(dav_bin, dbadmin, config, work_dir, label, change_one, user):
    port = free_port()
    log_path = os.path.join(work_dir, f"dav-{label}.log")
    env = dict(os.environ, DBENGINE_CONFIG=config)
    process = subprocess.Popen([dav_bin, "--listen", f"127.0.0.1:{port}", "--timeout", "3600", "dbf"],
                               stdout=subprocess.DEVNULL, stderr=open(log_path, "w"), env=env)
    wait_listening(port, process, log_path)
    return Server("ours", process, port, "/books/dbf/", change_one, user)


# Radicale is a package of the system's Python, whatever python3 comes first on PATH.
SYSTEM_PYTHON = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else "python3"


def radicale_available():
    return subprocess.run([SYSTEM_PYTHON, "-c", "import radicale"], capture_output=True).returncode == 0


def start_radicale(cards_file, work_dir, label):
    """Radicale on a folder of one file per card, made from `cards_file`."""
    root = os.path.join(work_dir, f"radicale-{label}")
    shutil.rmtree(root, ignore_errors=True)
    book = os.path.join(root, "collection-root", USER, "book")
    os.makedirs(book)
    with open(os.path.join(book, ".Radicale.props"), "w") as f:
        json.dump({"tag": "VADDRESSBOOK"}, f)
    with open(cards_file, "rb") as f:
        data = f.read()
    for n, card in enumerate(data.split(b"END:VCARD\r\n")):
        if card.strip():
            with open(os.path.join(book, f"card{n}.vcf"), "wb") as out:
                out.write(card + b"END:VCARD\r\n")
    port = free_port()
    log_path = os.path.join(work_dir, f"radicale-{label}.log")
    process = subprocess.Popen([SYSTEM_PYTHON, "-m", "radicale", "--config", "", "--storage-filesystem-folder", root,
                                "--server-hosts", f"127.0.0.1:{port}", "--auth-type", "none",
                                "--logging-level", "warning"],
                               stdout=subprocess.DEVNULL, stderr=open(log_path, "w"))
    wait_listening(port, process, log_path)
    server = Server("radicale", process, port, f"/{USER}/book/", None)

    def change_one():
        status, _, card = server.client.request("GET", server.base + "card0.vcf")
        changed = card.replace(b"END:VCARD", b"NOTE:changed " + str(time.time()).encode() + b"\r\nEND:VCARD")
        server.client.request("PUT", server.base + "card0.vcf", changed, {"Content-Type": "text/vcard"})

    server.change_one = change_one
    return server


def measure_server(server, reps):
    """{case: (wall seconds, server cpu seconds)} and the number of cards."""
    out = {}
    walls, cpus = [], []
    hrefs = []
    for _ in range(reps["list"]):
        wall, cpu, _, data = server.timed("PROPFIND", server.base, PROPFIND, {"Depth": "1"})
        walls.append(wall)
        cpus.append(cpu)
        hrefs = [h.decode() for h in HREF.findall(data)]
    out["list"] = (statistics.median(walls), statistics.median(cpus))
    walls, cpus = [], []
    for _ in range(reps["multiget"]):
        wall = cpu = 0
        for i in range(0, len(hrefs), 100_000):
            w, c, _, _ = server.timed("REPORT", server.base, multiget_body(hrefs[i:i + 100_000]), {"Depth": "1"})
            wall, cpu = wall + w, cpu + c
        walls.append(wall)
        cpus.append(cpu)
    out["multiget"] = (statistics.median(walls), statistics.median(cpus))
    _, _, _, data = server.timed("REPORT", server.base, sync_body(None), {"Depth": "0"})
    token = TOKEN.search(data).group(1).decode()
    for case in ["sync_none", "sync_one"]:
        walls, cpus = [], []
        for _ in range(reps["sync"]):
            if case == "sync_one":
                server.change_one()
            wall, cpu, _, data = server.timed("REPORT", server.base, sync_body(token), {"Depth": "0"})
            found = len(HREF.findall(data))
            if found != (1 if case == "sync_one" else 0):
                log(f"warning: {server.name} {case} listed {found} cards")
            token = TOKEN.search(data).group(1).decode()
            walls.append(wall)
            cpus.append(cpu)
        out[case] = (statistics.median(walls), statistics.median(cpus))
    walls, cpus = [], []
    for n in range(reps["sync"]):
        uid = f"bench-{time.time_ns()}-{n}"
        card = (f"BEGIN:VCARD\r\nVERSION:3.0\r\nUID:{uid}\r\nFN:Новиков Бенч {uid}\r\nN:Новиков;Бенч;;;\r\n"
                f"TEL;TYPE=CELL:+7 900 {n}\r\nEND:VCARD\r\n").encode()
        wall, cpu, _, _ = server.timed("PUT", server.base + uid + ".vcf", card,
                                       {"Content-Type": "text/vcard", "If-None-Match": "*"})
        walls.append(wall)
        cpus.append(cpu)
    out["put"] = (statistics.median(walls), statistics.median(cpus))
    return out, len(hrefs)


def measure_client(server, work_dir, label):
    """vdirsyncer's first sync into an empty folder and its sync after one change."""
    folder = os.path.join(work_dir, f"vdir-{label}")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "local"))
    os.makedirs(os.path.join(folder, "status"))
    config = os.path.join(folder, "config")
    with open(config, "w") as f:
        f.write(f"""[general]
status_path = "{folder}/status/"
[pair bench]
a = "local"
b = "remote"
collections = null
conflict_resolution = "b wins"
[storage local]
type = "filesystem"
path = "{folder}/local/"
fileext = ".vcf"
[storage remote]
type = "carddav"
url = "http://127.0.0.1:{server.port}{server.base}"
username = "{server.user}"
password = "{PASSWORD}"
""")
    subprocess.run(["vdirsyncer", "-c", config, "discover", "bench"], capture_output=True, check=True)
    times = {}
    for case in ["client_full", "client_one"]:
        if case == "client_one":
            server.change_one()
        start = time.perf_counter()
        result = subprocess.run(["vdirsyncer", "-c", config, "sync"], capture_output=True, text=True)
        times[case] = time.perf_counter() - start
        if result.returncode != 0:
            raise RuntimeError(f"vdirsyncer against {server.name}: {result.stderr[-300:]}")
    return times


def prepare_ours(store, name, rows, seed, work_dir, dbadmin):
    """The store's table with `dav enable` and a login for the bench;
    returns the configuration file, a function changing one card, the
    table's cards as a vCard file and the login's user name. Every row gets
    a name of its own, so that the book holds as many cards as rows."""
    keys = store.prepare(rows, seed, work_dir, f"dav{rows}")
    if name == "postgres":
        store.client("psql", "-X", "-q", "-d", keys["dbname"], "-c", "UPDATE tab1 SET name = name || ' ' || id")
    else:
        with sqlite3.connect(keys["path"]) as db:
            db.execute("UPDATE tab1 SET name = name || ' ' || rowid")
    config = os.path.join(work_dir, f"dav-{name}-{rows}.ini")
    users = os.path.join(work_dir, f"dav-users-{name}-{rows}")
    admin_keys = dict(keys)
    if name == "postgres":
        role = f"bench_dav_{os.getpid()}"
        sql = (f"DO $$BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '{role}') THEN "
               f"CREATE ROLE {role} LOGIN PASSWORD '{PASSWORD}' IN ROLE password_users; END IF; END$$; "
               f"GRANT SELECT, INSERT, UPDATE, DELETE ON tab1 TO {role}; "
               f"GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO {role}")
        store.client("psql", "-X", "-q", "-d", keys["dbname"], "-c", sql)
        serve_keys = dict(keys)
        del serve_keys["user"]
    else:
        serve_keys = dict(keys, dav_users=users)
    user = role if name == "postgres" else USER
    with open(config, "w") as f:
        f.write("[admin]\n" + "".join(f"{k} = {v}\n" for k, v in admin_keys.items()) + "\n")
        f.write("[dbf]\n" + "".join(f"{k} = {v}\n" for k, v in serve_keys.items()) + "\n")
    env = dict(os.environ, DBENGINE_CONFIG=config)
    subprocess.run([dbadmin, "dav", "enable", "admin"], env=env, check=True, capture_output=True)
    if name != "postgres":
        subprocess.run([dbadmin, "dav", "passwd", "dbf", USER], input=PASSWORD + "\n", text=True, env=env, check=True,
                       capture_output=True)
    cards_file = os.path.join(work_dir, f"cards-{name}-{rows}.vcf")
    if os.path.exists(cards_file):
        os.remove(cards_file)
    subprocess.run([dbadmin, "export", "admin", cards_file], env=env, check=True, capture_output=True)
    counter = [0]

    def change_one():
        counter[0] += 1
        statement = f"UPDATE tab1 SET tel = tel || '{counter[0] % 10}' WHERE name = (SELECT name FROM tab1 LIMIT 1)"
        if name == "postgres":
            store.client("psql", "-X", "-q", "-d", keys["dbname"], "-c", statement)
        else:
            with sqlite3.connect(keys["path"]) as db:
                db.execute(statement)

    return config, change_one, cards_file, user


def run_carddav(stores, rows_list, seed, rounds, dav_bin, dbadmin, work_dir, client_max, radicale_max):
    """Rows of figures: {store, rows, cards, case, peer, wall_s, cpu_s, rss_mb}."""
    results = []
    radicale = radicale_max > 0 and radicale_available()
    if radicale_max > 0 and not radicale:
        log("carddav: Radicale is not installed (scripts/install-deps bench); measured without it")
    radicale_done = set()
    for name, store in stores:
        for rows in rows_list:
            config, change_one, cards_file, user = prepare_ours(store, name, rows, seed, work_dir, dbadmin)
            servers = [start_ours(dav_bin, dbadmin, config, work_dir, f"{name}-{rows}", change_one, user)]
            # Radicale's files are the same whichever store they came from:
            # it runs once per size.
            if radicale and rows <= radicale_max and rows not in radicale_done:
                radicale_done.add(rows)
                log(f"carddav: loading {rows:,} rows' cards into Radicale ...")
                servers.append(start_radicale(cards_file, work_dir, f"{rows}"))
            try:
                big = rows >= 1_000_000
                reps = {"list": 1 if big else 3, "multiget": 1 if big else 2, "sync": 5}
                figures = {s.name: {} for s in servers}
                cards = {}
                for _ in range(rounds):
                    for server in servers:
                        log(f"carddav: {name} {rows:,} rows, {server.name} ...")
                        out, cards[server.name] = measure_server(server, reps)
                        for case, value in out.items():
                            figures[server.name].setdefault(case, []).append(value)
                for server in servers:
                    if rows <= client_max:
                        for case, seconds in measure_client(server, work_dir, f"{name}-{rows}-{server.name}").items():
                            figures[server.name][case] = [(seconds, None)]
                    rss = peak_mb(server.process.pid)
                    for case, values in figures[server.name].items():
                        results.append({"store": name if server.name == "ours" else "files", "rows": rows,
                                        "cards": cards.get(server.name), "case": case, "peer": server.name,
                                        "wall_s": statistics.median(v[0] for v in values),
                                        "cpu_s": None if values[0][1] is None else
                                        statistics.median(v[1] for v in values),
                                        "rss_mb": rss})
            finally:
                for server in servers:
                    server.stop()
    return results


def fmt(seconds):
    if seconds is None:
        return "-"
    if seconds < 1e-3:
        return f"{seconds * 1e6:.0f} µs"
    if seconds < 1:
        return f"{seconds * 1e3:.1f} ms"
    return f"{seconds:.2f} s"


SECTION_BEGIN = "<!-- carddav: written by bench/run -->"
SECTION_END = "<!-- end of carddav -->"


def markdown(results):
    out = [SECTION_BEGIN, "## CardDAV: phonebook-dav against Radicale", "",
           "Made by `bench/run` (its CardDAV cases, bench/carddav.py): phonebook-dav over the same tables as "
           "above, with `dbadmin dav enable`, and Radicale 3.1.8 as Debian packages it (one file per card, made "
           "from `dbadmin export` of the same table), on this machine in the same run, taking turns. Times are "
           "seen from the client over the loopback; server CPU is the server process's own (user + system) for "
           "that request; MB the server's peak resident memory after all the cases. client: vdirsyncer's "
           "first sync into an empty folder, and its sync after one change (the whole process).", "",
           "| server | rows | cards | case | time | server CPU | server MB |", "|---|---|---|---|---|---|---|"]
    for r in results:
        server = "ours (" + r["store"] + ")" if r["peer"] == "ours" else "Radicale"
        out.append(f"| {server} | {r['rows']:,} | {r['cards'] or '-':,} | {r['case']} | {fmt(r['wall_s'])} | "
                   f"{fmt(r['cpu_s'])} | {r['rss_mb']:.0f} |" if r['cards'] else
                   f"| {server} | {r['rows']:,} | - | {r['case']} | {fmt(r['wall_s'])} | {fmt(r['cpu_s'])} | "
                   f"{r['rss_mb']:.0f} |")
    checks = []
    for r in results:
        if r["peer"] != "ours":
            continue
        if r["case"] in ("sync_none", "sync_one") and r["rows"] >= 1_000_000 and r["cpu_s"] is not None:
            checks.append((f"{r['store']} {r['case']} at {r['rows']:,} rows: server under 50 ms "
                           f"({fmt(r['wall_s'])}, CPU {fmt(r['cpu_s'])})", r["wall_s"] < 0.05))
        if r["case"] == "list" and r["rows"] == 100_000:
            checks.append((f"{r['store']} full listing at 100,000 rows under 2 s ({fmt(r['wall_s'])})",
                           r["wall_s"] < 2))
    mem = {}
    for r in results:
        if r["peer"] == "ours":
            mem.setdefault(r["store"], {})[r["rows"]] = r["rss_mb"]
    for store, by_rows in mem.items():
        if len(by_rows) > 1:
            low, high = min(by_rows), max(by_rows)
            checks.append((f"{store}: server memory {by_rows[low]:.0f} MB at {low:,} rows, {by_rows[high]:.0f} MB "
                           f"at {high:,}", by_rows[high] <= 2 * by_rows[low] + 50))
    if checks:
        out += ["", "Targets:", ""] + [f"- {'met' if met else 'MISSED'}: {text}" for text, met in checks]
    out += ["", SECTION_END]
    return "\n".join(out)


def write_section(page, results):
    """Puts the CardDAV section into the benchmarks page, replacing an older one."""
    text = ""
    if os.path.exists(page):
        with open(page, encoding="utf-8") as f:
            text = f.read()
    section = markdown(results)
    begin, end = text.find(SECTION_BEGIN), text.find(SECTION_END)
    if begin >= 0 and end > begin:
        text = text[:begin] + section + text[end + len(SECTION_END):]
    else:
        text = text.rstrip("\n") + "\n\n" + section + "\n"
    with open(page, "w", encoding="utf-8") as f:
        f.write(text)


def keep_section(old_text, new_text):
    """The new page with the old page's CardDAV section, when this run made none."""
    begin, end = old_text.find(SECTION_BEGIN), old_text.find(SECTION_END)
    if begin < 0 or end < begin or SECTION_BEGIN in new_text:
        return new_text
    return new_text.rstrip("\n") + "\n\n" + old_text[begin:end + len(SECTION_END)] + "\n"
