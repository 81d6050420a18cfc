"""End-to-end harness: a display, a session bus, the stand-in platform of standin.py, and
the real program. Python standard library only."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import ctypes
import ctypes.util

# PLATFORM, PageError and page are the tests' too.
from standin import PLATFORM, PageError, Site, StandIn, page, private_home  # noqa: F401

BUILD = os.environ.get("KIVO_BUILD_DIR", "")


# What a page sees of the program: the version global, the splash screen, the invoke
# function and the command channel's answer to a call made without it.
TRACES_JS = r"""
  let channel;
  try {
    const r = await fetch('kivo://localhost/kivo_test_echo',
                          {method: 'POST', body: '{}', headers: {'Content-Type': 'application/json'}});
    channel = await r.text();
  } catch (e) { channel = 'unreachable: ' + e; }
  return {global: typeof window.__KIVO_REVIEW__, invoke: typeof window.__kivoInvoke, channel,
          splash: sessionStorage.getItem('kivo-splash') !== null || document.getElementById('kivo-splash') !== null};
"""
# What a pop-up sees: nothing but a refusal.
NO_TRACES = {"global": "undefined", "invoke": "undefined", "splash": False,
             "channel": "Command kivo_test_echo not allowed by ACL"}


class Desktop:
    """Xvfb and a session bus, shared by every program a test starts."""

    def __init__(self):
        self.procs = []
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                                pass_fds=(w,), stderr=subprocess.DEVNULL)
        os.close(w)
        self.procs.append(xvfb)
        display = b""
        while not display.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            display += chunk
        os.close(r)
        self.display = ":" + display.decode().strip()
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.procs.append(bus)
        self.bus_address = bus.stdout.readline().decode().strip()

    def env(self):
        return {"DISPLAY": self.display, "DBUS_SESSION_BUS_ADDRESS": self.bus_address}

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()


class World:
    """One test's world: temp HOME, display, bus, stand-in platform, and programs."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="kivo-e2e-")
        self.home = os.path.join(self.root, "home")
        self.home_env = private_home(self.home)
        self.site = Site()
        self.platform = StandIn(self.root, self.site)
        self.cert, self.server = self.platform.cert, self.platform.server
        self.desktop = Desktop()
        self.programs = []

    @property
    def origin(self):
        return "https://" + PLATFORM

    def env(self, extra=None):
        env = dict(os.environ)
        env.update(self.desktop.env())
        env.update(self.home_env)
        env.update(self.platform.env())
        env.update({
            "XDG_RUNTIME_DIR": self.root,
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "NO_AT_BRIDGE": "1",
        })
        env.update(extra or {})
        return env

    def start(self, args=(), binary=None, extra_env=None, cwd=None):
        exe = binary or os.environ["KIVO_BINARY"]
        p = subprocess.Popen([exe] + list(args), env=self.env(extra_env), cwd=cwd or self.home,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.programs.append(p)
        return p

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + list(args), env=self.env(), capture_output=True, text=True)

    def window_ids(self, name):
        r = self.xdotool("search", "--name", name)
        return [w for w in r.stdout.split() if w]

    def close(self):
        for p in self.programs:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.platform.close()
        self.desktop.close()
        shutil.rmtree(self.root, ignore_errors=True)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(display, wid):
    """Asks a window to close as a window manager does (WM_DELETE_WINDOW)."""
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(display.encode())
    ev = _XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = int(wid)
    ev.xclient.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.data[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    ev.xclient.data[1] = 0  # CurrentTime
    x.XSendEvent(dpy, int(wid), 0, 0, ctypes.byref(ev))
    x.XFlush(dpy)
    x.XCloseDisplay(dpy)


def wait_for(pred, timeout=30, step=0.05):
    deadline = time.time() + timeout
    while time.time() < deadline:
        v = pred()
        if v:
            return v
        time.sleep(step)
    return None


def install_recorder(world, mime_types):
    """Makes a program that writes down each address or path it is given the default
    application for the MIME types; returns the path of its record (one line per call)."""
    record = os.path.join(world.root, "handed-over.txt")
    script = os.path.join(world.root, "record.sh")
    with open(script, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % record)
    os.chmod(script, 0o755)
    apps = os.path.join(world.home, ".local/share/applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "kivo-recorder.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s %%u\nMimeType=%s;\n"
                % (script, ";".join(mime_types)))
    with open(os.path.join(world.home, ".config/mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n")
        for t in mime_types:
            f.write("%s=kivo-recorder.desktop\n" % t)
    return record


def webkit_children(pid):
    """The program's WebKit processes by kind: {"web": [pid, ...], "network": [pid, ...]}."""
    out = {"web": [], "network": []}
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            with open("/proc/%s/comm" % entry) as f:
                name = f.read().strip()
        except (OSError, ValueError):
            continue
        if parent == pid and name.startswith("WebKitWebProc"):
            out["web"].append(int(entry))
        elif parent == pid and name.startswith("WebKitNetwork"):
            out["network"].append(int(entry))
    return out


def wait_for_way(world, way, client="main", timeout=30):
    """Waits until the page's calls go the given way, "shared_memory" or "scheme" (the
    shared-memory channel opens just after the page); true when they do."""
    def via():
        return world.site.run("return (await window.__kivoInvoke('kivo_test_echo', {})).via", client=client) == way
    return wait_for(via, timeout, step=0.2)


# For page scripts: the best seconds of `rounds` runs of n awaited calls of fn(0), ..., fn(n - 1).
BEST_OF_JS = """
const bestOf = async (rounds, n, fn) => {
  let best = Infinity;
  for (let r = 0; r < rounds; r++) {
    const t = performance.now();
    for (let i = 0; i < n; i++) await fn(i);
    best = Math.min(best, (performance.now() - t) / 1000);
  }
  return best;
};
"""


# What the sanitizers of the asan preset write to a program's error output. A report at the
# program's end (a leak, a fault while tearing down) would not fail the test on its own.
SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")


def sanitizer_reports(world):
    """Stops the world's programs and answers the sanitizer reports in their error output."""
    reports = []
    for p in world.programs:
        if p.poll() is None:
            p.kill()
        err = p.communicate()[1].decode(errors="replace")
        if any(mark in err for mark in SANITIZER_REPORTS):
            reports.append(err[-6000:])
    return reports


def run_tests(tests, make_world=World):
    """Runs each test function with a fresh world; prints 'N passed, N failed'. A test whose
    programs made a sanitizer report fails."""
    only = sys.argv[1] if len(sys.argv) > 1 else None
    passed = failed = 0
    for t in tests:
        if only and t.__name__ != only:
            continue
        world = make_world()
        try:
            t(world)
            reports = sanitizer_reports(world)
            if reports:
                raise AssertionError("sanitizer reports:\n" + "\n".join(reports))
            passed += 1
            print("PASS", t.__name__, flush=True)
        except Exception as e:  # noqa: BLE001 - report every failure and go on
            failed += 1
            import traceback
            traceback.print_exc()
            print("FAIL", t.__name__, e, flush=True)
            for p in world.programs:
                if p.poll() is None:
                    p.kill()
                out, err = p.communicate()
                if err:
                    print(err.decode(errors="replace")[-3000:], flush=True)
        finally:
            world.close()
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)
