"""Kill soak: the real driver is killed with SIGKILL in the middle of receipts,
restarted, and every receipt must still end printed exactly once.

Each round queues one receipt with its own contents (a file dropped into the
scan folder, or one in four a job posted to the print service), kills `tarvo`
at a moment drawn uniformly over that receipt's exchanges with the simulated
device (counted on the simulator's side, so every point of a receipt is hit:
before a command, after the device ran it but before its answer arrived,
between commands), now and then injects a simulator fault while the driver is
down or the receipt runs (NAK, dropped, corrupted or cut answers, SYN storms,
paper out, disconnects, power cycles), and starts the driver again, which
settles the cut-off receipt before anything else.

The verdict comes from the simulator alone (its paper roll and its day
totals) and the folders: every receipt printed exactly once with the total of
its file, nothing open on the device, nothing printed that no file asked for,
every file in BonOK with an answer whose numbers are the roll's, none left in
the scan folder or BonWORK, and each print-service job reported as printed.
The soak prints a table and fails on any receipt not printed exactly once.

  python3 kill_soak.py --tarvo build/src/main/tarvo --devsim build/sim/tarvo-devsim \
      [--rounds 500] [--workers 2] [--seed N] [--report FILE]
"""
import argparse
import collections
import json
import os
import random
import re
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, HERE)
from devsim import DevSim  # noqa: E402
from driver import Driver, wait_for  # noqa: E402
from fault_soak import HEAD, PrintService, answer_numbers  # noqa: E402

# Faults between kills: (kind, weight, extra arguments).
FAULTS = [
    ("nak", 3, lambda r: {"count": r.randint(1, 2)}),
    ("drop", 3, lambda r: {}),
    ("corrupt_checksum", 3, lambda r: {}),
    ("truncate", 2, lambda r: {}),
    ("syn_storm", 2, lambda r: {"ms": r.randint(200, 1200)}),
    ("paper_out", 2, lambda r: {"ms": r.randint(300, 1500)}),
    ("disconnect", 3, lambda r: {"ms": r.randint(200, 800)}),
    ("power_cycle", 4, lambda r: {"ms": r.randint(200, 800)}),
]
ARTICLES = ["Paine", "Lapte", "Apa", "Cafea", "Zahar", "Ulei"]

# The journal's words for each way a cut-off receipt was settled.
WAYS = [
    ("trecut in BonOK cu raspunsul casei", "closed by the device: BonOK"),
    ("inchis pe casa, trecut in BonOK", "closed on the device: BonOK"),
    ("bonul deschis pe casa a fost anulat; se tipareste din nou", "open: cancelled, printed again"),
    ("bonul a fost anulat de casa; se tipareste din nou", "cancelled by the device: printed again"),
    ("se tipareste din nou", "never reached the paper: printed again"),
    ("trecut in BonERR", "cannot tell: BonERR"),
]
SETTLED = re.compile(r"Bonul intrerupt (\S+): (.*)$")
CUT_WHILE_RUNNING = re.compile(r"Bonul (\S+) a fost intrerupt: ")


def receipt_lines(rng, marker):
    """A text line with the marker, one to three sales, one payment; the total in bani."""
    lines = [f"P,1,{HEAD}{marker};;;;;"]
    total = 0
    for _ in range(rng.randint(1, 3)):
        price = rng.randint(1, 5000)
        quantity = rng.randint(1, 3)
        total += price * quantity
        lines.append(f"S,1,{HEAD}{rng.choice(ARTICLES)};{price / 100:.2f};{quantity};1;0;1;0;0;BUC")
    method, paid = rng.choice([("0", total), ("0", total + rng.randint(0, 2000)), ("1", total)])
    lines.append(f"T,1,{HEAD}{method};{paid / 100:.2f};;;;")
    return lines, total


def roll_receipts(documents):
    """marker -> list of (slip, fiscal number, cancelled, total in bani); unmarked valid receipts apart."""
    found = collections.defaultdict(list)
    unmarked = []
    for document in documents:
        if document["kind"] != "fiscal":
            continue
        text = "\n".join(document["lines"])
        cancelled = "BON FISCAL ANULAT" in text
        marker = re.search(r"SOAK \d+-\d+", text)
        number = re.search(r"BON FISCAL NR\. (\d+)", text)
        total = None
        for line in document["lines"]:
            m = re.fullmatch(r"TOTAL\s+(-?\d+)\.(\d\d)", line.strip())
            if m:
                total = int(m.group(1)) * 100 + int(m.group(2))
        entry = (document["slip"], int(number.group(1)) if number else None, cancelled, total)
        if marker:
            found[marker.group(0)].append(entry)
        elif not cancelled:
            unmarked.append(entry)
    return found, unmarked


