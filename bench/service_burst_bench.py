#!/usr/bin/env python3
"""The print service when the device is busy, against the real tarvo and
tarvo-devsim (--baud 115200 --command-delay 0):
  1. Burst through the service: 50 receipts of four lines posted at once from
     ten client threads, as a point of sale that was offline would; wall
     time from the first POST to the last job in BonOK against the time every
     exchanged byte needs on the wire (10 bits a byte; the simulator paces
     both directions). The driver must be printing already: a receipt of
     another article goes first. Bound: 1.5.
  2. A 30 s SYN storm (the device holds every answer back and sends SYN):
     one client asks for the console state and the print API's health in
     turn. Bound: p99 of each under 50 ms; afterwards the service is ready.
Exits non-zero when a figure is over its bound."""
import http.client
import json
import os
import re
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from service_rig import binaries, running_service  # noqa: E402

from driver import Console, wait_for  # noqa: E402

BAUD = 115200
BURST = 50
CLIENTS = 10
RATIO_BOUND = 1.5
STORM_SECONDS = int(os.environ.get("STORM_SECONDS", "30"))
STORM_P99_BOUND_MS = 50.0
H = "1,______,_,__;"
RECEIPT = [f"S,{H}Paine;2.5;1;1;1;1;0;0;BUC", f"S,{H}Apa;3;1;1;1;1;0;0;BUC", f"S,{H}Lapte;6;1;1;1;1;0;0;BUC",
           f"T,{H}0;11.5;;;;"]


def wire_ms(sim):
    log = sim.control(op="log", clear=True)["exchanges"]
    total = 0
    for e in log:
        if e.get("outcome") in ("answered", "repeat"):
            total += 10 + len(e.get("data", "").encode("cp1250", "replace"))
            total += 17 + len(e.get("answer", "").encode("cp1250", "replace"))
    return total * 10 * 1000 / BAUD, len(log)


def post(port, body):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        connection.request("POST", "/api/v1/print", body, {"Content-Type": "application/json"})
        answer = connection.getresponse()
        return answer.status, json.loads(answer.read())
    finally:
        connection.close()


def warm_up(driver, port):
    """One receipt of another article through the service, waited for in BonOK: the driver says it scans
    a little before its start-up ends (it pauses after saying so), and a burst posted then would time that
    pause instead of the printing. Another article keeps the burst's first receipt as in the file burst."""
    status, answer = post(port, json.dumps({"syntax": "fprint", "commands": [
        f"S,{H}Sare;1;1;1;1;1;0;0;BUC", f"T,{H}0;1;;;;"]}))
    if status != 200:
        raise RuntimeError(f"the warm-up receipt was refused: {answer}")
    if not wait_for(lambda: os.path.exists(driver.path("BonOK", answer["job_id"] + ".bon")), timeout=60,
                    interval=0.01):
        raise RuntimeError("the warm-up receipt was not printed:\n" + driver.log()[-2000:])


def burst(sim, driver, port):
    body = json.dumps({"syntax": "fprint", "commands": RECEIPT})
    wire_ms(sim)  # clears the log
    before = sim.control(op="status")["exchanges"]
    job_ids, failures = [], []
    lock = threading.Lock()

    def client(count):
        for _ in range(count):
            status, answer = post(port, body)
            with lock:
                (job_ids if status == 200 else failures).append(answer.get("job_id") or answer)

    start = time.monotonic()
    threads = [threading.Thread(target=client, args=(BURST // CLIENTS,)) for _ in range(CLIENTS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        raise RuntimeError(f"{len(failures)} posts refused: {failures[:3]}")
    done = wait_for(lambda: all(os.path.exists(driver.path("BonOK", j + ".bon")) for j in job_ids), timeout=300,
                    interval=0.005)
    end = time.monotonic()
    if not done:
        raise RuntimeError("the burst was not printed:\n" + driver.log()[-2000:])
    wire, logged = wire_ms(sim)
    exchanges = sim.control(op="status")["exchanges"] - before
    total = (end - start) * 1000
    print(f"burst through the print service: {BURST} receipts of {len(RECEIPT)} lines posted at once by "
          f"{CLIENTS} clients")
    print(f"  first POST -> last job in BonOK {total:10.1f} ms; {exchanges} exchanges "
          f"({'all' if logged == exchanges else logged} in the log), wire time {wire:.1f} ms")
    ok = total / wire <= RATIO_BOUND and logged == exchanges
    print(f"  burst time / wire time {total / wire:10.3f} x   (bound <= {RATIO_BOUND})  {'OK' if ok else 'MISSED'}")
    return ok


def timed(fn):
    start = time.perf_counter()
    fn()
    return (time.perf_counter() - start) * 1000


def get(port, path):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        connection.request("GET", path)
        answer = connection.getresponse()
        return answer.status, answer.read()
    finally:
        connection.close()


def storm(sim, driver, port):
    console = Console(driver.home)
    sim.control(op="fault", kind="syn_storm", ms=STORM_SECONDS * 1000)
    ends = time.monotonic() + STORM_SECONDS
    state_ms, health_ms = [], []
    busy_said = 0
    while time.monotonic() < ends:
        state_ms.append(timed(console.state))
        health = {}
        health_ms.append(timed(lambda: health.update(answer=get(port, "/api/v1/health"))))
        busy_said += b"ocupata" in health["answer"][1]
        time.sleep(0.02)
    wait_for(lambda: sim.control(op="status")["faults"]["syn_storm_ms"] == 0, timeout=30)
    ready = wait_for(lambda: b'"ready":true' in get(port, "/api/v1/health")[1], timeout=60, interval=0.2)
    ok = bool(ready)
    print(f"{STORM_SECONDS} s SYN storm, driver running and idle, one client asking in turn:")
    for what, times in (("console state", state_ms), ("health", health_ms)):
        times.sort()
        p50, p99 = times[len(times) // 2], times[min(len(times) - 1, int(len(times) * 0.99))]
        fine = p99 < STORM_P99_BOUND_MS
        ok &= fine
        print(f"  {what:<14} {len(times)} answers, p50 {p50:.2f} ms, p99 {p99:.2f} ms, max {times[-1]:.2f} ms "
              f"(bound p99 < {STORM_P99_BOUND_MS} ms) {'OK' if fine else 'MISSED'}")
    print(f"  health said the device is busy in {busy_said} of {len(health_ms)} answers; "
          f"ready again after the storm: {'yes' if ready else 'NO'}")
    return ok


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
    found = binaries(build, "service_burst_bench")
    if found is None:
        return 1
    tarvo, devsim = found
    with running_service(tarvo, devsim, {}, ["--baud", str(BAUD), "--command-delay", "0"]) as (sim, driver):
        port = int(re.search(r":(\d+)/", driver.base_url()).group(1))
        warm_up(driver, port)
        ok = burst(sim, driver, port)
        ok = storm(sim, driver, port) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
