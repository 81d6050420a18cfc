"""The start-up update question in the real program: a GTK message box, answered "Later"."""
import base64
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness import PLATFORM, run_tests, wait_for  # noqa: E402

BOX_TITLE = "Kivo Review update"
ENDPOINT = "/api/desktop/update/linux-review/x86_64/1.0.0"


def make_key(world):
    """A throw-away key pair: the public key as the updater takes it, and the secret key's path."""
    pub, key = os.path.join(world.root, "update.pub"), os.path.join(world.root, "update.key")
    subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", key], check=True, capture_output=True)
    with open(pub, "rb") as f:
        return base64.b64encode(f.read()).decode(), key


def release_signature(world, key, version):
    """The Base64 signature file of a stand-in installer, its trusted comment naming the version."""
    installer = os.path.join(world.root, "kivo-review-%s-installer" % version)
    with open(installer, "wb") as f:
        f.write(b"#!/bin/sh\nexit 0\n")
    subprocess.run(["minisign", "-S", "-s", key, "-m", installer, "-t",
                    "timestamp:1765000000 file:%s version:%s" % (os.path.basename(installer), version)],
                   check=True, capture_output=True)
    with open(installer + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


def status(world, action=""):
    return world.site.run("return await window.__kivoInvoke('kivo_update', {action: %r})" % action)


def test_later_keeps_the_offer(world):
    site = world.site
    pubkey, key = make_key(world)
    release = {"version": "2.0.0", "notes": "Faster splits",
               "url": "https://%s/downloads/installer" % PLATFORM, "signature": release_signature(world, key, "2.0.0")}
    site.route(ENDPOINT, json.dumps(release).encode(), host=PLATFORM, ctype="application/json")
    world.start(extra_env={"KIVO_TEST_UPDATER_PUBKEY": pubkey})
    assert site.wait_client("main", 60), "window main did not load the start page"

    boxes = wait_for(lambda: world.window_ids(BOX_TITLE), 60)
    assert boxes, "no update question"
    # While the question is open a page's request starts nothing.
    got = status(world, "install")
    assert got["state"] == "ready" and got["version"] == "2.0.0", got

    # "Later" is the second of the two buttons, at the right of the button row.
    geometry = dict(line.split("=", 1) for line in world.xdotool("getwindowgeometry", "--shell", boxes[0]).stdout.split())
    x, y = int(geometry["WIDTH"]) - 40, int(geometry["HEIGHT"]) - 24
    world.xdotool("mousemove", "--window", boxes[0], str(x), str(y), "click", "1")
    assert wait_for(lambda: not world.window_ids(BOX_TITLE), 30), "the question stayed open"

    got = status(world)
    assert got == {"state": "ready", "current": "1.0.0", "version": "2.0.0", "notes": "Faster splits",
                   "done": 0, "total": 0, "error": ""}, got
    paths = [p for _, _, p in site.requests]
    assert paths.count(ENDPOINT) == 1, paths
    assert "/downloads/installer" not in paths, paths


if __name__ == "__main__":
    run_tests([test_later_keeps_the_offer])
