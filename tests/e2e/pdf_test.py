"""The real window and PDFs: command-line PDFs, the hand-over of a later launch, and a page
that copies an opened PDF, writes the copy in pieces and reads it back."""
import json
import os

from harness import PageError, run_tests, wait_for

IDENTIFIER_DIR = os.path.join(".local", "share", "com.tarvex.kivoreview")


def start_main(world, args=(), cwd=None):
    p = world.start(args, cwd=cwd)
    assert world.site.wait_client("main", 60), "window main did not load the start page"
    return p


def invoke(world, cmd, args="{}"):
    return world.site.run("return await window.__kivoInvoke(%s, %s)" % (json.dumps(cmd), args))


def folder(world, name):
    path = os.path.realpath(os.path.join(world.root, name))
    os.makedirs(path, exist_ok=True)
    return path


def put(path, data=b"%PDF-1.7\n%%EOF\n"):
    with open(path, "wb") as f:
        f.write(data)


def test_command_line_pdfs_open_in_order(world):
    d, e = folder(world, "d"), folder(world, "e")
    put(os.path.join(d, "a.pdf"))
    put(os.path.join(d, "b.PDF"))
    put(os.path.join(d, "notes.txt"), b"x")
    os.makedirs(os.path.join(d, "x.pdf"))
    put(os.path.join(e, "c.pdf"), b"%PDF-c")
    start_main(world, ["a.pdf", "notes.txt", "missing.pdf", "x.pdf", os.path.join(e, "c.pdf"), "b.PDF", "a.pdf"],
               cwd=d)
    assert invoke(world, "kivo_pdf_count") == 4
    names = [invoke(world, "kivo_pdf_opened", "{n: %d}" % n) for n in range(5)]
    assert names == [{"name": "a.pdf", "size": 15}, {"name": "c.pdf", "size": 6}, {"name": "b.PDF", "size": 15},
                     {"name": "a.pdf", "size": 15}, None], names
    # This edition leaves the recent list alone at start.
    assert not os.path.exists(os.path.join(world.home, IDENTIFIER_DIR, "recent-pdf.json"))


def test_second_launch_tells_the_page_once(world, identifier_dir=IDENTIFIER_DIR):
    d, other = folder(world, "d"), folder(world, "other")
    put(os.path.join(d, "a.pdf"))
    put(os.path.join(other, "new.pdf"))
    first = start_main(world, ["a.pdf"], cwd=d)
    world.site.run("window.more = []; window.__kivoPdfMore = list => window.more.push(list); return null")
    # A relative name follows the later launch's own folder.
    second = world.start(["new.pdf", os.path.join(d, "a.pdf"), "missing.pdf"], cwd=other)
    assert second.wait(30) == 0
    got = wait_for(lambda: world.site.run("return window.more.length ? window.more : null"), 30)
    assert got == [[1, 0]], got
    assert invoke(world, "kivo_pdf_opened", "{n: 1}") == {"name": "new.pdf", "size": 15}
    with open(os.path.join(world.home, identifier_dir, "recent-pdf.json")) as f:
        assert json.load(f) == [os.path.join(other, "new.pdf"), os.path.join(d, "a.pdf")]
    # A later launch without PDFs calls nothing.
    third = world.start([], cwd=other)
    assert third.wait(30) == 0
    assert world.site.run("return window.more") == [[1, 0]]
    assert first.poll() is None


def test_page_writes_a_copy_in_pieces(world):
    d = folder(world, "d")
    original = b"%PDF-1.7\n" + bytes((i * 7 + 3) & 255 for i in range(300000))
    put(os.path.join(d, "Plan.pdf"), original)
    start_main(world, ["Plan.pdf"], cwd=d)
    assert invoke(world, "kivo_pdf_copy", "{n: 0}") == {"n": 1, "name": "Plan - Kivo.pdf"}
    same = world.site.run("""
      const piece = 100000;
      const read = async n => {
        const parts = [];
        for (let at = 0; ; at += piece) {
          const b = new Uint8Array(await window.__kivoInvoke('kivo_pdf_read', {n, at, len: piece}));
          if (b.length === 0) break;
          parts.push(b);
        }
        const all = new Uint8Array(parts.reduce((s, p) => s + p.length, 0));
        let o = 0;
        for (const p of parts) { all.set(p, o); o += p.length; }
        return all;
      };
      const data = await read(0);
      let at = 0;
      while (at < data.length) {
        const end = Math.min(at + 70000, data.length);
        const next = await window.__kivoInvoke('kivo_pdf_write', data.slice(at, end).buffer, {headers: {
          'x-kivo-n': '1', 'x-kivo-at': String(at), 'x-kivo-last': end === data.length ? '1' : '0'}});
        if (next !== end) throw new Error('next offset ' + next);
        at = end;
      }
      const back = await read(1);
      return back.length === data.length && back.every((b, i) => b === data[i]);""", timeout=120)
    assert same is True
    with open(os.path.join(d, "Plan - Kivo.pdf"), "rb") as f:
        assert f.read() == original
    assert not os.path.exists(os.path.join(d, "Plan - Kivo.pdf.part"))
    with open(os.path.join(world.home, IDENTIFIER_DIR, "made-pdf.json")) as f:
        assert json.load(f) == [os.path.join(d, "Plan - Kivo.pdf")]
    # The original was handed over: the page may not write it.
    try:
        world.site.run("return await window.__kivoInvoke('kivo_pdf_write', new Uint8Array([37,80,68,70,45]).buffer,"
                       " {headers: {'x-kivo-at': '0'}})")
    except PageError as e:
        assert str(e) == "not a copy", e
    else:
        raise AssertionError("wrote over the original")


if __name__ == "__main__":
    run_tests([test_command_line_pdfs_open_in_order, test_second_launch_tells_the_page_once,
               test_page_writes_a_copy_in_pieces])
