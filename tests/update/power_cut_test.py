#!/usr/bin/python3
"""Power cuts at every point of an update and of its restore, as our engine and as a reader that
knows nothing of our store log (the retail system's own engine; pxlib here) find the files
afterwards.

A small demo database whose CADNCM holds a table is updated with another table (every rate
changed, a fifth of the codes gone, so that CADNCM shrinks) over power_cut_fs.py, a FUSE layer that
holds every write until its file is flushed. From the journal of that one run, for every counted
operation N, the files a power cut just before N leaves are made (each page written since its
file's flush old or new at random) and read:

- by our engine (`check` and `dump`, which read through a log left at the .DB's end): both tables
  check clean, CADNCM holds the old table or the new one, each product its old record or its new;
- by pxlib (pxlib_records) and by our `check` on a copy whose .DB is cut to the blocks its header
  counts (the log gone), as a log-blind reader: every table readable, each product old or new,
  and CADNCM old or new except within one write-back: from the first point at which it is neither to
  the last lies no write to another file and at most one flush of CADNCM.DB (the commit that
  empties and refills it: its log is flushed before, the files are written within; a cut in there
  may still find a whole table, where every page of it was kept old or every page new).

The restore of that update (from the disk the update left, over the layer again) is cut at every
point the same way, its "old" being the update's tables and its "new" the tables as they were.

Prints, for each run, how many points a log-blind reader finds CADNCM empty, partial or torn. With
POWER_CUT_MEASURE=1 it only measures (no assertions); POWER_CUT_SEED sets the seed of the pages'
choice. Skipped (77) without /dev/fuse, fusermount3 or
fusepy.

    power_cut_test.py PELMARIN_CLI PXLIB_RECORDS [PRODUCTS IBPT_LINES]
"""
import csv
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from power_cut_fs import PowerState  # noqa: E402

TABLE_FILES = ("CADNCM.DB", "CADNCM.PX", "CADPRO.DB", "CADPRO.PX", "CADPRO.MB", "CADPRO.XG0",
               "CADPRO.YG0")
ACCEPT = ["--accept-expired", "--accept-other-state", "--accept-older-version"]
SEED = int(os.environ.get("POWER_CUT_SEED", "20270104"))


def skip(reason):
    print(f"power_cut_test: skipped, {reason}")
    sys.exit(77)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, encoding="latin-1", **kw)


class Readers:
    def __init__(self, cli, pxlib, scratch):
        self.cli = cli
        self.pxlib = pxlib
        self.scratch = scratch

    def pxlib_records(self, db):
        """(lines, complaint or None) as pxlib reads the table. pxlib may loop on a torn table
        (a chain that leads back): one that takes longer than any table here is torn."""
        try:
            r = run([self.pxlib, db], timeout=30)
        except subprocess.TimeoutExpired:
            return [], "pxlib did not finish reading it"
        lines = r.stdout.splitlines()
        return lines, (None if r.returncode == 0 else (r.stderr.strip() or f"exit {r.returncode}"))

    def our_records(self, db):
        r = run([self.cli, "dump", db])
        if r.returncode != 0:
            return None, r.stderr.strip() or r.stdout.strip()
        return r.stdout.splitlines()[1:], None

    def check(self, db):
        r = run([self.cli, "check", db])
        return None if r.returncode == 0 else (r.stdout + r.stderr).strip()

    def blind_check(self, folder, stem):
        """Our check on a copy of the family whose .DB ends where its header's blocks end."""
        copy = os.path.join(self.scratch, "blind")
        if os.path.exists(copy):
            shutil.rmtree(copy)
        os.mkdir(copy)
        for name in os.listdir(folder):
            if name.upper().startswith(stem + "."):
                shutil.copy(os.path.join(folder, name), copy)
        db = os.path.join(copy, stem + ".DB")
        with open(db, "rb") as f:
            head = f.read(0x0E)
        if len(head) == 0x0E:
            header_size = struct.unpack_from("<H", head, 0x02)[0]
            blocks = struct.unpack_from("<H", head, 0x0C)[0]  # fileBlocks
            counted = header_size + blocks * head[5] * 1024
            if os.path.getsize(db) > counted:
                os.truncate(db, counted)
        return self.check(db)


