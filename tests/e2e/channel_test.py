"""The real window: the command channel, the gate, init scripts, single instance, exit.

Calls take the shared-memory channel of the program's web-process extension. With
KIVO_E2E_WAY=scheme the program starts without the extension (its folder is empty) and the
same tests run through the custom scheme alone. Through shared memory every call also makes
fetch fail in its frame first, so that an answer proves which way the call went.
"""
import os
import shutil
import subprocess
import tempfile

from harness import (NO_TRACES, PLATFORM, TRACES_JS, PageError, close_window, page, run_tests, wait_for,
                     wait_for_way, webkit_children)

ECHO = "kivo_test_echo"
WAY = os.environ.get("KIVO_E2E_WAY", "shared_memory")
# In front of every call through shared memory: the scheme may not carry it.
NO_SCHEME = ("window.realFetch = window.realFetch || window.fetch;"
             " window.fetch = () => Promise.reject('the scheme carried the call');\n"
             if WAY == "shared_memory" else "")
MIB = 1 << 20


def web_process_folder(world, content=None):
    """A folder of the test's own for the program's extension: empty, or with one file."""
    folder = tempfile.mkdtemp(prefix="web-process-", dir=world.root)
    if content is not None:
        with open(os.path.join(folder, "kivo-web-process.so"), "wb") as f:
            f.write(content)
    return folder


def start_main(world, args=(), extra_env=None, binary=None, way=WAY):
    env = dict(extra_env or {})
    if way == "scheme" and "KIVO_TEST_WEB_PROCESS" not in env:
        env["KIVO_TEST_WEB_PROCESS"] = web_process_folder(world)
    p = world.start(args, binary=binary, extra_env=env)
    assert world.site.wait_client("main", 60), "window main did not load the start page"
    assert wait_for_way(world, way), "calls do not go through " + way
    return p


def invoke(world, client, call, way=WAY):
    prefix = NO_SCHEME if way == "shared_memory" else ""
    return world.site.run(prefix + "return await window.__kivoInvoke(%s)" % call, client=client, timeout=120)


def expect_refused(world, client, cmd, text=None, way=WAY):
    try:
        invoke(world, client, "%r, {}" % cmd, way)
    except PageError as e:
        want = text or "Command %s not allowed by ACL" % cmd
        assert str(e) == want, "got %r, want %r" % (str(e), want)
        return
    raise AssertionError("%s in %s was admitted" % (cmd, client))


def expect_admitted(world, client, origin="https://" + PLATFORM):
    got = invoke(world, client, "%r, {}" % ECHO)
    assert got["label"] == "main" and got["origin"] == origin and got["via"] == WAY, got


