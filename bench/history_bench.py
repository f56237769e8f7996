#!/usr/bin/env python3
"""Answers that do not grow with the shop's history: the real tarvo and
tarvo-devsim (115200 baud) with 0, 10,000, 100,000 and 1,000,000 old jobs in
BonOK and BonANSWER (made by this benchmark as hard links of one receipt and
one answer file, so a million of them take seconds to make). At each size
tarvo is started afresh and measured, one client at a time:
  GET /api/v1/last-receipt, GET /api/v1/status (the latest ten) and
  GET /api/v1/status?job_id=... : p50 and p99 over REQUESTS calls each;
  the pick-up of a new receipt file: from its rename into the scan folder to
  the scan loop taking it out of the folder;
  the start-up pass over the folders (tarvo's own figure on standard error),
  and whether a receipt waiting in the folder at the launch was taken before
  that pass ended (bound at 1,000,000 jobs: it was).
Bound: at 1,000,000 jobs every p99 within twice its value with empty folders
(with a floor of 1 ms, below which loopback and scheduling noise decide).
HISTORY_BENCH_MAX caps the largest size (e.g. 100000 for a quick run)."""
import http.client
import os
import re
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from service_rig import binaries, running_service  # noqa: E402

from driver import wait_for  # noqa: E402

SIZES = [0, 10_000, 100_000, 1_000_000]
REQUESTS = 400
PICKUPS = 20
FLOOR_MS = 1.0
RECEIPT = ["S,1,______,_,__;Paine;2.5;1;1;1;1;0;0;BUC", "T,1,______,_,__;0;2.5;;;;"]
ANSWER = ("[Answer]\r\nCommandName=close_fiscal_receipt\r\nAllreceipt=12\r\nFiscReceipt=3\r\nSlipNumber=12\r\n"
          "nFNum=3\r\nDeviceSerial=DY448120\r\nnZrep=2\r\n")


def old_name(i):
    # Older than any job the service names today, in name order.
    return f"http_20240101_{i // 1000000:02d}{(i // 1000) % 1000:03d}_{i % 1000:03d}_{i}.bon"


def add_history(scan, have, want):
    """Old jobs have..want-1: hard links of one printed receipt and its answer."""
    ok_dir, answer_dir = os.path.join(scan, "BonOK"), os.path.join(scan, "BonANSWER")
    os.makedirs(ok_dir, exist_ok=True)
    os.makedirs(answer_dir, exist_ok=True)
    # A file system allows some 65,000 links to one file: one source per 60,000.
    sources = {}
    link = os.link
    for i in range(have, want):
        chunk = i // 60000
        if chunk not in sources:
            source_ok = os.path.join(scan, "..", f"history_receipt_{chunk}")
            source_answer = os.path.join(scan, "..", f"history_answer_{chunk}")
            if not os.path.exists(source_ok):
                with open(source_ok, "w", newline="") as f:
                    f.write("\r\n".join(RECEIPT) + "\r\n")
                with open(source_answer, "w", newline="") as f:
                    f.write(ANSWER)
            sources[chunk] = (source_ok, source_answer)
        source_ok, source_answer = sources[chunk]
        name = old_name(i)
        link(source_ok, os.path.join(ok_dir, name))
        link(source_answer, os.path.join(answer_dir, name))