def keyed(lines):
    return {line.split("\t" if "\t" in line else ",", 1)[0]: line for line in lines}


def products_mixed(lines, old, new):
    """Products whose record is neither the old one nor the new one."""
    return [k for k, v in keyed(lines).items() if v != old.get(k) and v != new.get(k)] + \
        [k for k in old if k not in keyed(lines)]


def ncm_state(lines, complaint, old, new):
    if complaint:
        return "torn"
    if lines == old:
        return "old"
    if lines == new:
        return "new"
    return "empty" if not lines else "partial"


def start_layer(layer, source, mount, log, *extra):
    proc = subprocess.Popen(["/usr/bin/python3", layer, source, mount, *extra],
                            stdout=log, stderr=subprocess.STDOUT)
    for _ in range(100):
        if run(["mountpoint", "-q", mount]).returncode == 0:
            return proc
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    stop_layer(proc, mount)
    raise SystemExit("power_cut_test: the layer did not mount")


def stop_layer(proc, mount):
    run(["fusermount3", "-u", mount])
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def examine(run_name, readers, snapshot, journal, work, old, new, faults):
    """Every cut point of one journalled run (`run_name`): faults appended; returns the
    operations and the points at which a log-blind reader finds CADNCM neither old nor new.
    `old` and `new`: (pxlib's CADNCM, pxlib's CADPRO, our CADNCM, our CADPRO) before and after."""
    old_ncm, old_pro, our_old_ncm, our_old_pro = old
    new_ncm, new_pro, our_new_ncm, our_new_pro = new
    with open(journal) as f:
        ops = [json.loads(line) for line in f if line.strip()]
    blind = {}  # point -> CADNCM's state for a log-blind reader
    counts = {"old": 0, "new": 0, "empty": 0, "partial": 0, "torn": 0}
    image = os.path.join(work, "image")

    def visit(n, folder):
        at = f"{run_name}: cut before operation {n} of {len(ops)}"
        ncm_db = os.path.join(folder, "CADNCM.DB")
        pro_db = os.path.join(folder, "CADPRO.DB")
        # Our engine, through the log.
        for db in (ncm_db, pro_db):
            failure = readers.check(db)
            if failure:
                faults.append(f"{at}: our check of {os.path.basename(db)}: {failure}")
        lines, failure = readers.our_records(ncm_db)
        if failure or (lines != our_old_ncm and lines != our_new_ncm):
            faults.append(f"{at}: our engine finds CADNCM neither old nor new "
                          f"({failure or len(lines)} records)")
        lines, failure = readers.our_records(pro_db)
        mixed = products_mixed(lines or [], our_old_pro, our_new_pro)
        if failure or mixed:
            faults.append(f"{at}: our engine finds CADPRO {failure or 'mixed'} {mixed[:3]}")
        # A reader without the log.
        lines, complaint = readers.pxlib_records(ncm_db)
        if not complaint:
            complaint = readers.blind_check(folder, "CADNCM")
        state = ncm_state(lines, complaint, old_ncm, new_ncm)
        blind[n] = state
        counts[state] += 1
        lines, complaint = readers.pxlib_records(pro_db)
        complaint = complaint or readers.blind_check(folder, "CADPRO")
        mixed = products_mixed(lines, old_pro, new_pro)
        if complaint or mixed:
            faults.append(f"{at}: a log-blind reader finds CADPRO "
                          f"{complaint or 'mixed'} {mixed[:3]}")

    PowerState.replay(snapshot, journal, range(1, len(ops) + 2), SEED, image, visit)

    # The points at which a log-blind reader finds CADNCM neither old nor new.
    bad = sorted(n for n, s in blind.items() if s not in ("old", "new"))
    if bad:
        # Within the write-back a cut may still find a whole table, where the random choice kept
        # every page of it old or every page new: what counts is that the points that find
        # neither lie in one write-back.
        inside = ops[bad[0] - 1:bad[-1] - 1]  # the operations between its first and last cut
        flushes = sum(1 for o in inside if o["op"] == "fsync" and o["path"] == "CADNCM.DB")
        others = sorted({o["path"] for o in inside if not o["path"].startswith("CADNCM.")})
        if flushes > 1 or others:
            faults.append(f"{run_name}: CADNCM is neither old nor new for a log-blind reader from "
                          f"cut {bad[0]} to {bad[-1]}: across {flushes} flushes of CADNCM.DB"
                          f"{' and writes to ' + ', '.join(others) if others else ''}, "
                          f"not one write-back")
        print(f"power_cut_test: {run_name}: the operations from the one before the window to its "
              "last: " + ", ".join(f"{n} {o['op']} {o['path']}" for n, o in
                                   enumerate(ops[bad[0] - 3:bad[-1] + 1], bad[0] - 2)))
    print(f"power_cut_test: {run_name}: {len(ops)} counted operations, {len(ops) + 1} cut points; "
          f"a log-blind reader finds CADNCM old {counts['old']}, new {counts['new']}, empty "
          f"{counts['empty']}, partial {counts['partial']}, torn {counts['torn']} "
          f"(window: {f'cuts {bad[0]} to {bad[-1]}' if bad else 'none'})")
    return ops, bad


