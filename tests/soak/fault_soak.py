"""Fault soak: many receipts through the real driver while the simulated device
misbehaves at random, then every receipt is judged against the paper roll.

A receipt passes when it is either printed once and in BonOK with an answer
file whose numbers are those of the printed receipt, or not printed (at most
cancelled on the device) and in BonERR with its reason. Anything else is
reported the wrong way, lost or stuck, and fails the run. Receipts come in as
files and, one in four, as jobs of the HTTP print service, whose status must
agree with the files.

  python3 fault_soak.py --tarvo build/src/main/tarvo --devsim build/sim/tarvo-devsim \
      [--receipts 1000] [--seed N] [--report FILE]
"""
import argparse
import collections
import http.client
import json
import os
import random
import re
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from devsim import DevSim  # noqa: E402
from driver import Driver, wait_for  # noqa: E402

HEAD = "______,_,__;"

# (kind, weight, extra arguments drawn for each injection)
FAULTS = [
    ("nak", 6, lambda r: {"count": r.randint(1, 2)}),
    ("drop", 6, lambda r: {}),
    ("corrupt_checksum", 6, lambda r: {}),
    ("truncate", 6, lambda r: {}),
    ("delay", 4, lambda r: {"ms": r.randint(100, 1200)}),
    ("syn_storm", 3, lambda r: {"ms": r.randint(300, 2500)}),
    ("paper_out", 2, lambda r: {"ms": r.randint(500, 3000)}),
    ("pc_mode_off", 3, lambda r: {"ms": r.randint(1000, 3000)}),
    ("disconnect", 2, lambda r: {"ms": r.randint(200, 1000)}),
    ("power_cycle", 1, lambda r: {"ms": r.randint(200, 1000)}),
]


def receipt_lines(rng, marker):
    lines = [f"P,1,{HEAD}{marker};;;;;"]
    total = 0
    for item in range(rng.randint(1, 3)):
        price = rng.randint(1, 5000)
        total += price
        lines.append(f"S,1,{HEAD}Art{item};{price / 100:.2f};1;1;0;1;0;0;BUC")
    lines.append(f"T,1,{HEAD}0;{total / 100:.2f};;;;")
    return lines


class FaultInjector(threading.Thread):
    def __init__(self, sim, rng, mean_gap):
        super().__init__(daemon=True)
        self.sim, self.rng, self.mean_gap = sim, rng, mean_gap
        self.stopping = threading.Event()
        self.injected = collections.Counter()
        self.lock = threading.Lock()

    def run(self):
        kinds = [f for f in FAULTS for _ in range(f[1])]
        while not self.stopping.wait(self.rng.uniform(0.3, 2 * self.mean_gap)):
            kind, _, extra = self.rng.choice(kinds)
            with self.lock:
                self.sim.control(op="fault", kind=kind, **extra(self.rng))
            self.injected[kind] += 1

    def stop(self):
        self.stopping.set()
        self.join()
        with self.lock:
            self.sim.control(op="reset_faults")


class PrintService:
    def __init__(self, base_url):
        match = re.match(r"http://([^:/]+):(\d+)/", base_url)
        self.host, self.port = match.group(1), int(match.group(2))

    def call(self, method, path, body=None):
        connection = http.client.HTTPConnection(self.host, self.port, timeout=60)
        try:
            headers = {"Content-Type": "application/json"} if body is not None else {}
            connection.request(method, path, body, headers)
            answer = connection.getresponse()
            return answer.status, json.loads(answer.read() or b"{}")
        finally:
            connection.close()

    def post(self, lines):
        return self.call("POST", "/api/v1/print", json.dumps({"syntax": "fprint", "commands": lines}))

    def status(self, job_id):
        return self.call("GET", "/api/v1/status?job_id=" + job_id)[1]


def printed_receipts(documents):
    """marker -> list of (slip, receipt number, cancelled) for fiscal documents on the roll."""
    found = collections.defaultdict(list)
    for document in documents:
        if document["kind"] != "fiscal":
            continue
        text = "\n".join(document["lines"])
        marker = re.search(r"SOAK \d+-\d+", text)
        if not marker:
            continue
        number = re.search(r"BON FISCAL NR\. (\d+)", text)
        cancelled = "BON FISCAL ANULAT" in text
        found[marker.group(0)].append((document["slip"], int(number.group(1)) if number else None, cancelled))
    return found


def answer_numbers(driver, name):
    path = driver.path("BonANSWER", name)
    if not os.path.exists(path):
        return None
    values = dict(line.split("=", 1) for line in driver.read("BonANSWER", name).splitlines() if "=" in line)
    return values.get("SlipNumber"), values.get("nFNum")


