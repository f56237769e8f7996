#!/usr/bin/env python3
"""The HTTP print service under load: the real tarvo with its driver started
against the simulator on a 115200-baud line, loaded by wrk on loopback.

Phases:
  1. POST /api/v1/print, ten connections. Every request runs the readiness
     probe; when the device lock is free the probe asks the device (command
     90) on its worker, and requests that come while it runs share its
     answer; otherwise it takes the last known status. The simulator's
     exchange log says how many exchanges the probes made. Bounds: at least
     400 requests a second, p99 under 50 ms.
  2. The same load while the scan loop holds the device lock (it is stuck on
     a receipt that the simulator keeps busy with SYN bytes), so no request
     touches the device: this is the service's own time per request (HTTP,
     the hop to the main loop, conversion, the job file written and synced).
  3. GET /api/v1/status?limit=10 and GET /api/v1/status?job_id=... with
     10,000 jobs spread over the scan folder and its subfolders, one client
     polling as a point-of-sale page does.
Resident memory of tarvo is sampled throughout.

The driver's receipt masks are set to "*.inp", so the queued ".bon" jobs stay
in the folder instead of being printed one by one (which would take hours).
Prints each figure with its bound; exits non-zero when one is over."""
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from driver import wait_for  # noqa: E402
from service_rig import binaries, running_service  # noqa: E402

SERVICE_P99_BOUND_MS = 1.0
RPS_BOUND = 400
POST_P99_BOUND_MS = 50.0
STATUS_P99_BOUND_MS = 50.0
RSS_BOUND_MB = 40.0
SECONDS = int(os.environ.get("PRINT_BENCH_SECONDS", "30"))
CONNECTIONS = 10
JOBS = 10000
LOG_LIMIT = 5000  # the simulator keeps the last 5000 exchanges


class PeakRss:
    """Samples VmRSS of a process every 50 ms on its own thread."""

    def __init__(self, pid):
        self.pid = pid
        self.peak_kb = 0
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            try:
                with open(f"/proc/{self.pid}/status") as f:
                    for line in f:
                        if line.startswith("VmRSS:"):
                            self.peak_kb = max(self.peak_kb, int(line.split()[1]))
            except OSError:
                return
            time.sleep(0.05)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.peak_kb / 1024.0


def run_wrk(url, mode, connections, threads, seconds):
    env = dict(os.environ, PRINT_BENCH_MODE=mode)
    command = ["wrk", f"-t{threads}", f"-c{connections}", f"-d{seconds}s", "--timeout", "10s",
               "-s", os.path.join(HERE, "wrk_print.lua"), url]
    output = subprocess.run(command, env=env, capture_output=True, text=True, check=True).stdout
    line = next((l for l in output.splitlines() if l.startswith("RESULT ")), None)
    if line is None:
        raise RuntimeError("wrk printed no RESULT line:\n" + output)
    figures = {key: int(value) for key, value in re.findall(r"(\w+)=(\d+)", line)}
    figures["rps"] = figures["requests"] / (figures["duration_us"] / 1e6)
    figures["socket_errors"] = sum(figures[k] for k in ("connect", "read", "write", "timeout"))
    figures["other_status"] = sum(v for k, v in figures.items() if k.startswith("status_") and k != "status_200")
    return figures


def describe(figures):
    return (f"{figures['requests']} requests in {figures['duration_us'] / 1e6:.1f} s = {figures['rps']:.0f}/s, "
            f"p50 {figures['p50_us'] / 1000:.2f} ms, p99 {figures['p99_us'] / 1000:.2f} ms, "
            f"max {figures['max_us'] / 1000:.2f} ms; answers 200: {figures.get('status_200', 0)}, "
            f"other: {figures['other_status']}, socket errors: {figures['socket_errors']}")


def probe_exchanges(sim, exchanges_before):
    """Command-90 exchanges since the log was cleared, and whether the log
    still holds all of them."""
    total = sim.control(op="status")["exchanges"] - exchanges_before
    log = sim.control(op="log")["exchanges"]
    return sum(1 for e in log if e.get("cmd") == 90), total, total <= LOG_LIMIT


def post_phase(sim, url, title, connections=CONNECTIONS):
    sim.control(op="clear_log")
    before = sim.control(op="status")["exchanges"]
    figures = run_wrk(url + "api/v1/print", "print", connections, min(connections, 2), SECONDS)
    figures["cmd90"], figures["exchanges"], figures["complete_log"] = probe_exchanges(sim, before)
    print(f"{title}: {describe(figures)}")
    answered = figures.get("status_200", 0)
    note = "" if figures["complete_log"] else f" (share of the last {LOG_LIMIT} of {figures['exchanges']})"
    print(f"  readiness probe: {figures['cmd90']} requests asked the device (command 90){note}, "
          f"{max(answered - figures['cmd90'], 0)} used the last known status; "
          f"{figures['exchanges']} device exchanges in all")
    return figures


