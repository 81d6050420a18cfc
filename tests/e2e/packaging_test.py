"""The programs as the desktop installs them: the install tree validates for every edition,
and each edition's .deb, unpacked into a folder, starts and opens its window."""
import json
import os
import subprocess

from harness import PLATFORM, run_tests, wait_for, wait_for_way
from packages import BUILD, EDITIONS, ICON_SIZES, cpack, desktop_entry, install_tree, png_size, run


def check_tree(usr, edition):
    name, identifier = EDITIONS[edition]
    program = os.path.join(usr, "bin", "kivo-" + edition)
    assert os.access(program, os.X_OK), program
    desktop = os.path.join(usr, "share", "applications", identifier + ".desktop")
    metainfo = os.path.join(usr, "share", "metainfo", identifier + ".metainfo.xml")
    run(["desktop-file-validate", desktop])
    run(["appstreamcli", "validate", "--no-net", metainfo])
    entry = desktop_entry(desktop)
    assert entry["Name"] == name, entry
    assert entry["Exec"] == "kivo-%s %%F" % edition, entry
    assert entry["Icon"] == identifier and entry["StartupWMClass"] == identifier, entry
    # Only the PDF edition offers itself for PDFs ("Open with Kivo PDF").
    assert entry.get("MimeType") == ("application/pdf;" if edition == "pdf" else None), entry
    icons = os.path.join(usr, "share", "icons", "hicolor")
    for size in ICON_SIZES:
        assert png_size(os.path.join(icons, "%dx%d" % (size, size), "apps", identifier + ".png")) == (size, size)
    assert os.path.isfile(os.path.join(icons, "scalable", "apps", identifier + ".svg"))


def test_install_tree_validates(world):
    prefix = os.path.join(world.root, "prefix")
    install_tree(prefix)
    for edition in EDITIONS:
        check_tree(prefix, edition)
    # The next release, which only the self-update tests package, is not installed.
    assert sorted(os.listdir(os.path.join(prefix, "bin"))) == ["kivo-pdf", "kivo-review", "kivo-vimra"]


def test_unpacked_deb_opens_its_window(world):
    debs = cpack("DEB", list(EDITIONS), os.path.join(world.root, "debs"))
    assert sorted(debs) == sorted("kivo-%s_1.0.0_amd64.deb" % e for e in EDITIONS), debs
    for edition, (name, identifier) in EDITIONS.items():
        deb = debs["kivo-%s_1.0.0_amd64.deb" % edition]
        depends = run(["dpkg-deb", "-f", deb, "Depends"])
        # Found by dpkg-shlibdeps from the program's shared libraries.
        for package in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4", "libarchive13"):
            assert package + " " in depends, depends
        root = os.path.join(world.root, "root-" + edition)
        run(["dpkg-deb", "-x", deb, root])
        check_tree(os.path.join(root, "usr"), edition)

        since = len(world.site.instances)
        program = world.start(binary=os.path.join(root, "usr", "bin", "kivo-" + edition))
        assert world.site.wait_client("main", 60, since), edition + ": window main did not load its page"
        # The package's web-process extension is found: calls go through shared memory.
        assert wait_for_way(world, "shared_memory"), edition + ": the program did not find its extension"
        assert wait_for(lambda: world.window_ids("^%s$" % name), 30), "no window titled " + name
        # The window's class is the identifier, as the menu entry's StartupWMClass says.
        classes = world.xdotool("search", "--classname", "^%s$" % identifier.replace(".", "\\.")).stdout.split()
        assert set(world.window_ids("^%s$" % name)) & set(classes), "window class is not " + identifier
        never_offers_an_update(world, edition)
        program.kill()
        program.wait()


def never_offers_an_update(world, edition):
    # The package manager updates a .deb: its program has no update key, so even a page's
    # request finds nothing to offer and the service is not asked.
    endpoint = "/api/desktop/update/linux-%s/x86_64/1.0.0" % edition
    world.site.route(endpoint, json.dumps({"version": "9.0.0", "url": "https://%s/x" % PLATFORM,
                                           "signature": "x"}).encode(), host=PLATFORM, ctype="application/json")
    ask = "return await window.__kivoInvoke('kivo_update', {action: '%s'})"
    world.site.run(ask % "check")
    state = wait_for(lambda: (lambda s: s if s["state"] not in ("checking", "idle") else None)(
        world.site.run(ask % "")), 30)
    assert state and state["state"] != "ready" and state["version"] == "", state
    assert endpoint not in [p for _, _, p in world.site.requests]


def test_deb_refuses_an_update_key(world):
    # A distribution package is updated by the package manager: a build with the updater's
    # key must not become one.
    folder = os.path.join(world.root, "debs")
    r = subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", folder,
                        "-D", "CPACK_COMPONENTS_ALL=review", "-D", "CPACK_KIVO_HAS_UPDATE_KEY=ON"],
                       capture_output=True, text=True)
    assert r.returncode != 0
    assert "A .deb carries no update key" in r.stdout + r.stderr, r.stdout + r.stderr
    assert not os.path.isdir(folder) or not any(f.endswith(".deb") for f in os.listdir(folder))


if __name__ == "__main__":
    run_tests([test_install_tree_validates, test_unpacked_deb_opens_its_window, test_deb_refuses_an_update_key])
