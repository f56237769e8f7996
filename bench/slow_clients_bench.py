#!/usr/bin/env python3
"""The HTTP service under a slow-client attack: the real tarvo with its driver
started against the simulator, and twice for SECONDS (default 60), once with
the attackers starting together and once with their starts spread over one
request deadline:
  - ten connections that send a request line and then one header line every
    HEADER_STEP_S seconds, never finishing, reconnecting as soon as they are cut;
  - ten connections that send nothing, reconnecting as soon as they are cut;
  - one normal client, a point-of-sale program checking the service:
    GET /api/v1/health again and again, each on a new connection, retrying at
    once when its connection is refused, closed or reset.
Each attacker runs in a process of its own, as the normal client does, so all
of them reconnect equally fast.

Figures: the normal client's waiting time per request, from its first attempt
to the answer (p50, p99, max), against the bound "request deadline + 1 s"; and
how long the attackers held a place before the service cut them, against the
same bound. A first phase without attackers gives the normal waiting time.
Prints each figure with its bound; exits non-zero when one is over."""
import json
import os
import re
import select
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
from service_rig import binaries, running_service  # noqa: E402

SECONDS = float(os.environ.get("SLOW_CLIENTS_BENCH_SECONDS", "60"))
BASELINE_SECONDS = 5.0
SLOW_HEADER_CLIENTS = 10
SILENT_CLIENTS = 10
HEADER_STEP_S = 2.0  # never idle long enough for the idle limit
POLL_PAUSE_S = 0.1  # the normal client's pause between two answered requests
ANSWER_TIMEOUT_S = 30.0
# A connection closed this soon after it was opened was turned away, not held.
TURNED_AWAY_S = 0.5


def request_deadline_s():
    """HttpServer::kRequestDeadline, read from the header that defines it."""
    with open(os.path.join(HERE, "..", "src", "http", "server.h")) as f:
        found = re.search(r"kRequestDeadline\{(\d+)\}", f.read())
    if found is None:
        raise RuntimeError("kRequestDeadline not found in src/http/server.h")
    return int(found.group(1)) / 1000.0


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(int(len(ordered) * share), len(ordered) - 1)]


# ---------------------------------------------------------------- attackers

def wait_for_cut(sock, step_s, send_next):
    """Blocks until the service closes or resets the connection; every
    `step_s` without news, calls send_next (if any)."""
    while True:
        readable, _, _ = select.select([sock], [], [], step_s)
        if readable:
            if not sock.recv(4096):
                return
        elif send_next is not None:
            send_next()


def attacker(host, port, slow_header, start, end, stats):
    line = 0
    time.sleep(max(start - time.monotonic(), 0))
    while time.monotonic() < end:
        opened = time.monotonic()
        sock = None
        try:
            sock = socket.create_connection((host, port))
            if slow_header:
                sock.sendall(b"GET /api/v1/health HTTP/1.1\r\n")

                def send_next():
                    nonlocal line
                    line += 1
                    sock.sendall(f"X-Slow-{line}: x\r\n".encode())
                wait_for_cut(sock, HEADER_STEP_S, send_next)
            else:
                wait_for_cut(sock, 1.0, None)
        except OSError:
            pass  # reset or refused: reconnect at once
        finally:
            if sock is not None:
                sock.close()
        held = time.monotonic() - opened
        if held < TURNED_AWAY_S:
            stats["turned_away"] += 1
        else:
            stats["held"].append(held)


def run_attacker(host, port, seconds, delay, slow_header):
    """One attacker, in a process of its own so that it reconnects as fast as
    the normal client does. Prints its figures as one JSON line at the end."""
    now = time.monotonic()
    stats = {"turned_away": 0, "held": []}
    attacker(host, port, slow_header, now + delay, now + seconds, stats)
    print(json.dumps(stats), flush=True)


def start_attack(host, port, seconds, spread):
    """Attacker i starts at i * spread / 20 s; every other one is silent."""
    count = SLOW_HEADER_CLIENTS + SILENT_CLIENTS
    return [subprocess.Popen([sys.executable, os.path.abspath(__file__), "--attack", host, str(port), str(seconds),
                              str(i * spread / count), "header" if i % 2 == 0 else "silent"],
                             stdout=subprocess.PIPE, text=True)
            for i in range(count)]


