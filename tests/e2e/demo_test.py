"""The demo platform of tools/demo with the real program: a person's clicks on the demo
page's buttons, and the replies the page shows for them."""
import json
import os
import signal
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "demo"))

from demo import Demo, sample_pdf  # noqa: E402
from harness import World, close_window, install_recorder, run_tests, wait_for  # noqa: E402

MIB = 1024 * 1024


class DemoWorld(World):
    """The harness's world with the demo platform on its stand-in server."""

    def __init__(self):
        super().__init__()
        self.demo = Demo(os.environ["KIVO_BINARY"], self.platform, self.root, home=self.home, env=super().env(),
                         control=True)

    def env(self, extra=None):
        return dict(self.demo.env, **(extra or {}))

    def open_page(self, args=(), cwd=None):
        self.start(args, cwd=cwd)
        assert self.site.wait_client("main", 60), "window main did not load the demo page"
        assert wait_for(lambda: self.site.run("return !!window.demo"), 30), "the demo page did not start"
        self.site.run("await window.demo.idle(); return null", timeout=60)

    def close(self):
        self.demo.end_programs()
        for program in self.programs:
            if program.poll() is None:
                program.kill()
                program.wait()
        # A program that was killed leaves its local AI server running, which lives in the
        # world's folder.
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    if self.root.encode() in f.read():
                        os.kill(int(pid), signal.SIGKILL)
            except OSError:
                pass
        super().close()


def press(world, selector, timeout=120):
    """Clicks the button that `selector` finds, waits until the page has settled and answers
    the newest reply of the button's section: {ok, call, reply}."""
    return world.site.run("""
      const b = document.querySelector(%s);
      if (!b) throw new Error('no button ' + %s);
      if (b.disabled) throw new Error('disabled: ' + %s);
      const section = b.closest('section');
      b.click();
      await window.demo.idle();
      const r = section.querySelector('.reply');
      return {ok: r.classList.contains('ok'), call: r.querySelector('code').textContent,
              reply: r.querySelector('pre').textContent};""" % ((json.dumps(selector),) * 3), timeout=timeout)


def action(name, **data):
    return "[data-action=%s]" % json.dumps(name) + "".join("[data-%s=%s]" % (k, json.dumps(str(v)))
                                                             for k, v in data.items())


def text(world, element_id):
    return world.site.run("return document.getElementById(%s).textContent" % json.dumps(element_id))


def table(world, element_id):
    return world.site.run("return [...document.getElementById(%s).rows].map(r => [...r.cells].map(c => c.textContent))"
                          % json.dumps(element_id))


def calls(world, section):
    """The section's replies shown, newest first: [call, reply]."""
    return world.site.run("return [...document.querySelectorAll('#%s-replies .reply')]"
                          ".map(r => [r.querySelector('code').textContent, r.querySelector('pre').textContent])"
                          % section)


def no_errors(world):
    errors = world.site.run("return [...document.querySelectorAll('.reply.error')].map(e => e.textContent)")
    assert errors == [], errors


def reply_json(r):
    assert r["ok"], r
    return json.loads(r["reply"])


def test_files(world):
    recorder = install_recorder(world, ["inode/directory"])
    world.open_page()
    assert text(world, "folder") == os.path.join(world.home, "Documents", "Kivo")
    # A picked file of two pieces and a bit, written, read back and compared.
    world.site.run("""
      const bytes = new Uint8Array(%d);
      for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + 3) & 255;
      const picked = new DataTransfer();
      picked.items.add(new File([bytes], 'plan data.bin'));
      document.getElementById('files-pick').files = picked.files;
      return null""" % (64 * MIB + 5))
    r = press(world, action("files-write"))
    assert r["call"] == 'kivo_list {"dir":""}' and "plan data.bin" in r["reply"], r
    writes = [c for c, _ in calls(world, "files") if c.startswith("kivo_write")]
    assert writes == [
        "kivo_write piece 3 of 3: 5 bytes at 67108864 to plan data.bin",
        "kivo_write piece 2 of 3: 33554432 bytes at 33554432 to plan data.bin",
        "kivo_write piece 1 of 3: 33554432 bytes at 0 to plan data.bin"], writes
    assert world.site.run("return document.getElementById('files-progress').value") == 1
    r = press(world, action("files-readback"))
    assert r["ok"] and r["reply"].startswith("identical: %d bytes" % (64 * MIB + 5)), r
    assert os.path.getsize(os.path.join(world.home, "Documents", "Kivo", "plan data.bin")) == 64 * MIB + 5

    r = press(world, action("files-read", path="plan data.bin"))
    assert r["ok"] and r["reply"].startswith("4096 bytes\n03 0a 11"), r
    assert press(world, action("files-show", path="plan data.bin"))["reply"] == "null"
    assert wait_for(lambda: os.path.exists(recorder), 30), "the file manager was not asked"
    assert press(world, action("files-show-folder"))["reply"] == "null"
    assert press(world, action("files-delete", path="plan data.bin"))["reply"] == "[]"
    assert table(world, "files-table") == [["The folder is empty (or does not exist yet)."]]
    no_errors(world)


