#!/usr/bin/env python3
"""kivo_read and kivo_write of 1 GiB in 32 MiB pieces from a platform page in the real
window, next to bare channel round trips of the same sizes (kivo_test_echo answering
32 MiB; a 32 MiB body to a granted name that no command serves) and cat / cp + sync of the
same file, all in one run; the best of `rounds` (3) counts for each. Calls go through the
shared memory of the program's web-process extension. Needs a build with the tests (the test
commands and kivo-call):

  bench/files/files_webview_bench.py [BUILD_DIR] [MiB] [rounds]

Target: through the web view the commands cost at most 10% over the bare channel. The last
piece of each write flushes the file to the disk, which the bare channel does not; dd writing a
new file of the same size in the same blocks, flushed at the end, shows what the file system
itself allows. Set TMPDIR to a memory file system (/dev/shm) to take the disk out.
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import BEST_OF_JS, PageError, World, wait_for_way  # noqa: E402

MIB = 1 << 20
PIECE = 32 * MIB

# Each returns the best seconds the page spent on `count` calls.
PAGE = BEST_OF_JS + """
const piece = %(piece)d, count = %(count)d, rounds = %(rounds)d;
const buf = new Uint8Array(piece);
for (let i = 0; i < piece; i++) buf[i] = (i * 2654435761) >>> 13;
const time = (fn) => bestOf(rounds, count, fn);
const r = {via: (await window.__kivoInvoke('kivo_test_echo', {})).via};
r.bare_body = await time(async () => {
  try { await window.__kivoInvoke('kivo_test_missing', buf); } catch (e) { if (!String(e).includes('not found')) throw e; }
});
r.bare_reply = await time(async () => {
  const b = await window.__kivoInvoke('kivo_test_echo', {len: piece});
  if (b.byteLength !== piece) throw 'short echo';
});
r.write = await time(async (i) => {
  const headers = {'x-kivo-path': 'bench.bin', 'x-kivo-at': String(i * piece)};
  if (i === count - 1) headers['x-kivo-last'] = '1';
  await window.__kivoInvoke('kivo_write', buf, {headers});
});
r.read = await time(async (i) => {
  const b = await window.__kivoInvoke('kivo_read', {path: 'bench.bin', at: i * piece, len: piece});
  if (b.byteLength !== piece) throw 'short read';
});
return r;
"""


def seconds(args):
    t = time.time()
    subprocess.run(args, check=True)
    return time.time() - t


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "default"))
    total = (int(sys.argv[2]) if len(sys.argv) > 2 else 1024) * MIB
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    count = total // PIECE
    binary = os.path.join(build, "src", "main", "kivo-review")
    world = World()
    try:
        world.start(binary=binary)
        assert world.site.wait_client("main", 90), "window main did not load"
        assert wait_for_way(world, "shared_memory"), "calls do not go through shared memory"
        r = world.site.run(PAGE % {"piece": PIECE, "count": count, "rounds": rounds}, timeout=3600)
        work = os.path.realpath(os.path.join(world.home, "Documents", "Kivo"))
        big = os.path.join(work, "bench.bin")
        assert os.path.getsize(big) == total
        subprocess.run(["sh", "-c", 'cat "$0" > /dev/null', big], check=True)
        r["cat"] = seconds(["sh", "-c", 'cat "$0" > /dev/null', big])
        r["cp"] = seconds(["sh", "-c", 'cp "$0" "$1" && sync', big, os.path.join(world.root, "copy.bin")])
        # A new file of the same size in the same pieces, flushed at the end, as kivo_write does.
        r["dd"] = seconds(["dd", "if=/dev/zero", "of=" + os.path.join(work, "dd.bin"), "bs=%d" % PIECE,
                           "count=%d" % count, "conv=fsync", "status=none"])
    except PageError as e:
        sys.exit("page error: %s" % e)
    finally:
        world.close()

    def mbps(key):
        return total / 1e6 / r[key]
    with open("/proc/loadavg") as f:
        load = f.read().strip()
    print("%d MiB in %d pieces of 32 MiB through the real window (%s), best of %d, %d cores, load average %s"
          % (total // MIB, count, r["via"], rounds, os.cpu_count(), load))
    print("read   bare channel reply (echo)   %7.0f MB/s" % mbps("bare_reply"))
    print("read   kivo_read                   %7.0f MB/s  %.0f%% over the bare channel (target <= 10%%)"
          % (mbps("read"), (r["read"] / r["bare_reply"] - 1) * 100))
    print("read   cat > /dev/null             %7.0f MB/s" % mbps("cat"))
    print("write  bare channel body           %7.0f MB/s" % mbps("bare_body"))
    print("write  kivo_write (last flushed)   %7.0f MB/s  %.0f%% over the bare channel (target <= 10%%)"
          % (mbps("write"), (r["write"] / r["bare_body"] - 1) * 100))
    print("write  cp + sync                   %7.0f MB/s" % mbps("cp"))
    print("write  dd, new file, 32 MiB blocks, flushed  %7.0f MB/s  (writing new file content: the floor)"
          % mbps("dd"))


if __name__ == "__main__":
    main()
