"""The file commands from a platform page in the real window, through the real channel."""
import hashlib
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import PageError, install_recorder, run_tests, wait_for  # noqa: E402

MIB = 1 << 20

# Builds `size` bytes in the page, writes them with kivo_write in pieces, reads them back
# with kivo_read, and compares.
ROUND_TRIP = """
const size = %(size)d, piece = %(piece)d, path = %(path)s;
const data = new Uint8Array(size);
let x = 7;
for (let i = 0; i < size; i++) { x = (Math.imul(x, 1103515245) + 12345) >>> 0; data[i] = x >>> 24; }
const digest = Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', data)))
    .map(b => b.toString(16).padStart(2, '0')).join('');
const answers = [];
for (let at = 0; at < size; at += piece) {
  const end = Math.min(at + piece, size);
  const headers = {'x-kivo-path': encodeURIComponent(path), 'x-kivo-at': String(at)};
  if (end === size) headers['x-kivo-last'] = '1';
  answers.push(await window.__kivoInvoke('kivo_write', data.subarray(at, end), {headers}));
}
let same = true, total = 0;
for (let at = 0; same && at < size; at += piece) {
  const got = new Uint8Array(await window.__kivoInvoke('kivo_read', {path, at, len: piece}));
  same = got.length === Math.min(piece, size - at);
  for (let i = 0; same && i < got.length; i++) same = got[i] === data[at + i];
  total += got.length;
}
return {answers, same, total, digest};
"""


def start_main(world):
    world.start()
    assert world.site.wait_client("main", 60), "window main did not load the start page"


def invoke(world, cmd, args):
    return world.site.run("return await window.__kivoInvoke(%r, %s)" % (cmd, args), timeout=60)


def expect_error(world, cmd, args, text):
    try:
        invoke(world, cmd, args)
    except PageError as e:
        assert str(e) == text, "got %r, want %r" % (str(e), text)
        return
    raise AssertionError("%s %s succeeded" % (cmd, args))


def test_write_read_list_delete_100_mib(world):
    start_main(world)
    work = os.path.realpath(os.path.join(world.home, "Documents", "Kivo"))
    path = "big/data file.bin"
    got = world.site.run(ROUND_TRIP % {"size": 100 * MIB, "piece": 32 * MIB, "path": repr(path)}, timeout=150)
    assert got["answers"] == [32 * MIB, 64 * MIB, 96 * MIB, 100 * MIB], got["answers"]
    assert got["same"] is True and got["total"] == 100 * MIB, got
    on_disk = os.path.join(work, "big", "data file.bin")
    with open(on_disk, "rb") as f:
        assert hashlib.sha256(f.read()).hexdigest() == got["digest"]
    assert not os.path.exists(on_disk + ".part")

    listed = invoke(world, "kivo_list", "{dir: 'big'}")
    assert len(listed) == 1 and listed[0]["name"] == "data file.bin", listed
    assert listed[0]["dir"] is False and listed[0]["size"] == 100 * MIB, listed
    assert abs(listed[0]["at"] / 1000 - os.stat(on_disk).st_mtime) < 1, listed
    assert invoke(world, "kivo_folder", "{}") == work
    assert invoke(world, "kivo_delete", "{path: %r}" % path) is None
    assert invoke(world, "kivo_list", "{dir: 'big'}") == []
    assert not os.path.exists(on_disk)


def test_errors_reach_the_page(world):
    start_main(world)
    expect_error(world, "kivo_write", "{path: 'a.txt'}", "raw body expected")
    expect_error(world, "kivo_write", "new Uint8Array(3)", "no path")
    world.site.run("window.h = {headers: {'x-kivo-path': '..%2Fout.txt', 'x-kivo-at': '0'}}")
    try:
        world.site.run("return await window.__kivoInvoke('kivo_write', new Uint8Array(3), window.h)")
        raise AssertionError("a path outside was written")
    except PageError as e:
        assert str(e) == "bad path", e
    expect_error(world, "kivo_read", "{path: 'missing.txt', at: 0, len: 1}", "not found")
    expect_error(world, "kivo_read", "{path: 'x', at: -1, len: 1}",
                 "invalid args `at` for command `kivo_read`: invalid value: integer `-1`, expected u64")
    expect_error(world, "kivo_delete", "{path: ''}", "bad path")


def test_show_opens_the_working_folder(world):
    # A default application for folders that writes down what it was given.
    record = install_recorder(world, ["inode/directory"])
    start_main(world)
    work = os.path.realpath(os.path.join(world.home, "Documents", "Kivo"))
    assert invoke(world, "kivo_show", "{path: ''}") is None

    def recorded():
        return os.path.exists(record) and open(record).read().endswith("\n") and open(record).read()
    assert wait_for(recorded, 30) == work + "\n"
    expect_error(world, "kivo_show", "{path: 'missing.txt'}",
                 "Error when getting information for file \u201c%s/missing.txt\u201d: No such file or directory" % work)


if __name__ == "__main__":
    run_tests([test_write_read_list_delete_100_mib, test_errors_reach_the_page, test_show_opens_the_working_folder])