class Worker:
    """One simulator and one driver with their own home, killed round after round."""

    def __init__(self, args, index, rounds):
        self.args, self.index, self.rounds = args, index, rounds
        self.rng = random.Random(args.seed * 100 + index)
        self.tag = f"{args.seed}{index}"
        self.folder = tempfile.TemporaryDirectory(prefix=f"tarvo-kill-soak-{index}-")
        self.receipts = []
        self.kills = 0
        self.faults = collections.Counter()
        self.settled = collections.Counter()
        self.cut_while_running = 0
        self.exchanges_seen = collections.defaultdict(lambda: 14)  # sales -> exchanges of a whole receipt
        self.problems = []
        self.driver = None

    # ---- the processes ----

    def start_driver(self):
        link = os.path.join(self.home, "console.link")
        if os.path.exists(link):
            os.remove(link)
        self.driver = Driver(self.args.tarvo, self.home, self.sim.link)
        self.service = PrintService(self.driver.base_url())

    def collect_journal(self):
        for line in self.driver.log().splitlines():
            settled = SETTLED.search(line)
            if settled:
                why_and_way = settled.group(2)
                for words, way in WAYS:
                    if why_and_way.endswith(words):
                        self.settled[way] += 1
                        break
            elif CUT_WHILE_RUNNING.search(line):
                self.cut_while_running += 1

    def kill_driver(self):
        self.driver.process.kill()
        self.driver.process.wait()
        self.driver.output.close()
        self.collect_journal()
        self.kills += 1

    def exchanges(self):
        return self.sim.control(op="status")["exchanges"]

    def fault(self):
        kinds = [f for f in FAULTS for _ in range(f[1])]
        kind, _, extra = self.rng.choice(kinds)
        self.sim.control(op="fault", kind=kind, **extra(self.rng))
        self.faults[kind] += 1

    # ---- one round ----

    def queue(self, index):
        marker = f"SOAK {self.tag}-{index}"
        lines, total = receipt_lines(self.rng, marker)
        receipt = {"marker": marker, "total": total, "sales": len(lines) - 2}
        if self.rng.random() < 0.25:
            status, body = self.service.post(lines)
            if status != 200:
                self.problems.append(f"{marker}: refused by the print service ({status} {body})")
                return None
            receipt.update(name=body["queued_file"], job_id=body["job_id"])
        else:
            receipt["name"] = f"kill{index:05d}.bon"
            self.driver.drop(receipt["name"], lines)
        self.receipts.append(receipt)
        return receipt

    def round(self, index):
        base = self.exchanges()
        receipt = self.queue(index)
        if receipt is None:
            return
        span = self.exchanges_seen[receipt["sales"]]
        target = base + self.rng.randint(1, span)
        fault_at = base + self.rng.randint(1, span) if self.rng.random() < 0.2 else None
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            now = self.exchanges()
            if fault_at is not None and now >= fault_at:
                self.fault()
                fault_at = None
            if now >= target:
                break
            if self.driver.outcome(receipt["name"], 0):
                # The receipt ran in fewer exchanges than drawn: learn its length.
                self.exchanges_seen[receipt["sales"]] = max(span, now - base)
                break
            time.sleep(0.002)
        time.sleep(self.rng.choice([0, 0, 0.005, 0.02]))
        self.kill_driver()
        if self.rng.random() < 0.5:
            self.fault()
        self.start_driver()
        outcome = self.driver.outcome(receipt["name"], timeout=120)
        if outcome is None:
            self.problems.append(f"{receipt['name']}: not settled 120 s after the restart")

    def run(self):
        self.sim = DevSim(self.args.devsim, self.folder.name, ["--baud", "115200", "--command-delay", "2"])
        self.home = os.path.join(self.folder.name, "home")
        os.mkdir(self.home)
        try:
            self.start_driver()
            for index in range(self.rounds):
                self.round(index)
                if (index + 1) % 50 == 0:
                    print(f"worker {self.index}: {index + 1} rounds", flush=True)
            self.sim.control(op="reset_faults")
            for receipt in self.receipts:
                receipt["outcome"] = self.driver.outcome(receipt["name"], timeout=120)
            self.judge()
        finally:
            if self.driver and self.driver.process.poll() is None:
                self.driver.stop()
                self.collect_journal()
            self.sim.stop()

    # ---- the verdict ----

    def judge(self):
        found, unmarked = roll_receipts(self.sim.documents())
        status = self.sim.control(op="status")
        state = self.sim.state()
        self.printed = collections.Counter()
        expected_total = 0
        for receipt in self.receipts:
            name, marker = receipt["name"], receipt["marker"]
            valid = [p for p in found.get(marker, []) if not p[2]]
            self.printed[{0: "never", 1: "once"}.get(len(valid), "twice or more")] += 1
            expected_total += receipt["total"]
            if len(valid) != 1:
                self.problems.append(f"{name} ({marker}): printed {len(valid)} time(s)")
                continue
            slip, number, _, total = valid[0]
            if total != receipt["total"]:
                self.problems.append(f"{name}: printed with total {total}, the file sums {receipt['total']}")
            if receipt.get("outcome") != "ok":
                self.problems.append(f"{name}: printed but ended {receipt.get('outcome')}")
                continue
            if answer_numbers(self.driver, name) != (str(slip), str(number)):
                self.problems.append(f"{name}: answer {answer_numbers(self.driver, name)}, roll {slip}/{number}")
            if receipt.get("job_id"):
                job = self.service.status(receipt["job_id"]).get("status")
                if job != "printed":
                    self.problems.append(f"{name}: printed but the print service says {job}")
        if unmarked:
            self.problems.append(f"{len(unmarked)} receipt(s) printed that no file asked for")
        if status["fiscal_receipt_open"] or status["nonfiscal_receipt_open"]:
            self.problems.append("a receipt is still open on the device")
        day = state["day"]
        day_total = sum(day["groups"]) if isinstance(day.get("groups"), list) else None
        if day_total is not None and day_total != expected_total:
            self.problems.append(f"the device's day totals are {day_total / 100:.2f}, the files sum "
                                 f"{expected_total / 100:.2f}")
        left = [f for f in os.listdir(self.driver.path("BonWORK"))]
        if left:
            self.problems.append(f"left in BonWORK: {left}")


