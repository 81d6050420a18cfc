"""End-to-end harness: a display, a session bus, a stand-in platform served over a
loopback proxy, and the real program. Python standard library only.

The platform pages include /control.js, which polls the stand-in server for scripts that
the test queues and posts back each script's result, so a test can drive a page as a
person would, through the real command channel and gate.
"""
import http.server
import json
import os
import queue
import select
import shutil
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import ctypes
import ctypes.util

BUILD = os.environ.get("KIVO_BUILD_DIR", "")
PLATFORM = os.environ.get("KIVO_PLATFORM_HOST", "kivo.example")
TLS_HOSTS = [PLATFORM, "www." + PLATFORM, "app." + PLATFORM, "foreign.example",
             os.environ.get("KIVO_PREVIEW_HOST", "kivo-preview.example")]

CONTROL_JS = r"""
(() => {
  const src = new URL(document.currentScript.src);
  const client = src.searchParams.get('client') || 'main';
  const base = src.origin;
  const instance = Math.random().toString(36).slice(2);
  const post = (id, body) => fetch(base + '/control/result?client=' + client + '&id=' + id,
                                   {method: 'POST', body: JSON.stringify(body)});
  const loop = async () => {
    for (;;) {
      let r;
      try { r = await fetch(base + '/control/next?client=' + client + '&page=' + instance, {cache: 'no-store'}); }
      catch (e) { await new Promise(res => setTimeout(res, 200)); continue; }
      if (r.status !== 200) { await new Promise(res => setTimeout(res, 30)); continue; }
      const job = await r.json();
      try {
        const fn = new (Object.getPrototypeOf(async function(){}).constructor)(job.script);
        const value = await fn();
        await post(job.id, {ok: true, value: value === undefined ? null : value});
        if (job.navigate) location.href = job.navigate;
      } catch (e) {
        await post(job.id, {ok: false, error: (e && e.message !== undefined && !(typeof e === 'string')) ? String(e.message) : e});
      }
    }
  };
  loop();
})();
"""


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


def page(body="", client="main", title="Kivo test page"):
    return ("<!doctype html><html><head><meta charset='utf-8'><title>%s</title>"
            "<script src='/control.js?client=%s'></script></head><body>%s</body></html>"
            % (title, client, body)).encode()


class Site:
    """What the stand-in platform serves, and the control queues of its pages."""

    def __init__(self):
        self.routes = {}        # (host, path) or (None, path) -> (status, type, bytes, headers)
        self.jobs = {}          # client -> queue of jobs
        self.results = {}       # (client, id) -> result
        self.requests = []      # (scheme, host, path) seen
        self.lock = threading.Lock()
        self.cond = threading.Condition(self.lock)
        self.next_id = 0
        self.current = {}       # client -> the newest page instance, the only one given jobs
        self.instances = []     # (client, instance) in order of first poll

    def route(self, path, body, host=None, status=200, ctype="text/html; charset=utf-8", headers=None):
        self.routes[(host, path)] = (status, ctype, body, headers or {})

    def queue_for(self, client):
        with self.lock:
            return self.jobs.setdefault(client, queue.Queue())

    def run(self, script, client="main", timeout=30, navigate=None):
        """Runs an async function body in the page and returns its value (raises on error);
        then sends the page to `navigate` when given."""
        with self.lock:
            self.next_id += 1
            job_id = str(self.next_id)
        self.queue_for(client).put({"id": job_id, "script": script, "navigate": navigate})
        deadline = time.time() + timeout
        with self.cond:
            while (client, job_id) not in self.results:
                left = deadline - time.time()
                if left <= 0:
                    raise TimeoutError("page %s did not answer: %s" % (client, script[:80]))
                self.cond.wait(left)
            result = self.results.pop((client, job_id))
        if not result["ok"]:
            raise PageError(result["error"])
        return result["value"]

    def wait_client(self, client, timeout=30, since=0):
        """Waits until a new page of that client polls (the `since`-th page instance or later)."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            with self.lock:
                if any(c == client for c, _ in self.instances[since:]):
                    return True
            time.sleep(0.05)
        return False

    def navigate(self, url, client="main", to_client=None, timeout=30):
        """Sends the page of `client` to url and waits for the new page's control loop."""
        with self.lock:
            since = len(self.instances)
        self.run("return null", client=client, navigate=url)
        if not self.wait_client(to_client or client, timeout, since):
            raise TimeoutError("%s did not load" % url)


