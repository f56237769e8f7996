#!/usr/bin/env python3
"""Idle cost of the resident program: the real tarvo with its driver started
against the simulator, no receipt files, measured from /proc.

Two phases: no console open (the scan loop polls the folder every 300 ms) and
a console page open (its state request every 400 ms, and the scan loop checking
the device once a second). Prints CPU seconds per minute and resident memory
and exits non-zero when a figure is over its bound."""
import os
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from devsim import DevSim  # noqa: E402
from driver import Driver, wait_for  # noqa: E402

CPU_BOUND_S_PER_MIN = 1.0
PAGE_LOAD_BOUND_MS = 200.0
RSS_BOUND_MB = 30.0
PHASE_S = float(os.environ.get("IDLE_BENCH_SECONDS", "30"))
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime + stime


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def measure(pid, seconds, during=None):
    start_cpu, start = cpu_seconds(pid), time.monotonic()
    peak = rss_mb(pid)
    while time.monotonic() - start < seconds:
        if during:
            during()
        time.sleep(0.4)
        peak = max(peak, rss_mb(pid))
    per_minute = (cpu_seconds(pid) - start_cpu) * 60.0 / (time.monotonic() - start)
    return per_minute, peak


def page_load_ms(url):
    """What a browser fetches before the console shows live data, one request
    after the other (a browser runs the style and script in parallel)."""
    start = time.monotonic()
    for path in ("", "console.css", "console.js", "api/v1/console/state?since=0"):
        with urllib.request.urlopen(url + path, timeout=5) as answer:
            answer.read()
    return (time.monotonic() - start) * 1000.0


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
    tarvo = os.path.join(build, "src", "main", "tarvo")
    devsim_path = os.path.join(build, "sim", "tarvo-devsim")
    status = 0
    with tempfile.TemporaryDirectory() as home:
        os.makedirs(os.path.join(home, "device"))
        sim = DevSim(devsim_path, os.path.join(home, "device"))
        driver = Driver(tarvo, home, sim.link)  # returns once the driver has started
        try:
            link = os.path.join(home, "console.link")
            assert wait_for(lambda: os.path.exists(link), 20), driver.log()
            url = open(link).readline().strip()
            time.sleep(3)  # start-up work (device checks, article load) is not idle time
            pid = driver.process.pid

            cpu, rss = measure(pid, PHASE_S)
            print(f"idle, no console:    {cpu:.3f} CPU-s per minute (bound {CPU_BOUND_S_PER_MIN}), "
                  f"resident {rss:.1f} MB (bound {RSS_BOUND_MB})")
            status |= cpu > CPU_BOUND_S_PER_MIN or rss > RSS_BOUND_MB

            def poll_state():
                request = urllib.request.Request(url + "api/v1/console/state?since=1000000")
                urllib.request.urlopen(request, timeout=5).read()

            poll_state()
            loads = sorted(page_load_ms(url) for _ in range(30))
            print(f"console page load (page, style, script, first state): p50 {loads[15]:.1f} ms, "
                  f"max {loads[-1]:.1f} ms (bound {PAGE_LOAD_BOUND_MS} ms)")
            status |= loads[-1] > PAGE_LOAD_BOUND_MS
            time.sleep(2)
            cpu, rss = measure(pid, PHASE_S, poll_state)
            print(f"idle, console open:  {cpu:.3f} CPU-s per minute (bound {CPU_BOUND_S_PER_MIN}), "
                  f"resident {rss:.1f} MB (bound {RSS_BOUND_MB})")
            status |= cpu > CPU_BOUND_S_PER_MIN or rss > RSS_BOUND_MB
        finally:
            driver.stop()
            sim.stop()
    return 1 if status else 0


if __name__ == "__main__":
    sys.exit(main())
