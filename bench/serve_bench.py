#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""kesta serve under load, beside the same jobs as `kesta run --pdf` processes.

  bench/serve_bench.py BUILD_DIR [--jobs 10000] [--clients 200] [--cli-jobs N]
  bench/serve_bench.py BUILD_DIR --soak SECONDS [--clients 20]

The load: CLIENTS threads, each on a kept-alive connection, submit small
invoices to PDF until JOBS were accepted; then every job is waited for.
Reported: jobs/s from the first submission to the last job done, p50/p99 of
the 202, the service's peak resident memory.  The processes: CLI_JOBS (all
by default) `kesta run --pdf`, as many at once as the machine has cores.
The soak: a steady load for SECONDS, the service's resident memory and open
descriptors sampled every 10 s; it says whether they stayed flat."""
import argparse
import concurrent.futures
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
source = os.path.dirname(here)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def proc_status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


class Service:
    def __init__(self, tool, work):
        self.port = free_port()
        templates = os.path.join(work, "templates")
        os.makedirs(templates)
        shutil.copy(os.path.join(source, "examples/invoice/invoice.fmt"), templates)
        self.config = os.path.join(work, "serve.conf")
        with open(self.config, "w") as f:
            f.write("listen = 127.0.0.1\nport = %d\ntemplates = %s\nstate = %s\nmax_queued = 1000000\n"
                    "keep_hours = 0\nprinter_poll = 0\n" % (self.port, templates, os.path.join(work, "state")))
        self.token = subprocess.run([tool, "serve", "pair", "http://bench.local", "--config", self.config],
                                    capture_output=True, text=True, check=True).stdout.strip()
        self.log = open(os.path.join(work, "log"), "w")
        self.proc = subprocess.Popen([tool, "serve", "--config", self.config], stderr=self.log,
                                     env={**os.environ, "QT_QPA_PLATFORM": "offscreen"})
        for _ in range(400):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise SystemExit("serve_bench: the service did not start")

    def connection(self):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)

    def call(self, c, method, path, body=None):
        c.request(method, path, body=body, headers={"Host": "127.0.0.1:%d" % self.port,
                                                   "Authorization": "Bearer " + self.token,
                                                   "Content-Type": "application/json"})
        r = c.getresponse()
        return r.status, r.read()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=120)
        self.log.close()


def invoice(n):
    with open(os.path.join(source, "examples/invoice/invoice.json"), encoding="utf-8") as f:
        report = json.load(f)
    report["header"]["values"]["发票号"] = "No.%08d" % n
    return report


def load(service, jobs, clients, until=None):
    """Submits until jobs were accepted (or until the time); returns the ids and latencies."""
    ids, latencies, lock, counter = [], [], threading.Lock(), [0]
    body = json.dumps({"template": "invoice", "output": "pdf", "data": invoice(1)})

    def client():
        c = service.connection()
        while True:
            with lock:
                if (until and time.time() >= until) or (not until and counter[0] >= jobs):
                    break
                counter[0] += 1
            begun = time.perf_counter()
            status, raw = service.call(c, "POST", "/v1/jobs", body)
            took = time.perf_counter() - begun
            if status != 202:
                raise SystemExit("serve_bench: a job was answered %d: %s" % (status, raw[:200]))
            with lock:
                ids.append(json.loads(raw)["id"])
                latencies.append(took)
        c.close()

    threads = [threading.Thread(target=client) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return ids, latencies


def wait_all(service, ids):
    c = service.connection()
    for job in ids:
        while True:
            status, raw = service.call(c, "GET", "/v1/jobs/" + job)
            state = json.loads(raw)["state"] if status == 200 else "gone"
            if state in ("done", "gone"):
                break
            if state in ("failed", "cancelled", "interrupted"):
                raise SystemExit("serve_bench: job %s %s" % (job, raw[:300]))
            time.sleep(0.02)
    c.close()


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def processes(tool, work, count):
    data = os.path.join(work, "invoice.json")
    with open(data, "w", encoding="utf-8") as f:
        json.dump(invoice(1), f, ensure_ascii=False)
    fmt = os.path.join(source, "examples/invoice/invoice.fmt")
    out = os.path.join(work, "out")
    os.makedirs(out)
    env = {**os.environ, "QT_QPA_PLATFORM": "offscreen"}

    def one(n):
        # Kept until the end, as the service's documents are (bench/scratch.sh).
        subprocess.run([tool, "run", fmt, data, "--pdf", os.path.join(out, "%d.pdf" % n)], check=True,
                       env=env, capture_output=True)

    begun = time.time()
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 1) as pool:
        list(pool.map(one, range(count)))
    return count / (time.time() - begun)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--jobs", type=int, default=10000)
    ap.add_argument("--clients", type=int, default=200)
    ap.add_argument("--cli-jobs", type=int, default=None)
    ap.add_argument("--soak", type=float, default=0, help="seconds of steady load")
    a = ap.parse_args()
    tool = os.path.join(a.build, "tools", "kesta")
    work = tempfile.mkdtemp(prefix="kesta-serve-bench-")
    try:
        service = Service(tool, work)
        try:
            if a.soak:
                return soak(service, a)
            begun = time.time()
            ids, latencies = load(service, a.jobs, a.clients)
            accepted = time.time() - begun
            wait_all(service, ids)
            rate = len(ids) / (time.time() - begun)
            peak = proc_status(service.proc.pid, "VmHWM")
        finally:
            service.stop()
        print("kesta serve: %d jobs from %d clients: %.0f jobs/s (all accepted in %.1f s), "
              "202 p50 %.1f ms p99 %.1f ms, peak memory %.0f MB"
              % (len(ids), a.clients, rate, accepted, percentile(latencies, 0.5) * 1000,
                 percentile(latencies, 0.99) * 1000, peak / 1024))
        cli = processes(tool, work, a.cli_jobs or a.jobs)
        print("kesta run --pdf: %d processes, %d at once: %.0f jobs/s; the service %.1fx"
              % (a.cli_jobs or a.jobs, os.cpu_count() or 1, cli, rate / cli))
    finally:
        trash = os.environ.get("KESTA_BENCH_TRASH")
        if trash and os.path.isdir(trash):
            shutil.move(work, trash)
        else:
            shutil.rmtree(work, ignore_errors=True)


def soak(service, a):
    pid = service.proc.pid
    end = time.time() + a.soak
    samples = []
    done = threading.Event()

    def sample():
        while not done.is_set():
            samples.append((time.time(), proc_status(pid, "VmRSS"), len(os.listdir("/proc/%d/fd" % pid))))
            done.wait(10)

    t = threading.Thread(target=sample)
    t.start()
    total = 0
    while time.time() < end:
        ids, _ = load(service, 0, a.clients, until=min(end, time.time() + 30))
        wait_all(service, ids)
        total += len(ids)
    done.set()
    t.join()
    samples.append((time.time(), proc_status(pid, "VmRSS"), len(os.listdir("/proc/%d/fd" % pid))))
    service.stop()
    # After the warm-up (the first tenth), memory and descriptors stay where they were.
    warm = samples[max(1, len(samples) // 10):]
    rss = [s[1] for s in warm]
    fds = [s[2] for s in warm]
    print("kesta serve soak: %.0f s, %d jobs; resident %d..%d MB (first %d, last %d); descriptors %d..%d"
          % (a.soak, total, min(rss) // 1024, max(rss) // 1024, rss[0] // 1024, rss[-1] // 1024,
             min(fds), max(fds)))
    flat = rss[-1] <= rss[0] * 1.1 + 4096 and fds[-1] <= fds[0] + 2
    print("memory flat and no descriptor left behind: %s" % ("yes" if flat else "NO"))
    return 0 if flat else 1


if __name__ == "__main__":
    sys.exit(main())