# Each: what, the body of an async function in the page, what it returns. The bytes of i-th
# byte i * 7 are what {len: N} answers.
PATTERN = "const pattern = (b) => { const u = new Uint8Array(b); return u.every((x, i) => x === ((i * 7) & 255)); };\n"
REPLIES = [
    ("JSON answer", "const g = await window.__kivoInvoke('%s', {a: 1, s: 'x\"y'}); return [g.args, g.label, g.via]" % ECHO,
     ['{"a":1,"s":"x\\"y"}', "main", WAY]),
    ("headers as fetch sends them",
     "return (await window.__kivoInvoke('%s', {}, {headers: {'X-Kivo-At': ' 7 ', 'x-kivo-n': '2'}})).headers" % ECHO,
     {"x-kivo-at": "7", "x-kivo-n": "2"}),
    ("a header fetch would not send",
     "try { await window.__kivoInvoke('%s', {}, {headers: {'x-kivo-at': 'a\\nb'}}); return 'sent'; }"
     " catch (e) { return e instanceof TypeError; }" % ECHO, True),
    ("JSON answer larger than a socket message",
     "const g = await window.__kivoInvoke('%s', {json: 300000}); return [g.length, g[0], g[299999]]" % ECHO,
     [300000, "j", "j"]),
    ("JSON answer larger than shared memory's slot",
     "const g = await window.__kivoInvoke('%s', {json: 33554500}); return [g.length, g[33554499]]" % ECHO,
     [33554500, "j"]),
    ("small raw answer", "const b = await window.__kivoInvoke('%s', {len: 5}); return [b instanceof ArrayBuffer,"
     " b.byteLength, Array.from(new Uint8Array(b))]" % ECHO, [True, 5, [0, 7, 14, 21, 28]]),
    ("empty raw answer", "const b = await window.__kivoInvoke('%s', {len: 0}); return [b instanceof ArrayBuffer,"
     " b.byteLength]" % ECHO, [True, 0]),
    ("raw answer of 3 MiB", PATTERN + "const b = await window.__kivoInvoke('%s', {len: 3 << 20});"
     " return [b instanceof ArrayBuffer, b.byteLength, pattern(b)]" % ECHO, [True, 3 * MIB, True]),
    ("raw answer larger than a slot", PATTERN + "const b = await window.__kivoInvoke('%s', {len: 33554437});"
     " return [b.byteLength, pattern(b)]" % ECHO, [33554437, True]),
    ("raw body of 1 MiB, both ways",
     "const sent = new Uint8Array(1 << 20); for (let i = 0; i < sent.length; i++) sent[i] = (i * 31) & 255;"
     " const back = new Uint8Array(await window.__kivoInvoke('%s', sent.buffer));"
     " return back.length === sent.length && back.every((b, i) => b === sent[i])" % ECHO, True),
    ("small raw body as a view into a larger buffer",
     "const all = new Uint8Array([9, 1, 2, 3, 9]); const back = await window.__kivoInvoke('%s',"
     " new DataView(all.buffer, 1, 3)); return Array.from(new Uint8Array(back))" % ECHO, [1, 2, 3]),
    ("large raw body as a view", "const all = new Uint8Array(3 << 20); all[65536] = 5; all[(3 << 20) - 2] = 6;"
     " const n = await window.__kivoInvoke('%s', all.subarray(65536, (3 << 20) - 1), {headers: {'x-kivo-sink': '1'}});"
     " const back = new Uint8Array(await window.__kivoInvoke('%s', all.subarray(65536, (3 << 20) - 1)));"
     " return [n, back.length, back[0], back[back.length - 1]]" % (ECHO, ECHO), [3 * MIB - 65537, 3 * MIB - 65537, 5, 6]),
    ("empty raw body", "return await window.__kivoInvoke('%s', new Uint8Array(0), {headers: {'x-kivo-sink': '1'}})"
     % ECHO, 0),
    ("error answer", "try { await window.__kivoInvoke('%s', {error: 'bad path'}); return 'resolved'; }"
     " catch (e) { return e; }" % ECHO, "bad path"),
    ("a command that throws instead of answering; the next call is served",
     "let e; try { await window.__kivoInvoke('%s', {throw: 'broken'}); } catch (x) { e = x; }"
     " return [e, (await window.__kivoInvoke('%s', {})).via]" % (ECHO, ECHO),
     ["command ended without an answer", WAY]),
    ("a name the program does not serve", "try { await window.__kivoInvoke('kivo_test_missing', {}); }"
     " catch (e) { return e; }", "Command kivo_test_missing not found"),
    ("a name of no grant", "try { await window.__kivoInvoke('kivo_nothing', {}); } catch (e) { return e; }",
     "Command kivo_nothing not allowed by ACL"),
    ("a plugin command", "try { await window.__kivoInvoke('plugin:dialog|message', {}); } catch (e) { return e; }",
     "Command plugin:dialog|message not allowed by ACL"),
    ("a name that needs encoding", "try { await window.__kivoInvoke('kivo test/ü?', {}); } catch (e) { return e; }",
     "Command kivo test/ü? not allowed by ACL"),
    ("six answers at once, more than there are slots", PATTERN +
     "const all = await Promise.all([...Array(6)].map(() => window.__kivoInvoke('%s', {len: 2 << 20})));"
     " return all.map(b => b.byteLength === (2 << 20) && pattern(b))" % ECHO, [True] * 6),
]


def test_replies_reach_the_page(world):
    start_main(world)
    for what, script, want in REPLIES:
        got = world.site.run(NO_SCHEME + script, timeout=120)
        assert got == want, "%s: got %r, want %r" % (what, got, want)
    # Bodies that find no free slot go through the scheme; the answers are the same.
    got = world.site.run("""
      let scheme = 0; const real = window.realFetch || window.fetch;
      window.fetch = (...a) => { scheme++; return real(...a); };
      const bodies = [...Array(6)].map((_, k) => new Uint8Array(1 << 20).fill(k));
      const back = await Promise.all(bodies.map(b => window.__kivoInvoke('%s', b)));
      window.fetch = real;
      return [scheme, back.map((b, k) => new Uint8Array(b).every(x => x === k))];""" % ECHO, timeout=120)
    assert got == [2 if WAY == "shared_memory" else 6, [True] * 6], got


def test_gate_judges_the_frame_and_the_top_level_page(world):
    site = world.site
    start_main(world)
    platform, foreign = "https://" + PLATFORM, "https://foreign.example"
    cases = [
        # top-level page, the frame in it (or none), admitted
        (platform, None, True),
        ("https://www." + PLATFORM, None, True),
        (platform, platform, True),
        (platform, foreign, False),
        (foreign, platform, False),
        (foreign, None, False),
        ("https://app." + PLATFORM, None, False),
        ("kivo-app://localhost", None, False),
    ]
    current = "main"
    for n, (top, frame, admitted) in enumerate(cases):
        client = "top%d" % n
        if top.startswith("kivo-app:"):
            url, client = top + "/probe.html", "builtin"
        else:
            url = "%s/top%d?client=%s" % (top, n, client)
        if frame:
            site.route("/top%d" % n, page("<iframe src='%s/inner?client=frame%d'></iframe>" % (frame, n),
                                          client=client), host=top[len("https://"):])
        site.navigate(url, client=current, to_client=client)
        current = client
        caller = client
        if frame:
            caller = "frame%d" % n
            assert site.wait_client(caller, 30), "the frame of case %d did not load" % n
        if admitted:
            expect_admitted(world, caller, origin=frame or top)
        else:
            expect_refused(world, caller, ECHO)