def table(workers, seconds):
    total = collections.Counter()
    settled = collections.Counter()
    faults = collections.Counter()
    for w in workers:
        total["rounds"] += w.rounds
        total["receipts"] += len(w.receipts)
        total["kills"] += w.kills
        total["cut while running (link, power)"] += w.cut_while_running
        for key, value in w.printed.items():
            total["printed " + key] += value
        settled.update(w.settled)
        faults.update(w.faults)
    rows = [(k, total[k]) for k in ("rounds", "receipts", "kills")]
    rows.append(("faults", sum(faults.values())))
    rows += [("  " + k, v) for k, v in sorted(faults.items())]
    rows += [(k, total[k]) for k in ("printed once", "printed twice or more", "printed never")]
    rows.append(("settled after a cut", sum(settled.values())))
    rows += [("  " + k, settled[k]) for k in sorted({way for _, way in WAYS})]
    rows.append(("cut while running (link, power)", total["cut while running (link, power)"]))
    rows.append(("seconds", round(seconds)))
    width = max(len(k) for k, _ in rows)
    return "\n".join(f"{k.ljust(width)}  {v}" for k, v in rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tarvo", required=True)
    parser.add_argument("--devsim", required=True)
    parser.add_argument("--rounds", type=int, default=500)
    parser.add_argument("--workers", type=int, default=2, help="independent driver + simulator pairs")
    parser.add_argument("--seed", type=int, default=int(time.time()) % 1000)
    parser.add_argument("--report", help="write the table and the problems as JSON here too")
    args = parser.parse_args()
    print(f"kill soak: {args.rounds} rounds on {args.workers} worker(s), seed {args.seed}", flush=True)
    started = time.monotonic()
    shares = [args.rounds // args.workers + (1 if i < args.rounds % args.workers else 0) for i in range(args.workers)]
    workers = [Worker(args, i, n) for i, n in enumerate(shares)]
    errors = []

    def guarded(worker):
        try:
            worker.run()
        except Exception as e:  # a worker that breaks fails the soak, with its reason
            errors.append(f"worker {worker.index}: {type(e).__name__}: {e}")
            worker.printed = getattr(worker, "printed", collections.Counter())

    threads = [threading.Thread(target=guarded, args=(w,)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    problems = errors + [p for w in workers for p in w.problems]
    text = table(workers, time.monotonic() - started)
    print(text)
    if args.report:
        with open(args.report, "w") as f:
            json.dump({"table": text.splitlines(), "problems": problems}, f, indent=2, ensure_ascii=False)
    for w in workers:
        w.folder.cleanup()
    if problems:
        for p in problems[:50]:
            print("PROBLEM:", p)
        print(f"FAILED: {len(problems)} problem(s) (seed {args.seed})")
        return 1
    print("every receipt printed exactly once, filed in BonOK with the roll's numbers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
