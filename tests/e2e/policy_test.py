"""Window main's navigation, new-window and download policies in the real program.

Addresses that the window refuses reach a recording default application registered for
their schemes in the test's HOME, as they would reach the user's browser or mail program.
"""
import os

from harness import NO_TRACES, PLATFORM, TRACES_JS, page, run_tests, wait_for
from harness import install_recorder as harness_install_recorder

PREVIEW = os.environ.get("KIVO_PREVIEW_HOST", "kivo-preview.example")
HANDLED = ("http", "https", "mailto", "tel")


def install_recorder(world):
    """Makes a recording program the default handler of the web schemes, mailto and tel."""
    record = harness_install_recorder(world, ["x-scheme-handler/" + s for s in HANDLED])

    def handed_over(count=1, timeout=30):
        """The addresses handed to the system so far, once there are at least `count`."""
        def lines():
            try:
                with open(record) as f:
                    got = f.read().splitlines()
            except FileNotFoundError:
                return None
            return got if len(got) >= count else None
        return wait_for(lines, timeout) or []
    return handed_over


def start_main(world):
    p = world.start()
    assert world.site.wait_client("main", 60), "window main did not load the start page"
    return p


def main_window_id(world):
    ids = wait_for(lambda: world.window_ids("Kivo Review"), 30)
    assert ids, "no window main"
    return ids[0]


def click(world, wid):
    # Low on the right: pop-ups open at the top left of the screen and must not take the click.
    world.xdotool("mousemove", "--window", wid, "1200", "780", "click", "1")


# The whole window is one target; the test sets what a click does.
CLICK_PAGE = page("<a id='t' style='position:fixed;inset:0;display:block' href='#'>go</a>"
                  "<script>document.getElementById('t').addEventListener('click', (e) => {"
                  " if (window.onTarget) { e.preventDefault(); window.onTarget(); } });</script>")


def test_refused_addresses_go_to_the_system(world):
    handed_over = install_recorder(world)
    site = world.site
    site.route("/links", CLICK_PAGE)
    start_main(world)
    site.navigate("/links")
    wid = main_window_id(world)
    targets = ["http://%s/plain" % PLATFORM, "mailto:team@%s?subject=Plan" % PLATFORM, "tel:+4912345"]
    for n, target in enumerate(targets, 1):
        site.run("window.onTarget = null; document.getElementById('t').href = %r; return null" % target)
        click(world, wid)
        got = handed_over(n)
        assert got[-1:] == [target], "handed over %r, want %r last" % (got, target)
        assert site.run("return location.href") == "https://%s/links" % PLATFORM, "the window left its page"
    assert not any(scheme == "http" for scheme, _, _ in site.requests), "an http address was loaded"
    # An https address of any host loads in the window itself.
    site.navigate("https://foreign.example/elsewhere?client=foreign", to_client="foreign")
    assert site.run("return location.host", client="foreign") == "foreign.example"
    assert len(handed_over(len(targets))) == len(targets)


def test_pop_ups_only_for_the_allow_list(world):
    handed_over = install_recorder(world)
    site = world.site
    site.route("/opener", CLICK_PAGE)
    start_main(world)
    site.navigate("/opener")
    wid = main_window_id(world)
    cases = [
        ("https://%s/pop?client=pop1" % PLATFORM, "pop1"),
        ("https://app.%s/pop?client=pop2" % PLATFORM, "pop2"),
        ("https://%s/pop?client=pop3" % PREVIEW, "pop3"),
        ("https://%s/pop?client=pop4" % PLATFORM.upper(), "pop4"),  # the parser gives lower case
        ("about:blank", None),
        # WebKit hands over an empty address for these: about:blank.
        ("", None),
        (None, None),
        ("https://foreign.example/pop?client=refused1", "refused1"),
        ("https://x%s/pop?client=refused2" % PLATFORM, "refused2"),
    ]
    refused = []
    for target, client in cases:
        # No launch marker to copy into the pop-up: the splash would show there if it ran.
        site.run("sessionStorage.removeItem('kivo-splash'); window.popup = undefined;"
                 "window.onTarget = () => { window.popup = window.open(%s); }; return null"
                 % ("" if target is None else repr(target)))
        click(world, wid)
        opened = wait_for(lambda: site.run("return window.popup === undefined ? null : "
                                           "window.popup === null ? 'no' : 'yes'"), 30)
        allowed = client is None or not client.startswith("refused")
        if allowed:
            assert opened == "yes", "no pop-up for %s" % target
            if client:
                assert site.wait_client(client, 30), "the pop-up did not load %s" % target
                seen = site.run(TRACES_JS, client=client)
                assert seen == NO_TRACES, "the pop-up for %s saw %r" % (target, seen)
        else:
            refused.append(target)
            got = handed_over(len(refused))
            assert got[-1:] == [target], "handed over %r, want %r last" % (got, target)
            assert opened == "no", "a pop-up opened for %s" % target
            assert not any("client=" + client in path for _, _, path in site.requests), target
        site.run("if (window.popup) window.popup.close(); return null")
    assert handed_over(len(refused)) == refused


