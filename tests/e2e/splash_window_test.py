"""The splash screen in window main of the real program: the second init script."""
import os

from harness import PLATFORM, page, run_tests, wait_for

PREVIEW = os.environ.get("KIVO_PREVIEW_HOST", "kivo-preview.example")

# Where the splash stands when the page's first body script runs, if it is there at all.
PROBE = ("<script>window.splashAtParse = (() => { const e = document.getElementById('kivo-splash');"
         " return e ? e.parentNode.nodeName : null; })();</script>")


def at_parse(site, client="main"):
    return site.run("return window.splashAtParse", client=client)


def test_once_per_origin_on_the_platform_hosts(world):
    site = world.site
    site.route("/review", page(PROBE))
    site.route("/next", page(PROBE))
    site.route("/other", page(PROBE, client="sub"))
    site.route("/other", page(PROBE, client="foreign"), host="foreign.example")
    site.route("/other", page(PROBE, client="preview"), host=PREVIEW)
    world.start()
    assert site.wait_client("main", 60), "window main did not load the start page"
    assert at_parse(site) == "HTML", "no splash beside the body of the start page"
    assert site.run("return sessionStorage.getItem('kivo-splash')") == "1"
    assert wait_for(lambda: site.run("return !document.getElementById('kivo-splash')"), 30), "splash stayed"
    # The same origin again: a second page, then the start page once more.
    site.navigate("/next")
    assert at_parse(site) is None
    site.navigate("/review")
    assert at_parse(site) is None
    # A subdomain is an origin of its own; other hosts never show it.
    site.navigate("https://app.%s/other" % PLATFORM, to_client="sub")
    assert at_parse(site, "sub") == "HTML"
    site.navigate("https://foreign.example/other", client="sub", to_client="foreign")
    assert at_parse(site, "foreign") is None
    site.navigate("https://%s/other" % PREVIEW, client="foreign", to_client="preview")
    assert at_parse(site, "preview") is None


def test_page_global_first_and_body_replaced(world):
    site = world.site
    site.route("/review", page(
        "<script>window.globalAtParse = typeof window.__KIVO_REVIEW__;"
        "const b = document.createElement('body'); b.innerHTML = '<p id=fresh>new</p>';"
        "document.documentElement.replaceChild(b, document.body);"
        "const e = document.getElementById('kivo-splash');"
        "window.afterReplace = e ? [e.parentNode.nodeName, document.body.contains(e)] : null;</script>"))
    world.start()
    assert site.wait_client("main", 60), "window main did not load the start page"
    got = site.run("return [window.globalAtParse, !!document.getElementById('fresh'), window.afterReplace]")
    assert got == ["string", True, ["HTML", False]], got


if __name__ == "__main__":
    run_tests([test_once_per_origin_on_the_platform_hosts, test_page_global_first_and_body_replaced])