def attack_results(processes, timeout):
    stats = {"turned_away": 0, "held": []}
    for process in processes:
        output, _ = process.communicate(timeout=timeout)
        one = json.loads(output.strip().splitlines()[-1])
        stats["turned_away"] += one["turned_away"]
        stats["held"] += one["held"]
    return stats


# ---------------------------------------------------------------- normal client

def health_once(host, port):
    """One attempt: True when the service answered 200."""
    request = f"GET /api/v1/health HTTP/1.1\r\nHost: {host}:{port}\r\nConnection: close\r\n\r\n".encode()
    try:
        with socket.create_connection((host, port), timeout=ANSWER_TIMEOUT_S) as sock:
            sock.sendall(request)
            answer = b""
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                answer += chunk
    except OSError:
        return False
    return answer.startswith(b"HTTP/1.1 200")


def normal_client(host, port, seconds):
    """Waiting times (first attempt to answer) and attempts per request."""
    waits, attempts = [], []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        first = time.monotonic()
        tries = 1
        while not health_once(host, port):
            tries += 1
        waits.append(time.monotonic() - first)
        attempts.append(tries)
        time.sleep(POLL_PAUSE_S)
    return waits, attempts


def describe(waits, attempts):
    return (f"{len(waits)} requests, wait p50 {percentile(waits, 0.5) * 1000:.1f} ms, "
            f"p99 {percentile(waits, 0.99) * 1000:.1f} ms, max {max(waits) * 1000:.1f} ms; "
            f"attempts per request p50 {percentile(attempts, 0.5)}, max {max(attempts)}")


def attack_phase(host, port, title, spread, deadline):
    """One attack with the normal client polling; returns what was over its bound."""
    bound = deadline + 1.0
    over = []
    print(f"{title}: {SLOW_HEADER_CLIENTS} connections sending a header line every {HEADER_STEP_S:.0f} s and "
          f"{SILENT_CLIENTS} silent ones for {SECONDS:.0f} s, all reconnecting at once when cut")
    attack = start_attack(host, port, SECONDS, spread)
    time.sleep(1.0 + spread)  # the attackers hold the places
    waits, attempts = normal_client(host, port, SECONDS - 2.0 - spread)
    stats = attack_results(attack, SECONDS + 60)
    held = stats["held"]
    if held:
        print(f"  attackers: {len(held)} connections held a place until cut, held p50 {percentile(held, 0.5):.2f} s, "
              f"max {max(held):.2f} s (bound {bound:.1f} s); {stats['turned_away']} connections turned away at once")
        if max(held) > bound:
            over.append(f"{title}: attackers' time in a place")
    else:
        print("  attackers: none held a place")
        over.append(f"{title}: the attack itself")
    print(f"  normal client: {describe(waits, attempts)}")
    waited = max(waits)
    print(f"  normal client's longest wait {waited:.2f} s (bound {bound:.1f} s: request deadline + 1 s); "
          f"{sum(1 for w in waits if w > bound)} of {len(waits)} requests over it")
    if waited > bound:
        over.append(f"{title}: normal client's wait")
    return over


def main():
    if len(sys.argv) == 7 and sys.argv[1] == "--attack":
        run_attacker(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), sys.argv[6] == "header")
        return 0
    build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
    found = binaries(build, "slow_clients_bench")
    if found is None:
        return 1
    tarvo, devsim_path = found
    deadline = request_deadline_s()
    print(f"request deadline {deadline:.1f} s, at most 10 requests served at once; connections still sending take no place")
    over = []
    with running_service(tarvo, devsim_path, devsim_args=["--baud", "115200"]) as (sim, driver):
        found = re.match(r"http://([\d.]+):(\d+)/", driver.base_url())
        host, port = found.group(1), int(found.group(2))
        time.sleep(2)  # start-up work is over

        waits, attempts = normal_client(host, port, BASELINE_SECONDS)
        print(f"no attack, GET /api/v1/health: {describe(waits, attempts)}")
        # All attackers start together, so their places free ten at a time.
        over += attack_phase(host, port, "attack, starting together", 0.0, deadline)
        # Starts spread over one deadline, so places free one at a time and
        # every freed place is raced for by the normal client and the ten
        # attackers then being turned away.
        over += attack_phase(host, port, "attack, starts spread over the deadline", deadline, deadline)
    if over:
        print("over its bound: " + "; ".join(over))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