class PageError(Exception):
    pass


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    site = None
    scheme = "http"
    forced_host = None

    def log_message(self, *args):
        pass

    def _host_path(self):
        target = self.path
        if target.startswith("http://") or target.startswith("https://"):
            u = urllib.parse.urlsplit(target)
            return u.hostname, u.path + ("?" + u.query if u.query else "")
        host = self.forced_host or (self.headers.get("Host") or "").split(":")[0]
        return host, target

    def _send(self, status, ctype, body, headers=None):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("Access-Control-Allow-Origin", "*")
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_CONNECT(self):
        host = self.path.split(":")[0]
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        ctx = self.server.tls_context
        try:
            tls = ctx.wrap_socket(self.connection, server_side=True)
        except (ssl.SSLError, OSError):
            self.close_connection = True
            return
        handler_cls = type("TlsHandler", (Handler,), {"scheme": "https", "forced_host": host, "site": self.site})
        try:
            handler_cls(tls, self.client_address, self.server)
        except (ssl.SSLError, OSError, ValueError):
            pass
        self.close_connection = True

    def do_GET(self):
        self._serve()

    def do_HEAD(self):
        self._serve()

    def do_POST(self):
        self._serve()

    def _serve(self):
        host, path = self._host_path()
        site = self.site
        with site.lock:
            site.requests.append((self.scheme, host, path))
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        parsed = urllib.parse.urlsplit(path)
        params = dict(urllib.parse.parse_qsl(parsed.query))
        if parsed.path == "/control.js":
            return self._send(200, "text/javascript", CONTROL_JS.encode())
        if parsed.path == "/control/next":
            client, instance = params.get("client", "main"), params.get("page", "")
            with site.lock:
                if (client, instance) not in site.instances:
                    site.instances.append((client, instance))
                    site.current[client] = instance
                stale = site.current.get(client) != instance
            if stale:
                return self._send(204, "text/plain", b"")
            q = site.queue_for(client)
            try:
                # No long poll: a page that is going away must not take a job with it.
                job = q.get_nowait()
            except queue.Empty:
                return self._send(204, "text/plain", b"")
            return self._send(200, "application/json", json.dumps(job).encode())
        if parsed.path == "/control/result":
            with site.cond:
                site.results[(params.get("client", "main"), params.get("id"))] = json.loads(body or b"null")
                site.cond.notify_all()
            return self._send(200, "text/plain", b"ok")
        for key in ((host, parsed.path), (None, parsed.path)):
            if key in site.routes:
                status, ctype, content, headers = site.routes[key]
                return self._send(status, ctype, content, headers)
        return self._send(200, "text/html; charset=utf-8", page(client=params.get("client", "main")))


class ThreadingServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def make_cert(folder, hosts):
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    san = ",".join("DNS:" + h for h in hosts)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=" + hosts[0], "-addext", "subjectAltName=" + san],
                   check=True, capture_output=True)
    return cert, key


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
        for d in ("Documents", "Downloads", ".config", ".local/share", ".cache"):
            os.makedirs(os.path.join(self.home, d), exist_ok=True)
        with open(os.path.join(self.home, ".config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOCUMENTS_DIR="$HOME/Documents"\nXDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        self.cert, key = make_cert(self.root, TLS_HOSTS)
        self.site = Site()
        self.server = ThreadingServer(("127.0.0.1", 0), type("H", (Handler,), {"site": self.site}))
        self.server.tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.server.tls_context.load_cert_chain(self.cert, key)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.desktop = Desktop()
        self.programs = []

    @property
    def origin(self):
        return "https://" + PLATFORM

    def env(self, extra=None):
        env = dict(os.environ)
        env.update(self.desktop.env())
        env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": self.root,
            "KIVO_TEST_PROXY": "http://127.0.0.1:%d" % self.server.server_address[1],
            "KIVO_TEST_CERT": self.cert,
            "KIVO_TEST_TLS_HOSTS": ",".join(TLS_HOSTS),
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
        self.server.shutdown()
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


def run_tests(tests):
    """Runs each test function with a fresh World; prints 'N passed, N failed'."""
    only = sys.argv[1] if len(sys.argv) > 1 else None
    passed = failed = 0
    for t in tests:
        if only and t.__name__ != only:
            continue
        world = World()
        try:
            t(world)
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
