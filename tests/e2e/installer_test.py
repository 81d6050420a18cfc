"""The per-user installer made by CPack: installing under ~/.local, replacing an earlier
install without leaving its files behind, and the self-update of an installed program to the
next release through the update service, the question box and the passive installer."""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import time

from harness import PLATFORM, run_tests, wait_for
from packages import cpack, desktop_entry, end_programs_under, programs_under, run

OLD, NEW = "1.0.0", "1.0.1"
IDENTIFIER = "com.tarvex.kivoreview"
RECORD = os.path.join(".local", "share", "kivo-installer", IDENTIFIER + ".files")


def installers(world, components=("review", "review-next")):
    made = cpack("STGZ", list(components), os.path.join(world.root, "installers"))
    return {c: made["kivo-%s-%s-installer.sh" % (c.replace("-next", ""), NEW if c.endswith("-next") else OLD)]
            for c in components}


def install(world, installer, home=None, args=(), answer="y\n"):
    env = world.env({"HOME": home} if home else None)
    if home:
        env["XDG_DATA_HOME"] = os.path.join(home, ".local", "share")
    return subprocess.run([installer] + list(args), input=answer, env=env, capture_output=True, text=True)


def tree(home):
    """Every file under ~/.local that an installer installs, with its digest (paths in it
    written as HOME). The program's own data folder, the installer's records and the desktop's
    cache are left out."""
    files = {}
    base = os.path.join(home, ".local")
    for folder, _, names in os.walk(base):
        for name in names:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, base)
            if rel.split(os.sep)[:2] in (["share", IDENTIFIER], ["share", "kivo-installer"]) or name == "mimeinfo.cache":
                continue
            with open(path, "rb") as f:
                data = f.read().replace(home.encode(), b"HOME")
            files[rel] = hashlib.sha256(data).hexdigest()
    return files


def recorded(home):
    with open(os.path.join(home, RECORD)) as f:
        return sorted(os.path.relpath(line.rstrip("\n"), os.path.join(home, ".local")) for line in f)