def test_gate_knows_each_document(world):
    """Documents that share their frame's address or their parent's origin, and functions that
    outlive their document, are judged by the document that called."""
    site = world.site
    foreign = "https://foreign.example"
    site.route("/nest", page("<iframe id='f' src='%s/outer?client=outer'></iframe>"
                             "<iframe id='s' srcdoc='<p>here</p>'></iframe>"
                             "<iframe id='x' sandbox='allow-scripts' srcdoc=\"<script src='https://%s/control.js"
                             "?client=sandboxed'></script>\"></iframe>" % (foreign, PLATFORM)))
    site.route("/outer", page("<iframe id='b'></iframe>", client="outer"), host="foreign.example")
    start_main(world)
    site.navigate("/nest")
    assert site.wait_client("outer", 30) and site.wait_client("sandboxed", 30)
    call = NO_SCHEME + "return await document.getElementById(%r).contentWindow.__kivoInvoke('%s', {})"
    # A srcdoc document and an empty child of the platform's page are the platform's.
    for child in ("s",):
        got = site.run(call % (child, ECHO))
        assert got["origin"] == "https://" + PLATFORM and got["via"] == WAY, got
    frame = site.run(NO_SCHEME + "const f = document.createElement('iframe'); document.body.append(f);"
                     " return (await f.contentWindow.__kivoInvoke('%s', {})).origin" % ECHO)
    assert frame == "https://" + PLATFORM, frame
    # A sandboxed document has no origin; an empty child of a foreign frame is foreign.
    expect_refused(world, "sandboxed", ECHO)
    for script in (call % ("b", ECHO),):
        try:
            got = site.run(script, client="outer")
            raise AssertionError("the foreign frame's child was admitted: %r" % got)
        except PageError as e:
            assert str(e) == "Command %s not allowed by ACL" % ECHO, str(e)
    # The foreign frame keeps its empty child's function and sends the child to the platform:
    # the function still speaks for the document it was made for.
    site.run("window.kept = document.getElementById('b').contentWindow.__kivoInvoke;"
             " document.getElementById('b').src = 'https://%s/late?client=late'; return null" % PLATFORM,
             client="outer")
    assert site.wait_client("late", 30)
    try:
        got = site.run(NO_SCHEME + "return await Promise.race([window.kept('%s', {}),"
                       " new Promise((_, no) => setTimeout(() => no('no answer'), 5000))])" % ECHO, client="outer")
        raise AssertionError("a function of a document that is gone was admitted: %r" % got)
    except PageError as e:
        assert str(e) != "", e


def test_popup_cannot_call(world):
    site = world.site
    site.route("/opener", page("<button id='b' style='position:fixed;inset:0;width:100%;height:100%' "
                               "onclick=\"window.open('https://" + PLATFORM + "/pop?client=popup')\">open</button>"))
    start_main(world)
    site.navigate("/opener")
    # No launch marker to copy into the pop-up: the splash would show there if it ran.
    site.run("sessionStorage.removeItem('kivo-splash'); return null")
    ids = wait_for(lambda: world.window_ids("Kivo"), 30)
    assert ids, "no window"
    world.xdotool("mousemove", "--window", ids[0], "300", "300", "click", "1")
    assert site.wait_client("popup", 30), "pop-up did not open"
    seen = site.run(TRACES_JS, client="popup")
    if WAY == "shared_memory":
        assert seen == NO_TRACES, seen
    else:
        # Without the extension the pop-up shares its opener's scripts, as WebKit builds it;
        # the gate still refuses all it asks.
        assert seen["invoke"] == "function" and seen["channel"] == NO_TRACES["channel"], seen
        expect_refused(world, "popup", ECHO)


def test_init_scripts_in_every_document(world):
    site = world.site
    probe = "<script>window.seenAtParse = [typeof window.__KIVO_REVIEW__, window.__KIVO_REVIEW__];</script>"
    site.route("/review", page(probe))
    site.route("/next", page(probe))
    start_main(world)
    assert site.run("return window.seenAtParse") == ["string", "1.0.0"]
    site.navigate("/next")
    assert site.run("return location.pathname") == "/next"
    assert site.run("return window.seenAtParse") == ["string", "1.0.0"]
    assert site.run("return Object.getOwnPropertyNames(window).filter(n => n.startsWith('__kivoWeb'))") == []