def main():
    cli, pxlib = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2])
    products = sys.argv[3] if len(sys.argv) > 3 else "120"
    ibpt_lines = sys.argv[4] if len(sys.argv) > 4 else "400"
    measure = os.environ.get("POWER_CUT_MEASURE") == "1"
    if not os.path.exists("/dev/fuse"):
        skip("this machine has no /dev/fuse")
    if shutil.which("fusermount3") is None:
        skip("fusermount3 is missing (scripts/install-deps.sh installs fuse3)")
    if run(["/usr/bin/python3", "-c", "import fusepy"]).returncode != 0:
        skip("python3-fusepy is missing (scripts/install-deps.sh installs it)")
    layer = os.path.join(os.path.dirname(os.path.abspath(__file__)), "power_cut_fs.py")

    work = tempfile.mkdtemp(prefix="pelmarin-power-cut.")
    os.environ["XDG_DATA_HOME"] = os.path.join(work, "data")
    proc = None
    mount = os.path.join(work, "mount")
    try:
        base = os.path.join(work, "base")
        r = run([cli, "demo", base, "--products", products, "--ibpt-lines", ibpt_lines])
        assert r.returncode == 0, r.stderr
        first = os.path.join(work, "first.csv")
        shutil.move(os.path.join(base, "ibpt-demo.csv"), first)
        r = run([cli, "update", "--database", base, *ACCEPT, first])
        assert r.returncode == 0, r.stdout + r.stderr
        # Another table: every rate one and a half points up, every fifth code gone.
        second = os.path.join(work, "second.csv")
        with open(first, encoding="latin-1", newline="") as f:
            rows = list(csv.reader(f, delimiter=";"))
        with open(second, "w", encoding="latin-1", newline="") as f:
            out = csv.writer(f, delimiter=";", lineterminator="\r\n")
            out.writerow(rows[0])
            for i, cells in enumerate(rows[1:]):
                if i % 5 == 4:
                    continue
                try:
                    cells[4:8] = [f"{float(c) + 1.5:.2f}" for c in cells[4:8]]
                except (ValueError, IndexError):
                    pass  # a line the demo made bad stays bad
                out.writerow(cells)

        readers = Readers(cli, pxlib, work)
        old_ncm, complaint = readers.pxlib_records(os.path.join(base, "CADNCM.DB"))
        assert complaint is None and old_ncm, complaint
        old_pro = keyed(readers.pxlib_records(os.path.join(base, "CADPRO.DB"))[0])
        our_old_ncm = readers.our_records(os.path.join(base, "CADNCM.DB"))[0]
        our_old_pro = keyed(readers.our_records(os.path.join(base, "CADPRO.DB"))[0])

        source = os.path.join(work, "disk")
        snapshot = os.path.join(work, "snapshot")
        shutil.copytree(base, source)
        shutil.copytree(base, snapshot)
        os.mkdir(mount)
        journal = os.path.join(work, "journal")
        with open(os.path.join(work, "layer.log"), "w") as log:
            proc = start_layer(layer, source, mount, log, "--journal", journal)
            r = run([cli, "update", "--database", mount, *ACCEPT, "--retail-system-closed", second])
            assert r.returncode == 0, r.stdout + r.stderr
            new_ncm, complaint = readers.pxlib_records(os.path.join(mount, "CADNCM.DB"))
            assert complaint is None, complaint
            new_pro = keyed(readers.pxlib_records(os.path.join(mount, "CADPRO.DB"))[0])
            our_new_ncm = readers.our_records(os.path.join(mount, "CADNCM.DB"))[0]
            our_new_pro = keyed(readers.our_records(os.path.join(mount, "CADPRO.DB"))[0])
            stop_layer(proc, mount)
            proc = None
        assert new_ncm != old_ncm and len(new_ncm) < len(old_ncm)
        assert any(new_pro[k] != old_pro[k] for k in old_pro)

        # The restore of that update, over the layer again, from the disk the update left: it
        # gives the tables back as they were.
        restore_snapshot = os.path.join(work, "restore-snapshot")
        shutil.copytree(source, restore_snapshot)
        restore_journal = os.path.join(work, "restore-journal")
        with open(os.path.join(work, "layer-restore.log"), "w") as log:
            proc = start_layer(layer, source, mount, log, "--journal", restore_journal)
            r = run([cli, "restore", "--database", mount, "--retail-system-closed"])
            assert r.returncode == 0, r.stdout + r.stderr
            restored = (readers.pxlib_records(os.path.join(mount, "CADNCM.DB"))[0],
                        keyed(readers.pxlib_records(os.path.join(mount, "CADPRO.DB"))[0]),
                        readers.our_records(os.path.join(mount, "CADNCM.DB"))[0],
                        keyed(readers.our_records(os.path.join(mount, "CADPRO.DB"))[0]))
            stop_layer(proc, mount)
            proc = None
        assert restored == (old_ncm, old_pro, our_old_ncm, our_old_pro), \
            "the restore did not give the tables back"

        faults = []
        image = os.path.join(work, "image")
        ops, bad = examine("update", readers, snapshot, journal, work,
                           (old_ncm, old_pro, our_old_ncm, our_old_pro),
                           (new_ncm, new_pro, our_new_ncm, our_new_pro), faults)
        examine("restore", readers, restore_snapshot, restore_journal, work,
                (new_ncm, new_pro, our_new_ncm, our_new_pro), restored, faults)

        # The layer's own cut, at a point inside the window (or at the first change of CADNCM),
        # leaves the files the replay makes for it.
        first_ncm = next(i + 1 for i, o in enumerate(ops) if o["path"].startswith("CADNCM."))
        point = bad[len(bad) // 2] if bad else first_ncm
        live = os.path.join(work, "live")
        shutil.rmtree(source)
        shutil.copytree(snapshot, source)
        with open(os.path.join(work, "layer-cut.log"), "w") as log:
            proc = start_layer(layer, source, mount, log, "--cut-at", str(point), "--seed",
                               str(SEED), "--image", live)
            r = run([cli, "update", "--database", mount, *ACCEPT, "--retail-system-closed", second])
            stop_layer(proc, mount)
            proc = None
        assert r.returncode != 0, "the update went on after the power went"
        replayed = {}

        def keep(n, folder):
            for name in TABLE_FILES:
                with open(os.path.join(folder, name), "rb") as f:
                    replayed[name] = f.read()

        PowerState.replay(snapshot, journal, [point], SEED, image, keep)
        for name in TABLE_FILES:
            with open(os.path.join(live, name), "rb") as f:
                if f.read() != replayed[name]:
                    faults.append(f"the layer's cut at {point} and its replay differ in {name}")

        for fault in faults:
            print("FAIL:", fault, file=sys.stderr)
        if faults and not measure:
            return 1
        return 0
    finally:
        if proc is not None:
            stop_layer(proc, mount)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
