"""The command channel's throughput from a page in the real web view.

  KIVO_BINARY=build/default/src/main/kivo-review python3 bench/channel/channel_bench.py [GiB]

A page of the stand-in platform fetches 32 MiB raw replies and sends 32 MiB raw bodies
through kivo_test_echo (a test build's command), 1 GiB each way by default, and the
figures are printed next to reading the same number of bytes from a file in the same run.
Memory: resident size of every process of the program (the UI process and WebKit's web and
network processes) at start, at their peak, and a few seconds after the transfers.
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from harness import World, run_tests  # noqa: E402

PIECE = 32 << 20


def family(pid):
    """The program and its WebKit children."""
    out = [pid]
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
            if ppid in out or ppid == pid:
                out.append(int(entry))
    return sorted(set(out))


def memory(pids):
    rows = {}
    for pid in pids:
        try:
            with open("/proc/%d/status" % pid) as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
            name = fields["Name"].strip()
            rows["%s/%d" % (name, pid)] = (int(fields["VmRSS"].split()[0]) // 1024, int(fields["VmHWM"].split()[0]) // 1024)
        except (OSError, KeyError):
            pass
    return rows


def file_read_rate(total):
    with tempfile.NamedTemporaryFile() as f:
        block = os.urandom(1 << 20) * 32
        for _ in range(max(1, total // PIECE)):
            f.write(block)
        f.flush()
        subprocess.run(["cat", f.name], stdout=subprocess.DEVNULL, check=True)  # warm the cache
        t = time.perf_counter()
        subprocess.run(["cat", f.name], stdout=subprocess.DEVNULL, check=True)
        return total / (time.perf_counter() - t) / 1e6


def bench(world):
    gib = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    count = max(1, int(gib * 1024 / 32))
    total = count * PIECE
    p = world.start()
    assert world.site.wait_client("main", 60)
    pids = family(p.pid)
    time.sleep(2)
    start = memory(family(p.pid))
    replies = world.site.run("""
      const t = performance.now(); let n = 0;
      for (let i = 0; i < %d; i++) n += (await window.__kivoInvoke('kivo_test_echo', {len: %d})).byteLength;
      return [n, performance.now() - t];""" % (count, PIECE), timeout=600)
    bodies = world.site.run("""
      const body = new Uint8Array(%d); for (let i = 0; i < body.length; i += 4096) body[i] = i & 255;
      const t = performance.now(); let n = 0;
      for (let i = 0; i < %d; i++) n += await window.__kivoInvoke('kivo_test_echo', body, {headers: {'x-kivo-sink': '1'}});
      return [n, performance.now() - t];""" % (PIECE, count), timeout=600)
    round_trip = world.site.run("""
      const t = performance.now();
      for (let i = 0; i < 200; i++) await window.__kivoInvoke('kivo_test_echo', {});
      return (performance.now() - t) / 200;""")
    peak = memory(family(p.pid))
    world.site.run("return null")
    time.sleep(5)
    after = memory(family(p.pid))
    reference = file_read_rate(total)
    assert replies[0] == total and bodies[0] == total, (replies, bodies)
    reply_rate = total / (replies[1] / 1000) / 1e6
    body_rate = total / (bodies[1] / 1000) / 1e6
    print("transfer: %.2f GiB each way in 32 MiB pieces" % (total / (1 << 30)))
    print("raw replies : %7.1f MB/s   (%.3f of reading the same bytes from a file: %.0f MB/s)"
          % (reply_rate, reply_rate / reference, reference))
    print("raw bodies  : %7.1f MB/s   (%.3f of the file read)" % (body_rate, body_rate / reference))
    print("empty call round trip: %.2f ms" % round_trip)
    print("memory, MiB: process  start-RSS  peak(VmHWM)  RSS 5 s after")
    for name in sorted(peak):
        print("  %-28s %7d %9d %9d" % (name, start.get(name, (0, 0))[0], peak[name][1], after.get(name, (0, 0))[0]))
    del pids


if __name__ == "__main__":
    sys.argv = sys.argv[:1] + ["bench"] + sys.argv[1:]
    run_tests([bench])