def timed_gets(port, path, count):
    times = []
    for _ in range(count):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        start = time.perf_counter()
        connection.request("GET", path)
        answer = connection.getresponse()
        body = answer.read()
        times.append((time.perf_counter() - start) * 1000)
        connection.close()
        if answer.status not in (200, 404):
            raise RuntimeError(f"{path}: {answer.status} {body[:200]}")
    times.sort()
    return times[len(times) // 2], times[min(len(times) - 1, int(len(times) * 0.99))]


def pickups(driver, count, level):
    times = []
    for i in range(count):
        name = f"pick{level}_{i:03d}.bon"
        temporary = driver.path("." + name + ".tmp")
        with open(temporary, "w", newline="") as f:
            f.write("\r\n".join(RECEIPT) + "\r\n")
        target = driver.path(name)
        start = time.perf_counter()
        os.rename(temporary, target)
        while os.path.exists(target):
            time.sleep(0.0005)
        times.append((time.perf_counter() - start) * 1000)
        if not wait_for(lambda: os.path.exists(driver.path("BonOK", name)), timeout=60, interval=0.01):
            raise RuntimeError(f"{name} was not printed:\n{driver.log()[-2000:]}")
    times.sort()
    return times[len(times) // 2], times[min(len(times) - 1, int(len(times) * 0.99))]


def index_line(driver):
    match = re.search(r"print jobs of .* indexed: (\d+) names in (\d+) ms", driver.log())
    return (int(match.group(1)), int(match.group(2))) if match else None


def drop_caches():
    """Starts the next launch cold, as the first one after a reboot: True when the kernel's caches were dropped
    (root only)."""
    os.sync()
    try:
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


def measure(tarvo, devsim, home_scan_size, scan):
    # The first receipt waits in the scan folder before tarvo starts: the time it is taken out of the folder,
    # counted from the launch, is compared with the start-up pass, which starts after the launch.
    first = f"first{home_scan_size}.bon"
    temporary = os.path.join(scan, "." + first + ".tmp")
    with open(temporary, "w", newline="") as f:
        f.write("\r\n".join(RECEIPT) + "\r\n")
    os.rename(temporary, os.path.join(scan, first))
    taken = {}

    def watch_first():
        while os.path.exists(os.path.join(scan, first)) and time.monotonic() - launched < 600:
            time.sleep(0.001)
        taken["at"] = time.monotonic()

    launched = time.monotonic()
    watcher = threading.Thread(target=watch_first, daemon=True)
    watcher.start()
    with running_service(tarvo, devsim, {"ScanFolder": scan}, ["--baud", "115200"]) as (sim, driver):
        driver.scan = scan
        port = int(re.search(r":(\d+)/", driver.base_url()).group(1))
        if not wait_for(lambda: os.path.exists(driver.path("BonOK", first)), timeout=120, interval=0.005):
            raise RuntimeError("the first receipt was not printed:\n" + driver.log()[-2000:])
        watcher.join()
        if not wait_for(lambda: index_line(driver) is not None, timeout=600, interval=0.05):
            raise RuntimeError("the job index never said it was built:\n" + driver.log()[-2000:])
        names, pass_ms = index_line(driver)
        first_taken_ms = (taken["at"] - launched) * 1000
        newest_old = old_name(home_scan_size - 1)[:-4] if home_scan_size else first[:-4]
        figures = {
            "last-receipt": timed_gets(port, "/api/v1/last-receipt", REQUESTS),
            "latest ten": timed_gets(port, "/api/v1/status", REQUESTS),
            "status by id": timed_gets(port, "/api/v1/status?job_id=" + newest_old, REQUESTS),
            "pick-up": pickups(driver, PICKUPS, home_scan_size),
        }
        return figures, names, pass_ms, first_taken_ms


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
    found = binaries(build, "history_bench")
    if found is None:
        return 1
    tarvo, devsim = found
    largest = int(os.environ.get("HISTORY_BENCH_MAX", SIZES[-1]))
    sizes = [s for s in SIZES if s <= largest]
    over = []
    baseline = None
    with tempfile.TemporaryDirectory() as keep:
        scan_store = os.path.join(keep, "Bonuri")
        os.makedirs(scan_store)
        have = 0
        for size in sizes:
            made = time.monotonic()
            add_history(scan_store, have, size)
            have = size
            # The benchmark's own writes reach the disk before anything is timed.
            os.sync()
            made = time.monotonic() - made
            # The largest history is started cold, as the first start of the day after a reboot: the pass then
            # reads the folders from the disk while the driver starts up and prints.
            cold = size == 1_000_000 and drop_caches()
            figures, names, pass_ms, first_taken_ms = measure(tarvo, devsim, size, scan_store)
            before = first_taken_ms < pass_ms
            print(f"{size:>9,} old jobs in BonOK and BonANSWER (made in {made:.1f} s): start-up pass "
                  f"{pass_ms} ms over {names:,} names{', cold start (caches dropped)' if cold else ''}")
            line = (f"    first receipt, waiting at the launch, taken {first_taken_ms:.0f} ms after it; the pass "
                    f"started after the launch: printing started {'before' if before else 'after'} it ended")
            if size == 1_000_000:
                if cold:
                    line += " (bound: before) " + ("OK" if before else "MISSED")
                    if not before:
                        over.append("printing before the start-up pass ended at 1,000,000")
                else:
                    line += " (bound not checked: a cold start needs root to drop the caches)"
            print(line)
            for what, (p50, p99) in figures.items():
                line = f"    {what:<14} p50 {p50:7.2f} ms  p99 {p99:7.2f} ms"
                if baseline is not None and size == 1_000_000:
                    bound = max(2 * baseline[what][1], FLOOR_MS)
                    ok = p99 <= bound
                    line += f"   (bound p99 <= {bound:.2f} ms: twice the empty folders' p99, floor {FLOOR_MS} ms) " + \
                            ("OK" if ok else "MISSED")
                    if not ok:
                        over.append(f"{what} at 1,000,000")
                print(line)
            if baseline is None:
                baseline = figures
    if over:
        print("over its bound: " + ", ".join(over))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
