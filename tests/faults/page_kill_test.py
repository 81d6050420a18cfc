"""A platform page writes a file in pieces through the real program's channel, and the program
is killed before each step of its writes in turn (kill-at-step). After each kill the file is
its old or its complete new content, the part file holds the start of the new content, and a
fresh start goes on from it."""
import json
import os
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "e2e"), os.path.join(HERE, "..", "files")]
from files_test import ROUND_TRIP  # noqa: E402
from harness import run_tests  # noqa: E402
from standin import ProgramEnded  # noqa: E402

SIZE, PIECE, PATH = 300000, 100000, "plans/a.bin"
OLD = b"old content"

# The page writes SIZE bytes in pieces of PIECE, then reads them back.
WRITE = ROUND_TRIP % {"size": SIZE, "piece": PIECE, "path": repr(PATH)}


def content():
    """The bytes ROUND_TRIP makes."""
    out, x = bytearray(SIZE), 7
    for i in range(SIZE):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = x >> 24
    return bytes(out)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def resume(world, held, new):
    """Sends the rest of the file from the part file's length, as a page that resumes does."""
    body = os.path.join(world.root, "rest.bin")
    with open(body, "wb") as f:
        f.write(new[held:])
    line = {"cmd": "kivo_write", "raw_file": body,
            "headers": {"x-kivo-path": PATH, "x-kivo-at": str(held), "x-kivo-last": "1"}}
    out = subprocess.run([os.environ["KIVO_CALL"]], input=json.dumps(line) + "\n", capture_output=True,
                         text=True, env=world.env(), timeout=60).stdout
    assert json.loads(out) == {"kind": "json", "body": SIZE}, out


def test_page_writes_killed_at_each_step(world):
    runner = os.environ["KIVO_KILL_AT_STEP"]
    work = os.path.join(world.home, "Documents", "Kivo")
    target, part = os.path.join(work, PATH), os.path.join(work, PATH) + ".part"
    log = os.path.join(world.root, "steps.log")
    new = content()
    step = 0
    while True:
        step += 1
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(OLD)
        if os.path.exists(part):
            os.remove(part)
        since = len(world.site.instances)
        p = world.start([ "--watch", world.home, "--kill-at", str(step), "--log", log, "--",
                         os.environ["KIVO_BINARY"]], binary=runner)
        assert world.site.wait_client("main", 60, since), "window main did not load the start page"
        os.kill(p.pid, signal.SIGUSR1)  # steps count from here
        try:
            got = world.site.run(WRITE, timeout=120, alive=lambda: p.poll() is None)
            assert got["answers"] == [100000, 200000, 300000] and got["same"] is True, got
        except ProgramEnded:
            pass
        with open(log) as f:
            steps = f.read().splitlines()
        if len(steps) < step:
            print("kill points:", step - 1, flush=True)
            assert step - 1 >= 8
            return
        p.wait(60)
        at = steps[-1]
        assert read(target) in (OLD, new), "killed before step %s: a mix in the file" % at
        held = os.path.getsize(part) if os.path.exists(part) else 0
        if held:
            assert read(part) == new[:held], "killed before step %s: the part file holds other bytes" % at
        if read(target) != new:
            resume(world, held, new)
            assert read(target) == new, "killed before step %s: the resumed file differs" % at


if __name__ == "__main__":
    run_tests([test_page_writes_killed_at_each_step])