def test_downloads_land_in_the_downloads_folder(world):
    site = world.site
    body = bytes(range(256)) * 64
    site.route("/files/report", body, ctype="application/pdf",
               headers={"Content-Disposition": 'attachment; filename="report.pdf"'})
    start_main(world)
    downloads = os.path.join(world.home, "Downloads")
    site.run("return null", navigate="/files/report")
    target = os.path.join(downloads, "report.pdf")
    assert wait_for(lambda: os.path.exists(target) and os.path.getsize(target) == len(body), 60), \
        os.listdir(downloads)
    with open(target, "rb") as f:
        assert f.read() == body
    # A page's own download under the name it proposes.
    site.run("const a = document.createElement('a');"
             "a.href = URL.createObjectURL(new Blob(['plan notes'], {type: 'text/plain'}));"
             "a.download = 'notes.txt'; document.body.append(a); a.click(); return null")
    notes = os.path.join(downloads, "notes.txt")
    assert wait_for(lambda: os.path.exists(notes) and open(notes).read() == "plan notes", 60), \
        os.listdir(downloads)
    assert sorted(f for f in os.listdir(downloads) if not f.startswith(".")) == ["notes.txt", "report.pdf"]

def start_download(world, kind, name, body):
    """Has the page start a download named `name`: from the network, or of its own blob."""
    site = world.site
    if kind == "network":
        path = "/files/%d" % len(site.routes)
        site.route(path, body, ctype="application/octet-stream",
                   headers={"Content-Disposition": 'attachment; filename="%s"' % name})
        href = repr(path)
    else:
        href = "URL.createObjectURL(new Blob([%r], {type: 'application/octet-stream'}))" % body.decode()
    site.run("const a = document.createElement('a'); a.href = %s; a.download = %r;"
             "document.body.append(a); a.click(); a.remove(); return null" % (href, name))


def test_downloads_never_replace_a_file(world):
    downloads = os.path.join(world.home, "Downloads")
    outside = os.path.join(world.root, "outside.txt")
    mine = {"net.txt": b"the user's net.txt", "blob.txt": b"the user's blob.txt", "plan": b"the user's plan",
            # Names that WebKit gives its work files beside a download.
            "work.txt.wkdownload": b"the user's work file", "work.txt.wkdownload~": b"the user's backup"}
    for name, content in mine.items():
        with open(os.path.join(downloads, name), "wb") as f:
            f.write(content)
    # A link that points nowhere yet: writing through it would create a file outside.
    os.symlink(outside, os.path.join(downloads, "link.txt"))
    start_main(world)
    cases = [
        ("network", "net.txt", "net (1).txt"),
        ("blob", "blob.txt", "blob (1).txt"),
        ("network", "net.txt", "net (2).txt"),
        ("blob", "blob.txt", "blob (2).txt"),
        ("network", "plan", "plan (1)"),
        ("blob", "link.txt", "link (1).txt"),
        ("network", "link.txt", "link (2).txt"),
        ("blob", "fresh.txt", "fresh.txt"),
        ("network", "work.txt", "work.txt"),
    ]
    for n, (kind, name, saved_as) in enumerate(cases):
        body = ("download %d, %s %s" % (n, kind, name)).encode()
        start_download(world, kind, name, body)
        target = os.path.join(downloads, saved_as)

        def saved():
            try:
                with open(target, "rb") as f:
                    return f.read() == body
            except OSError:
                return False
        assert wait_for(saved, 60), "%s %s: %s not saved; folder %s" % (kind, name, saved_as, os.listdir(downloads))
    for name, content in mine.items():
        with open(os.path.join(downloads, name), "rb") as f:
            assert f.read() == content, "%s was changed" % name
    assert os.readlink(os.path.join(downloads, "link.txt")) == outside and not os.path.lexists(outside)
    want = sorted(list(mine) + ["link.txt"] + [c[2] for c in cases])
    assert wait_for(lambda: sorted(os.listdir(downloads)) == want, 30), sorted(os.listdir(downloads))


if __name__ == "__main__":
    run_tests([test_refused_addresses_go_to_the_system, test_pop_ups_only_for_the_allow_list,
               test_downloads_land_in_the_downloads_folder, test_downloads_never_replace_a_file])