def test_install_replace_and_uninstall(world):
    made = installers(world, ("review", "pdf"))
    home = world.home
    local = os.path.join(home, ".local")

    # Declined: nothing is installed.
    r = install(world, made["review"], answer="n\n")
    assert r.returncode == 1 and "Nothing was installed" in r.stdout, r.stdout + r.stderr
    assert not os.path.exists(local + "/bin")
    r = install(world, made["review"], args=["--unknown"])
    assert r.returncode == 2 and not os.path.exists(local + "/bin"), r.stderr

    r = install(world, made["review"])
    assert r.returncode == 0, r.stdout + r.stderr
    installed = tree(home)
    assert sorted(installed) == recorded(home)
    program = os.path.join(local, "bin", "kivo-review")
    assert "bin/kivo-review" in installed and os.access(program, os.X_OK)
    desktop = os.path.join(local, "share", "applications", IDENTIFIER + ".desktop")
    run(["desktop-file-validate", desktop])
    # The menu entry names the program by its full path: ~/.local/bin need not be on PATH.
    assert desktop_entry(desktop)["Exec"] == '"%s" %%F' % program

    # Another edition is installed beside it; an earlier version had a file this one does not
    # (an icon size since dropped); the user keeps files of their own there.
    assert install(world, made["pdf"]).returncode == 0
    pdf_files = tree(home).keys() - installed.keys()
    assert "bin/kivo-pdf" in pdf_files
    dropped = os.path.join(local, "share", "icons", "hicolor", "20x20", "apps", IDENTIFIER + ".png")
    os.makedirs(os.path.dirname(dropped))
    with open(dropped, "wb") as f:
        f.write(b"old")
    with open(os.path.join(home, RECORD), "a") as f:
        f.write(dropped + "\n")
    own = os.path.join(local, "bin", "my-tool")
    with open(own, "w") as f:
        f.write("#!/bin/sh\n")

    r = install(world, made["review"], args=["--passive"], answer="")
    assert r.returncode == 0 and r.stdout == "", r.stdout + r.stderr  # asks nothing
    assert not os.path.exists(os.path.dirname(os.path.dirname(dropped))), "the dropped icon's folder is left"
    assert os.path.exists(own)
    assert tree(home).keys() == installed.keys() | pdf_files | {"bin/my-tool"}
    assert sorted(installed) == recorded(home)
    # The passive install started the program.
    assert wait_for(lambda: programs_under(home), 30), "the passive install did not start the program"
    end_programs_under(world.root)

    # A damaged installer changes nothing.
    damaged = os.path.join(world.root, "damaged.sh")
    with open(made["review"], "rb") as f:
        data = f.read()
    with open(damaged, "wb") as f:
        f.write(data[:len(data) // 2])
    os.chmod(damaged, 0o755)
    before = tree(home)
    r = install(world, damaged, args=["--passive"])
    assert r.returncode != 0 and tree(home) == before

    r = install(world, made["review"], args=["--uninstall"])
    assert r.returncode == 0, r.stdout + r.stderr
    assert tree(home).keys() == pdf_files | {"bin/my-tool"}
    assert not os.path.exists(os.path.join(home, RECORD))


def test_passive_install_waits_for_the_program_it_replaces(world):
    # Started by the running program, the installer replaces it only once it has ended, so
    # that the new version does not hand its launch over to the old one. The stand-in for
    # the running program is a shell named like it.
    made = installers(world, ("review",))
    fake = os.path.join(world.root, "running", "kivo-review")
    os.makedirs(os.path.dirname(fake))
    shutil.copy("/bin/bash", fake)
    ended = os.path.join(world.root, "ended")
    subprocess.run([fake, "-c", '"$0" --passive & sleep 2; : > "$1"', made["review"], ended],
                   env=world.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    record = os.path.join(world.home, RECORD)
    assert wait_for(lambda: os.path.exists(record), 60), "the passive install did not finish"
    assert os.stat(record).st_mtime_ns >= os.stat(ended).st_mtime_ns
    assert wait_for(lambda: programs_under(world.home), 30), "the passive install did not start the program"
    end_programs_under(world.root)


def make_key(world):
    pub, key = os.path.join(world.root, "update.pub"), os.path.join(world.root, "update.key")
    run(["minisign", "-G", "-W", "-p", pub, "-s", key])
    with open(pub, "rb") as f:
        return key, base64.b64encode(f.read()).decode()


def sign(key, path, version):
    """Signs as the release process does: the trusted comment names the file and the version."""
    name = os.path.basename(path)
    run(["minisign", "-S", "-s", key, "-m", path, "-x", path + ".minisig",
         "-t", "timestamp:%d file:%s version:%s" % (int(time.time()), name, version)])
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


def test_update_replaces_the_installed_version(world):
    made = installers(world)
    home, site = world.home, world.site
    program = os.path.join(home, ".local", "bin", "kivo-review")
    assert install(world, made["review"]).returncode == 0
    with open(program, "rb") as f:
        old_program = f.read()
    # What the next release's installer installs into an empty home.
    fresh = os.path.join(world.root, "fresh")
    os.makedirs(fresh)
    assert install(world, made["review-next"], home=fresh).returncode == 0
    expected = tree(fresh)

    key, pubkey = make_key(world)
    name = os.path.basename(made["review-next"])
    with open(made["review-next"], "rb") as f:
        site.route("/downloads/" + name, f.read(), host=PLATFORM, ctype="application/octet-stream")
    release = {"version": NEW, "notes": "The next release", "url": "https://%s/downloads/%s" % (PLATFORM, name),
               "signature": sign(key, made["review-next"], NEW)}
    site.route("/api/desktop/update/linux-review/x86_64/" + OLD, json.dumps(release).encode(), host=PLATFORM,
               ctype="application/json")
    site.route("/api/desktop/update/linux-review/x86_64/" + NEW, b"", host=PLATFORM, status=204)

    tmp = os.path.join(world.root, "tmp")
    os.makedirs(tmp)
    try:
        old = world.start(binary=program, extra_env={"KIVO_TEST_UPDATER_PUBKEY": pubkey, "TMPDIR": tmp})
        assert site.wait_client("main", 60), "window main did not load the start page"
        assert site.run("return window.__KIVO_REVIEW__") == OLD
        since = len(site.instances)
        boxes = wait_for(lambda: world.window_ids("^Kivo Review update$"), 60)
        assert boxes, "no update question"
        # "Update now" is the first of the two buttons, at the left of the button row.
        geometry = dict(line.split("=", 1)
                        for line in world.xdotool("getwindowgeometry", "--shell", boxes[0]).stdout.split())
        world.xdotool("mousemove", "--window", boxes[0], "40", str(int(geometry["HEIGHT"]) - 24), "click", "1")
        assert old.wait(120) == 0, "the old version did not end after starting the installer"

        assert site.wait_client("main", 120, since), "the new version's window did not load the start page"
        assert site.run("return window.__KIVO_REVIEW__") == NEW
        running = [os.readlink("/proc/%d/exe" % pid) for pid in programs_under(home)]
        assert running == [os.path.realpath(program)], running
        # The installed files are the new release's, and nothing of the old one is left.
        assert tree(home) == expected
        with open(program, "rb") as f:
            assert f.read() != old_program
        assert recorded(home) == sorted(expected)
        # The updater's private folder with the downloaded installer is gone, and so is
        # the installer's own.
        assert os.listdir(tmp) == [], os.listdir(tmp)
    finally:
        end_programs_under(world.root)


if __name__ == "__main__":
    run_tests([test_install_replace_and_uninstall, test_passive_install_waits_for_the_program_it_replaces,
               test_update_replaces_the_installed_version])