def health_answers(url, timeout):
    try:
        with urllib.request.urlopen(url + "api/v1/health", timeout=timeout) as answer:
            return answer.status == 200
    except OSError:
        return False


def hold_device_lock(sim, driver, url, seconds):
    """Leaves the scan loop waiting on a busy device, lock held, for `seconds`."""
    # Requests of the last run still in the service would probe the busy
    # device themselves: wait until it is idle.
    if not wait_for(lambda: health_answers(url, 2), timeout=60, interval=0.2):
        raise RuntimeError("the service does not answer after the first run")
    sim.control(op="fault", kind="syn_storm", ms=seconds * 1000)
    before = sim.control(op="status")["exchanges"]
    driver.drop("hold.inp", ["S,1,______,_,__;Paine;1;1;1;1;1;0;0;BUC", "T,1,______,_,__;0;1;;;;"])
    # The request reaching the device means the loop has taken the lock.
    if not wait_for(lambda: sim.control(op="status")["exchanges"] > before, timeout=30):
        raise RuntimeError("the scan loop never reached the device:\n" + driver.log())
    if not health_answers(url, 2):
        raise RuntimeError("the readiness probe waits for the busy device")


def sync_cost_ms(folder, count=500):
    """p50 and p99 of what a queued job costs the disk alone: a small file
    created, fsynced, renamed, and the folder fsynced, as the service does."""
    times = []
    for i in range(count):
        path = os.path.join(folder, f".sync_probe_{i}.tmp")
        start = time.perf_counter()
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        os.write(fd, b"S,1,______,_,__;Paine;2.5;1;1;1;1;0;0;BUC\r\nT,1,______,_,__;0;2.5;;;;\r\n")
        os.fsync(fd)
        os.close(fd)
        os.rename(path, path[:-4] + ".sync")
        fd = os.open(folder, os.O_RDONLY)
        os.fsync(fd)
        os.close(fd)
        times.append(time.perf_counter() - start)
        os.remove(path[:-4] + ".sync")
    times.sort()
    return times[len(times) // 2] * 1000, times[int(len(times) * 0.99)] * 1000


def make_jobs(scan):
    """10,000 jobs: 2,000 queued, 6,000 printed (each with its answer file), 2,000 failed."""
    answer = ("[Answer]\r\nCommandName=close_fiscal_receipt\r\nAllreceipt=12\r\nFiscReceipt=3\r\nSlipNumber=12\r\n"
              "nFNum=3\r\nDeviceSerial=DY448120\r\nnZrep=2\r\n")
    job = "S,1,______,_,__;Paine;2.5;1;1;1;1;0;0;BUC\r\nT,1,______,_,__;0;2.5;;;;\r\n"
    failed = job + "#Linia 1 | S,1,______,_,__;Paine\r\n#Lipsa hartie\r\n"
    # Names in time order: second i // 1000, millisecond i % 1000.
    names = [f"http_20250101_0000{i // 1000:02d}_{i % 1000:03d}_{i}" for i in range(JOBS)]
    for i, name in enumerate(names):
        kind = i % 5
        if kind == 0:
            places = [("", job)]
        elif kind == 4:
            places = [("BonERR", failed)]
        else:
            places = [("BonOK", job), ("BonANSWER", answer)]
        for folder, text in places:
            with open(os.path.join(scan, folder, name + ".bon"), "w", newline="") as f:
                f.write(text)
    return names


def status_phase(url, path, title):
    figures = run_wrk(url + path, "get", 1, 1, max(SECONDS // 2, 3))
    print(f"{title}: {describe(figures)}")
    return figures


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
    found = binaries(build, "print_service_bench")
    if found is None:
        return 1
    tarvo, devsim_path = found
    if shutil.which("wrk") is None:
        print("print_service_bench: wrk is missing (scripts/install-deps installs it)")
        return 1
    over = []
    with running_service(tarvo, devsim_path, {"ExtensiiBon": "inp"}, ["--baud", "115200"]) as (sim, driver):
        url = driver.base_url()
        rss = PeakRss(driver.process.pid)
        time.sleep(2)  # start-up work is over
        print(f"POST /api/v1/print with wrk, {CONNECTIONS} connections, {SECONDS} s each. The service answers "
              "\"Connection: close\", so wrk opens a new connection for every request.")

        probed = post_phase(sim, url, "POST, probe on the device")
        print("  (socket errors are connections wrk could not complete: refused by the limit of 10, or reset)")
        per_100 = 100.0 * probed["cmd90"] / max(probed["requests"], 1)
        print(f"  device exchanges the probes made: {per_100:.1f} per 100 requests (requests that come while "
              "one probe runs share its answer)")
        rps_ok = probed["rps"] >= RPS_BOUND
        p99_ok = probed["p99_us"] / 1000 < POST_P99_BOUND_MS
        print(f"  requests per second {probed['rps']:.0f} (bound >= {RPS_BOUND}) {'OK' if rps_ok else 'MISSED'}; "
              f"p50 {probed['p50_us'] / 1000:.2f} ms, p99 {probed['p99_us'] / 1000:.2f} ms "
              f"(bound p99 < {POST_P99_BOUND_MS} ms) {'OK' if p99_ok else 'MISSED'}")
        if not rps_ok:
            over.append("POST requests per second")
        if not p99_ok:
            over.append("POST p99")
        queued = sum(1 for n in os.listdir(driver.scan) if n.startswith("http_"))
        print(f"  jobs in the scan folder: {queued}")
        if probed["other_status"] or probed.get("status_200", 0) == 0:
            over.append("POST answers other than 200")

        hold_device_lock(sim, driver, url, 2 * SECONDS + 30)
        held = post_phase(sim, url, "POST, device lock held")
        # One connection: each request alone in the service, so its
        # latency is the service's own time (plus loopback and wrk).
        alone = post_phase(sim, url, "POST, device lock held, one connection", connections=1)
        sim.control(op="reset_faults")
        # The scan loop is held by a device that keeps sending SYN: once the
        # service sees that, it refuses receipts (409, "busy") instead of
        # queuing them behind the storm; both answers are the service's own work.
        for figures in (held, alone):
            answered = figures.get("status_200", 0) + figures.get("status_409", 0)
            print(f"  with the lock held: {figures.get('status_200', 0)} queued, "
                  f"{figures.get('status_409', 0)} refused as busy")
            if figures["other_status"] - figures.get("status_409", 0) or answered == 0:
                over.append("POST answers other than 200 or 409 with the lock held")
            if figures["cmd90"] > 0:
                over.append("requests reached the device while the lock was held")
        service_ms = alone["p99_us"] / 1000
        print(f"service's own time per POST (device lock held, so the probe uses the last status and no "
              f"request waits for the device; one request at a time): p50 {alone['p50_us'] / 1000:.2f} ms, "
              f"p99 {service_ms:.2f} ms (bound {SERVICE_P99_BOUND_MS} ms)")
        if service_ms > SERVICE_P99_BOUND_MS:
            over.append("service p99")
        sync_p50, sync_p99 = sync_cost_ms(driver.scan)
        print(f"  of that, the disk: a job file written and fsynced, renamed, the folder fsynced, measured "
              f"alone in the same folder: p50 {sync_p50:.2f} ms, p99 {sync_p99:.2f} ms")
        print(f"  under {CONNECTIONS} connections the same requests wait for each other on 2 cores shared with "
              f"wrk: p99 {held['p99_us'] / 1000:.2f} ms (not bounded)")
        print(f"  the probe's device exchange adds about {(probed['p50_us'] - held['p50_us']) / 1000:.2f} ms "
              f"at p50 under {CONNECTIONS} connections (one probe at a time on its worker, shared)")

        # Phase 3 on a folder of exactly the generated jobs.
        wait_for(lambda: not os.path.exists(driver.path("hold.inp")), timeout=60)
        for name in os.listdir(driver.scan):
            if name.startswith("http_"):
                os.remove(driver.path(name))
        names = make_jobs(driver.scan)
        newest = names[-1]
        with urllib.request.urlopen(url + "api/v1/status?limit=10", timeout=30) as answer:
            listing = answer.read().decode()
        assert '"count":10,' in listing and f'"job_id":"{newest}"' in listing, listing[:300]
        printed = names[JOBS // 2 + 1]
        with urllib.request.urlopen(url + "api/v1/status?job_id=" + printed, timeout=30) as answer:
            single = answer.read().decode()
        assert '"status":"printed"' in single and "DY448120" in single, single
        print(f"status with {JOBS} jobs in the scan folder (2,000 queued, 6,000 printed with answers, "
              "2,000 failed: 16,000 files), one client:")
        for path, title in (("api/v1/status?limit=10", "  latest 10"),
                            ("api/v1/status?job_id=" + printed, "  one job by id")):
            figures = status_phase(url, path, title)
            print(f"  {title.strip()}: p99 {figures['p99_us'] / 1000:.2f} ms (bound {STATUS_P99_BOUND_MS} ms)")
            if figures["other_status"] or figures["p99_us"] / 1000 > STATUS_P99_BOUND_MS:
                over.append(title.strip())

        peak = rss.stop()
        print(f"tarvo resident memory, peak over the run: {peak:.1f} MB (bound {RSS_BOUND_MB} MB)")
        if peak > RSS_BOUND_MB:
            over.append("resident memory")
    if over:
        print("over its bound: " + ", ".join(over))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