def test_pdfs(world):
    folder = os.path.join(world.root, "plans")
    os.makedirs(folder)
    with open(os.path.join(folder, "Plan.pdf"), "wb") as f:
        f.write(sample_pdf(["Plan"]))
    world.open_page(["Plan.pdf"], cwd=folder)
    assert table(world, "pdf-table")[0][:2] == ["0", "Plan.pdf"]
    assert press(world, action("pdf-read", n=0))["reply"].startswith("64 bytes\n%PDF-1.4")
    press(world, action("pdf-copy", n=0))
    with open(os.path.join(folder, "Plan - Kivo.pdf"), "rb") as f, open(os.path.join(folder, "Plan.pdf"), "rb") as g:
        assert f.read() == g.read()
    assert [row[:2] for row in table(world, "pdf-table")] == [["0", "Plan.pdf"], ["1", "Plan - Kivo.pdf"]]
    assert [row[0] for row in table(world, "pdf-recent-table")] == ["Plan - Kivo.pdf"]
    # The sample goes through a later launch, which hands it over to this program.
    press(world, action("pdf-sample"))
    shown = calls(world, "pdfs")
    assert any(c == "window.__kivoPdfMore([2])" for c, _ in shown), shown
    assert [row[1] for row in table(world, "pdf-table")] == ["Plan.pdf", "Plan - Kivo.pdf", "Welcome to Kivo.pdf"]
    recent = [row[0] for row in table(world, "pdf-recent-table")]
    assert recent == ["Welcome to Kivo.pdf", "Plan - Kivo.pdf"], recent
    key = world.site.run("return document.querySelector('#pdf-recent-table [data-action=pdf-reopen]').dataset.key")
    press(world, action("pdf-reopen", key=key))
    shown = calls(world, "pdfs")
    assert ['kivo_pdf_reopen {"rec":%s}' % json.dumps(key), "2"] in shown, shown
    no_errors(world)


def test_ifc_split(world):
    world.open_page()
    r = press(world, action("ifc-sample"))
    assert r["call"].startswith("kivo_write (") and r["reply"] == str(os.path.getsize(
        os.path.join(world.home, "Documents", "Kivo", "samples", "house.ifc"))), r
    split = reply_json(press(world, action("ifc-split")))
    assert split["dir"] == "samples/house.ifc.floors"
    assert [(p["name"], p["elements"]) for p in split["pieces"]] == [("Ground floor", 3), ("First floor", 3),
                                                                     ("Roof", 1)], split
    assert [row[1] for row in table(world, "ifc-table")] == ["Ground floor", "First floor", "Roof"]
    listed = reply_json(press(world, action("ifc-list")))
    assert sorted(e["name"] for e in listed) == sorted(p["file"] for p in split["pieces"])
    no_errors(world)


def test_local_ai(world):
    world.open_page()
    assert text(world, "ai-readiness") == "not ready: no AI pack in the AI folder"
    assert world.site.run("return document.getElementById('ai-chat').disabled") is True
    assert reply_json(press(world, action("ai-pause")))["state"] == "paused"
    press(world, action("ai-start"))  # follows the download until it stops
    assert text(world, "ai-state") == "ready (complete) · 36.0 MiB of 36.0 MiB", text(world, "ai-state")
    assert text(world, "ai-readiness") == "ready, pictures too"
    r = press(world, action("ai-chat"))
    assert r["ok"], r
    assert "You wrote: \u201cWhich storeys does the sample house have?\u201d" in text(world, "ai-answer")
    # The folder picker of an import, closed without a choice: the readiness stays.
    world.site.run("document.querySelector('[data-action=ai-import]').click(); return null")
    picker = wait_for(lambda: world.window_ids("Kivo Review \u00b7 ai"), 60)
    assert picker, "no folder picker"
    close_window(world.desktop.display, picker[0])
    world.site.run("await window.demo.idle(); return null")
    assert text(world, "ai-readiness") == "ready, pictures too"
    no_errors(world)


def test_update_check(world):
    world.open_page()
    endpoint = "/api/desktop/update/linux-review/x86_64/1.0.0"
    # The start-up check asks first; the page's check comes after it.
    assert wait_for(lambda: any(p == endpoint for _, _, p in world.site.requests), 60), "no start-up check"
    assert wait_for(lambda: press(world, action("update-check"))["reply"].startswith('{"state":"none"'), 60)
    assert text(world, "update-state") == "up to date: 1.0.0 is the newest"
    world.site.run("document.getElementById('update-offer').click(); await window.demo.idle(); return null")
    r = reply_json(press(world, action("update-check")))
    assert (r["state"], r["version"]) == ("ready", "1.1.0"), r
    assert text(world, "update-state").startswith("version 1.1.0 is ready: ")
    no_errors(world)


if __name__ == "__main__":
    run_tests([test_files, test_pdfs, test_ifc_split, test_local_ai, test_update_check], make_world=DemoWorld)
