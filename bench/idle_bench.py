#!/usr/bin/env python3
"""Idle cost of the resident program: the real tarvo with its driver started
against the simulator, no receipt files, measured from /proc.

Two phases: no console open (the scan loop polls the folder every 300 ms) and
a console page open (its state request every 400 ms, and the scan loop checking
the device once a second). Prints CPU seconds per minute and resident memory
and exits non-zero when a figure is over its bound."""
import os
import re
import sys
import time
import urllib.parse
import urllib.request

from service_rig import binaries, running_service
from driver import wait_for  # noqa: E402  (on the path through service_rig)

# The script modules a module imports, by their relative path.
MODULE_IMPORT = re.compile(r"""^\s*import\b[^'"]*['"](\.{1,2}/[^'"]+)['"]""", re.MULTILINE)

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


def operator_browser(link):
    """A client with the session a browser gets from the link of console.link."""
    opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor())
    with opener.open(link, timeout=5) as answer:
        assert b'name="tarvo-console-token"' in answer.read(), "the link did not open the console"
    return opener


def page_load_ms(opener, url):
    """What a browser in session fetches before the console shows live data
    (the page, its style, its script and every module the script imports), one
    request after the other (a browser fetches them in parallel)."""
    start = time.monotonic()
    pending, fetched = ["/", "/console.css", "/console.js"], set()
    while pending:
        path = pending.pop(0)
        if path in fetched:
            continue
        fetched.add(path)
        with opener.open(url + path.lstrip("/"), timeout=5) as answer:
            text = answer.read().decode("utf-8")
        if path.endswith(".js"):
            pending += [urllib.parse.urljoin(path, module) for module in MODULE_IMPORT.findall(text)]
    with opener.open(url + "api/v1/console/state?since=0", timeout=5) as answer:
        answer.read()
    return (time.monotonic() - start) * 1000.0, len(fetched)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
    found = binaries(build, "idle_bench")
    if found is None:
        return 1
    tarvo, devsim_path = found
    status = 0
    with running_service(tarvo, devsim_path) as (sim, driver):  # returns once the driver has started
        link = os.path.join(driver.home, "console.link")
        assert wait_for(lambda: os.path.exists(link), 20), driver.log()
        with open(link) as f:
            url, token = f.readline().strip(), f.readline().strip()
        opener = operator_browser(url + "?token=" + token)
        time.sleep(3)  # start-up work (device checks, article load) is not idle time
        pid = driver.process.pid

        cpu, rss = measure(pid, PHASE_S)
        print(f"idle, no console:    {cpu:.3f} CPU-s per minute (bound {CPU_BOUND_S_PER_MIN}), "
              f"resident {rss:.1f} MB (bound {RSS_BOUND_MB})")
        status |= cpu > CPU_BOUND_S_PER_MIN or rss > RSS_BOUND_MB

        def poll_state():
            opener.open(url + "api/v1/console/state?since=1000000", timeout=5).read()

        poll_state()
        runs = [page_load_ms(opener, url) for _ in range(30)]
        loads = sorted(ms for ms, _ in runs)
        print(f"console page load (page, style, script and its {runs[0][1] - 3} modules, first state): "
              f"p50 {loads[15]:.1f} ms, max {loads[-1]:.1f} ms (bound {PAGE_LOAD_BOUND_MS} ms)")
        status |= loads[-1] > PAGE_LOAD_BOUND_MS
        time.sleep(2)
        cpu, rss = measure(pid, PHASE_S, poll_state)
        print(f"idle, console open:  {cpu:.3f} CPU-s per minute (bound {CPU_BOUND_S_PER_MIN}), "
              f"resident {rss:.1f} MB (bound {RSS_BOUND_MB})")
        status |= cpu > CPU_BOUND_S_PER_MIN or rss > RSS_BOUND_MB
    return 1 if status else 0


if __name__ == "__main__":
    sys.exit(main())
