"""The command channel's throughput from a page in the real web view, both ways in one run:
through the shared memory of the program's web-process extension, and through the custom
scheme alone (the program started without its extension).

  KIVO_BINARY=build/bench/src/main/kivo-review python3 bench/channel/channel_bench.py [GiB] [rounds]

A page of the stand-in platform fetches 32 MiB raw replies and sends 32 MiB raw bodies
through kivo_test_echo (a test build's command), GiB each way (1 by default), and times empty
calls; the best of `rounds` (3) counts. Calls of other sizes show where the ways cross.
References measured in the same run: memcpy of the same bytes (warm buffers), reading them
from a cached file, and the page's own copy of 32 MiB into a new buffer (what any answer that
hands the page a fresh ArrayBuffer has to pay at least). Memory: resident size of the program
and WebKit's web and network processes at start, at their peak, and 5 s after the transfers.
The load average is printed before and after: figures from a busy machine are low.
"""
import ctypes
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from harness import BEST_OF_JS, World, wait_for_way, webkit_children  # noqa: E402

MIB = 1 << 20
PIECE = 32 * MIB
SIZES = [0, 1024, 16 * 1024, 64 * 1024, 256 * 1024, MIB, 4 * MIB, PIECE]

PAGE = BEST_OF_JS + """
const count = %(count)d, rounds = %(rounds)d, piece = %(piece)d, sizes = %(sizes)s;
const best = (n, fn) => bestOf(rounds, n, fn);
const echo = (args, options) => window.__kivoInvoke('kivo_test_echo', args, options);
const body = new Uint8Array(piece);
for (let i = 0; i < piece; i += 4096) body[i] = i & 255;
const sink = {headers: {'x-kivo-sink': '1'}};
const r = {via: (await echo({})).via};
r.replies = await best(count, async () => {
  if ((await echo({len: piece})).byteLength !== piece) throw 'short reply';
});
r.bodies = await best(count, async () => {
  if (await echo(body, sink) !== piece) throw 'short body';
});
r.round_trip = await best(500, () => echo({})) / 500;
r.page_copy = await best(count, async () => { if (body.slice().byteLength !== piece) throw 'short copy'; });
r.sizes = [];
for (const size of sizes) {
  const n = Math.max(8, Math.min(500, Math.floor((64 << 20) / Math.max(size, 1))));
  const part = body.subarray(0, size);
  r.sizes.push([size, await best(n, () => echo({len: size})) / n, await best(n, () => echo(part, sink)) / n]);
}
return r;
"""


def family(pid):
    """The program and its WebKit children, by name."""
    children = webkit_children(pid)
    return {"ui": pid, "web": children["web"][0], "network": children["network"][0]}


def memory(pids):
    rows = {}
    for name, pid in pids.items():
        with open("/proc/%d/status" % pid) as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        rows[name] = (int(fields["VmRSS"].split()[0]) // 1024, int(fields["VmHWM"].split()[0]) // 1024)
    return rows


def memcpy_rate(size, rounds=5):
    a, b = ctypes.create_string_buffer(size), ctypes.create_string_buffer(size)
    ctypes.memmove(a, b, size)
    top = float("inf")
    for _ in range(rounds):
        t = time.perf_counter()
        for _ in range(8):
            ctypes.memmove(a, b, size)
        top = min(top, time.perf_counter() - t)
    return 8 * size / top / 1e6


def file_read_rate(total, rounds=3):
    with tempfile.NamedTemporaryFile() as f:
        block = os.urandom(MIB) * 32
        for _ in range(max(1, total // PIECE)):
            f.write(block)
        f.flush()
        subprocess.run(["cat", f.name], stdout=subprocess.DEVNULL, check=True)  # warm the cache
        top = float("inf")
        for _ in range(rounds):
            t = time.perf_counter()
            subprocess.run(["cat", f.name], stdout=subprocess.DEVNULL, check=True)
            top = min(top, time.perf_counter() - t)
        return total / top / 1e6


def run_way(way, count, rounds):
    world = World()
    try:
        env = {}
        if way == "scheme":
            env["KIVO_TEST_WEB_PROCESS"] = tempfile.mkdtemp(dir=world.root)
        p = world.start(extra_env=env)
        assert world.site.wait_client("main", 90), "window main did not load"
        assert wait_for_way(world, way), "calls do not go through " + way
        pids = family(p.pid)
        start = memory(pids)
        r = world.site.run(PAGE % {"count": count, "rounds": rounds, "piece": PIECE, "sizes": SIZES}, timeout=3600)
        peak = memory(pids)
        time.sleep(5)
        after = memory(pids)
        r["memory"] = {name: (start[name][0], peak[name][1], after[name][0]) for name in pids}
        return r
    finally:
        world.close()


def main():
    gib = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    count = max(1, int(gib * 1024 / 32))
    total = count * PIECE
    with open("/proc/loadavg") as f:
        load_before = f.read().split()[:3]
    results = {way: run_way(way, count, rounds if way == "shared_memory" else 1)
               for way in ("shared_memory", "scheme")}
    copy, read = memcpy_rate(PIECE), file_read_rate(total)
    with open("/proc/loadavg") as f:
        load_after = f.read().split()[:3]
    fast, slow = results["shared_memory"], results["scheme"]

    def rate(r, key):
        return total / r[key] / 1e6

    print("%.2f GiB each way in 32 MiB pieces, best of %d (the scheme: 1); %d cores, load average %s before,"
          " %s after" % (total / (1 << 30), rounds, os.cpu_count(), " ".join(load_before), " ".join(load_after)))
    print("references: memcpy %.0f MB/s, file read (cat, cached) %.0f MB/s, the page's own copy into a new"
          " buffer %.0f MB/s" % (copy, read, rate(fast, "page_copy")))
    print("%-22s %14s %14s %9s %12s %12s" % ("", "shared memory", "scheme", "speed-up", "of memcpy", "of file read"))
    for key, what in (("replies", "raw replies  MB/s"), ("bodies", "raw bodies   MB/s")):
        f, s = rate(fast, key), rate(slow, key)
        print("%-22s %14.0f %14.1f %8.1fx %12.3f %12.3f" % (what, f, s, f / s, f / copy, f / read))
    print("%-22s %14.3f %14.3f %8.1fx   (target: at most 0.25 ms)" % (
        "empty call ms", fast["round_trip"] * 1000, slow["round_trip"] * 1000, slow["round_trip"] / fast["round_trip"]))
    print("per call by size, microseconds (reply: {len: N}; body: N bytes sent, length answered):")
    print("  %10s %12s %12s %12s %12s" % ("bytes", "reply shm", "reply scheme", "body shm", "body scheme"))
    for (size, fr, fb), (_, sr, sb) in zip(fast["sizes"], slow["sizes"]):
        print("  %10d %12.0f %12.0f %12.0f %12.0f" % (size, fr * 1e6, sr * 1e6, fb * 1e6, sb * 1e6))
    print("memory, MiB: process   start RSS   peak (VmHWM)   RSS 5 s after")
    for way, r in results.items():
        for name, (start, peak, after) in sorted(r["memory"].items()):
            print("  %-14s %-8s %9d %14d %15d" % (way, name, start, peak, after))


if __name__ == "__main__":
    main()