def test_an_extension_that_cannot_load(world):
    """A file in the extension's place that no web process can load: the scheme carries on."""
    site = world.site
    site.route("/review", page("<script>window.seenAtParse = typeof window.__KIVO_REVIEW__;</script>"))
    folder = web_process_folder(world, b"\x7fELF this is no library")
    start_main(world, extra_env={"KIVO_TEST_WEB_PROCESS": folder}, way="scheme")
    assert site.run("return window.seenAtParse") == "string"
    same = site.run("""
      const sent = new Uint8Array(3 << 20).fill(7);
      const back = new Uint8Array(await window.__kivoInvoke('%s', sent));
      return back.length === sent.length && back.every(b => b === 7);""" % ECHO)
    assert same is True
    expect_refused(world, "main", "kivo_nothing", way="scheme")


def channel_memory(pid):
    """Bytes of the channels' shared memory that the process has in memory now."""
    total, ours = 0, False
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            first = line.split(None, 1)[0]
            if "-" in first and not first.endswith(":"):
                ours = "memfd:kivo-channel" in line
            elif ours and first == "Rss:":
                total += int(line.split()[1]) * 1024
    return total


def test_shared_memory_goes_back_when_idle(world):
    p = start_main(world)
    procs = [p.pid] + webkit_children(p.pid)["web"]
    assert len(procs) > 1, "no web process"
    world.site.run("""
      const body = new Uint8Array(32 << 20).fill(1);
      for (let i = 0; i < 3; i++) await window.__kivoInvoke('%s', body, {headers: {'x-kivo-sink': '1'}});
      for (let i = 0; i < 3; i++) await window.__kivoInvoke('%s', {len: 32 << 20});
      return null;""" % (ECHO, ECHO), timeout=120)
    held = {q: channel_memory(q) for q in procs}
    assert max(held.values()) >= 16 * MIB, held
    assert wait_for(lambda: all(channel_memory(q) == 0 for q in procs), 60), {q: channel_memory(q) for q in procs}


def test_pop_ups_get_no_channel(world):
    """A web process that asks for a channel from every page gets one for window main's only."""
    site = world.site
    site.route("/opener", page("<button id='b' style='position:fixed;inset:0;width:100%;height:100%' "
                               "onclick=\"window.open('https://" + PLATFORM + "/pop?client=popup')\">open</button>"))
    start_main(world, extra_env={"KIVO_TEST_WEB_PROCESS": os.environ["KIVO_PROBE_WEB_PROCESS"]}, way="scheme")
    site.navigate("/opener")
    state = "return window.__kivoChannel"
    assert wait_for(lambda: site.run(state) != "pending", 30), "no answer for window main"
    assert site.run(state) == "granted"
    ids = wait_for(lambda: world.window_ids("Kivo"), 30)
    world.xdotool("mousemove", "--window", ids[0], "300", "300", "click", "1")
    assert site.wait_client("popup", 30), "pop-up did not open"
    assert wait_for(lambda: site.run(state, client="popup") != "pending", 30), "no answer for the pop-up"
    assert site.run(state, client="popup") == "refused"


def test_installed_program_finds_its_extension(world):
    """Installed as `cmake --install` lays it out, the program finds its extension."""
    prefix = os.path.join(world.root, "prefix")
    subprocess.run(["cmake", "--install", os.environ["KIVO_BUILD_DIR"], "--prefix", prefix],
                   check=True, capture_output=True)
    binary = os.path.join(prefix, "bin", os.path.basename(os.environ["KIVO_BINARY"]))
    if not os.path.exists(binary):
        os.makedirs(os.path.dirname(binary), exist_ok=True)
        shutil.copy2(os.environ["KIVO_BINARY"], binary)
    start_main(world, binary=binary, way="shared_memory")


def test_second_launch_hands_over_and_ends(world):
    first = start_main(world)
    second = world.start(["x.pdf"])
    assert second.wait(30) == 0
    assert first.poll() is None, "the first instance ended"


def test_closing_main_ends_with_code_zero(world):
    p = start_main(world)
    ids = wait_for(lambda: world.window_ids("Kivo Review"), 30)
    assert ids
    close_window(world.desktop.display, ids[0])
    assert p.wait(30) == 0


if __name__ == "__main__":
    run_tests([test_replies_reach_the_page, test_gate_judges_the_frame_and_the_top_level_page,
               test_gate_knows_each_document, test_popup_cannot_call, test_init_scripts_in_every_document,
               test_an_extension_that_cannot_load, test_shared_memory_goes_back_when_idle,
               test_pop_ups_get_no_channel, test_installed_program_finds_its_extension,
               test_second_launch_hands_over_and_ends, test_closing_main_ends_with_code_zero])
