"""The real window: the command channel, the gate, init scripts, single instance, exit."""

from harness import NO_TRACES, PLATFORM, TRACES_JS, PageError, close_window, page, run_tests, wait_for

ECHO = "kivo_test_echo"


def start_main(world, args=()):
    p = world.start(args)
    assert world.site.wait_client("main", 60), "window main did not load the start page"
    return p


def expect_refused(world, client, cmd, text=None):
    try:
        world.site.run("return await window.__kivoInvoke(%r, {})" % cmd, client=client)
    except PageError as e:
        want = text or "Command %s not allowed by ACL" % cmd
        assert str(e) == want, "got %r, want %r" % (str(e), want)
        return
    raise AssertionError("%s in %s was admitted" % (cmd, client))


def test_replies_reach_the_page(world):
    start_main(world)
    run = world.site.run
    got = run("return await window.__kivoInvoke('%s', {a: 1, s: 'x\"y'})" % ECHO)
    assert got["origin"] == world.origin and got["label"] == "main", got
    assert got["args"] == '{"a":1,"s":"x\\"y"}', got
    got = run("return await window.__kivoInvoke('%s', {}, {headers: {'x-kivo-at': '7'}})" % ECHO)
    assert got["headers"] == {"x-kivo-at": "7"}, got
    # Raw bytes both ways, 1 MiB.
    same = run("""
      const sent = new Uint8Array(1 << 20);
      for (let i = 0; i < sent.length; i++) sent[i] = (i * 31) & 255;
      const back = new Uint8Array(await window.__kivoInvoke('%s', sent.buffer));
      return back.length === sent.length && back.every((b, i) => b === sent[i]);""" % ECHO)
    assert same is True
    assert run("const b = await window.__kivoInvoke('%s', {len: 5}); return [b instanceof ArrayBuffer, b.byteLength]" % ECHO) == [True, 5]
    try:
        run("return await window.__kivoInvoke('%s', {error: 'bad path'})" % ECHO)
        raise AssertionError("error reply resolved")
    except PageError as e:
        assert str(e) == "bad path"
    expect_refused(world, "main", "kivo_test_missing", "Command kivo_test_missing not found")
    expect_refused(world, "main", "kivo_nothing")
    expect_refused(world, "main", "plugin:dialog|message")


def expect_admitted(world, client):
    got = world.site.run("return await window.__kivoInvoke(%r, {})" % ECHO, client=client)
    assert got["label"] == "main", got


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
            expect_admitted(world, caller)
        else:
            expect_refused(world, caller, ECHO)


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
    assert seen == NO_TRACES, seen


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
               test_popup_cannot_call,
               test_init_scripts_in_every_document, test_second_launch_hands_over_and_ends,
               test_closing_main_ends_with_code_zero])