def judge(receipt, outcome, printed, driver, service):
    """The wrong-way description of one receipt, or None when it ended soundly."""
    name, marker = receipt["name"], receipt["marker"]
    valid = [p for p in printed.get(marker, []) if not p[2]]
    if outcome is None:
        where = [d for d in ("", "BonWORK") if os.path.exists(driver.path(d, name))]
        return f"{name}: never settled (still in {where or 'nowhere'}), printed {len(valid)} time(s)"
    if outcome == "ok":
        if len(valid) != 1:
            return f"{name}: in BonOK but printed {len(valid)} time(s)"
        numbers = answer_numbers(driver, name)
        expected = (str(valid[0][0]), str(valid[0][1]))
        if numbers != expected:
            return f"{name}: in BonOK, answer says {numbers}, the roll says slip/receipt {expected}"
    else:
        if valid:
            return f"{name}: in BonERR but printed (slip {valid[0][0]})"
        if "#" not in driver.read("BonERR", name):
            return f"{name}: in BonERR without a reason"
    if receipt.get("job_id"):
        status = service.status(receipt["job_id"]).get("status")
        expected_status = "printed" if outcome == "ok" else "failed"
        if status != expected_status:
            return f"{name}: settled as {outcome} but the print service says {status}"
    return None


def error_reason(driver, name):
    comments = [line for line in driver.read("BonERR", name).splitlines() if line.startswith("#")]
    reason = comments[-1] if comments else "?"
    return re.sub(r"\d+", "N", reason)[:90]


def run(args):
    rng = random.Random(args.seed)
    folder = tempfile.TemporaryDirectory(prefix="tarvo-soak-")
    sim = DevSim(args.devsim, folder.name, ["--baud", "115200", "--command-delay", "10"])
    home = os.path.join(folder.name, "home")
    os.mkdir(home)
    driver = Driver(args.tarvo, home, sim.link)
    service = PrintService(driver.base_url())
    injector = FaultInjector(sim, random.Random(args.seed + 1), args.fault_gap)
    receipts = []
    started = time.monotonic()
    try:
        injector.start()
        for index in range(args.receipts):
            marker = f"SOAK {args.seed}-{index}"
            lines = receipt_lines(rng, marker)
            if rng.random() < 0.25:
                status, body = service.post(lines)
                if status != 200:
                    receipts.append({"name": None, "marker": marker, "refused": f"{status} {body}"})
                    continue
                receipts.append({"name": body["queued_file"], "marker": marker, "job_id": body["job_id"]})
            else:
                name = f"soak{index:05d}.bon"
                driver.drop(name, lines)
                receipts.append({"name": name, "marker": marker})
            # Keep a short queue, as a shop does: the faults should meet receipts mid-print.
            wait_for(lambda: sum(1 for r in receipts[-8:] if r["name"] and driver.outcome(r["name"], 0) is None) < 3,
                     timeout=120, interval=0.05)
            if index % 100 == 99:
                print(f"{index + 1} receipts queued, {time.monotonic() - started:.0f} s", flush=True)
    finally:
        injector.stop()
    outcomes = {}
    for receipt in receipts:
        if receipt["name"]:
            outcomes[receipt["name"]] = driver.outcome(receipt["name"], timeout=args.settle_seconds)
    printed = printed_receipts(sim.documents())
    problems = []
    for receipt in receipts:
        if not receipt["name"]:
            if printed.get(receipt["marker"]):
                problems.append(f"{receipt['marker']}: refused by the service ({receipt['refused']}) but printed")
            continue
        problem = judge(receipt, outcomes[receipt["name"]], printed, driver, service)
        if problem:
            problems.append(problem)
    reasons = collections.Counter(error_reason(driver, r["name"]) for r in receipts
                                  if r["name"] and outcomes[r["name"]] == "err")
    summary = {
        "receipts": len(receipts),
        "printed": sum(1 for o in outcomes.values() if o == "ok"),
        "failed": sum(1 for o in outcomes.values() if o == "err"),
        "refused_by_service": sum(1 for r in receipts if not r["name"]),
        "faults": dict(injector.injected),
        "failure_reasons": dict(reasons.most_common()),
        "problems": problems,
        "seconds": round(time.monotonic() - started),
    }
    driver.stop()
    sim.stop()
    if problems:
        summary["driver_log_tail"] = driver.log()[-4000:]
    folder.cleanup()
    return summary


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tarvo", required=True)
    parser.add_argument("--devsim", required=True)
    parser.add_argument("--receipts", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=int(time.time()) % 100000)
    parser.add_argument("--fault-gap", type=float, default=1.0, help="mean seconds between faults")
    parser.add_argument("--settle-seconds", type=float, default=180)
    parser.add_argument("--report", help="write the summary as JSON here too")
    args = parser.parse_args()
    print(f"fault soak: {args.receipts} receipts, seed {args.seed}", flush=True)
    summary = run(args)
    text = json.dumps(summary, indent=2, ensure_ascii=False)
    print(text)
    if args.report:
        with open(args.report, "w") as f:
            f.write(text + "\n")
    if summary["problems"]:
        print(f"FAILED: {len(summary['problems'])} receipt(s) ended the wrong way (seed {args.seed})")
        return 1
    print("every receipt printed once with its answer, or not printed and in BonERR with its reason")
    return 0


if __name__ == "__main__":
    sys.exit(main())
