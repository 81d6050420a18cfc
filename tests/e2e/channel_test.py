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


def test_gate_refuses_other_callers(world):
    site = world.site
    site.route("/frame", page("<iframe src='https://foreign.example/inner?client=foreign'></iframe>", client="main"))
    start_main(world)
    site.navigate("/frame", to_client="foreign")
    expect_refused(world, "foreign", ECHO)
    # A frame of the platform itself may call.
    site.run("document.body.insertAdjacentHTML('beforeend', \"<iframe src='/inner?client=same'></iframe>\")")
    assert site.wait_client("same", 30)
    assert site.run("return (await window.__kivoInvoke('%s', {})).label" % ECHO, client="same") == "main"
    # An http page never loads in window main (its navigation rule hands it to the browser).
    for url, client in (("https://app.%s/sub?client=sub" % PLATFORM, "sub"),
                        ("kivo-app://localhost/probe.html", "builtin")):
        site.navigate(url, to_client=client)
        expect_refused(world, client, ECHO)
        site.navigate("https://%s/back?client=main" % PLATFORM, client=client, to_client="main")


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
    run_tests([test_replies_reach_the_page, test_gate_refuses_other_callers, test_popup_cannot_call,
               test_init_scripts_in_every_document, test_second_launch_hands_over_and_ends,
               test_closing_main_ends_with_code_zero])
