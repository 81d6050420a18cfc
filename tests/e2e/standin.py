"""A stand-in platform on loopback, shared by the end-to-end tests and the demo platform
(tools/demo). Python standard library only.

One server on 127.0.0.1 is both a plain http server and an http proxy that answers CONNECT:
behind CONNECT it speaks TLS with a throw-away certificate for the platform's hosts. Test
builds of the program send every load through it (KIVO_TEST_PROXY) and trust that
certificate for those hosts (KIVO_TEST_CERT, KIVO_TEST_TLS_HOSTS); `StandIn.env()` gives
those variables.

Pages that include /control.js poll the server for scripts queued with `Site.run` and post
back each script's result, so a test can drive a page as a person would, through the real
command channel and gate.
"""
import http.server
import json
import os
import queue
import socketserver
import ssl
import subprocess
import threading
import time
import urllib.parse

PLATFORM = os.environ.get("KIVO_PLATFORM_HOST", "kivo.example")
TLS_HOSTS = [PLATFORM, "www." + PLATFORM, "app." + PLATFORM, "foreign.example",
             os.environ.get("KIVO_PREVIEW_HOST", "kivo-preview.example")]

CONTROL_JS = r"""
(() => {
  const src = new URL(document.currentScript.src);
  const client = src.searchParams.get('client') || 'main';
  const base = src.origin;
  const instance = Math.random().toString(36).slice(2);
  // The page's scripts may replace window.fetch; the control loop keeps the real one.
  const fetch = window.fetch.bind(window);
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


def page(body="", client="main", title="Kivo test page"):
    return ("<!doctype html><html><head><meta charset='utf-8'><title>%s</title>"
            "<script src='/control.js?client=%s'></script></head><body>%s</body></html>"
            % (title, client, body)).encode()


class Site:
    """What the stand-in platform serves, and the control queues of its pages."""

    def __init__(self):
        self.routes = {}        # (host, path) or (None, path) -> (status, type, bytes, headers)
        self.handlers = {}      # (host, path) or (None, path) -> function that answers itself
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

    def handle(self, path, fn, host=None):
        """fn(request, params, body) answers the request itself (request.answer, or the
        BaseHTTPRequestHandler calls); params are the query's, body the request's bytes.
        A path that ends in "/" takes every path below it."""
        self.handlers[(host, path)] = fn

    def handler_for(self, host, path):
        if (host, path) in self.handlers:
            return self.handlers[(host, path)]
        below = [p for h, p in self.handlers if h == host and p.endswith("/") and path.startswith(p)]
        return self.handlers[(host, max(below, key=len))] if below else None

    def queue_for(self, client):
        with self.lock:
            return self.jobs.setdefault(client, queue.Queue())

    def run(self, script, client="main", timeout=30, navigate=None, alive=None):
        """Runs an async function body in the page and returns its value (raises on error);
        then sends the page to `navigate` when given. With `alive`, a function that tells
        whether the program still runs, the wait ends with ProgramEnded when it no longer does."""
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
                if alive and not alive():
                    raise ProgramEnded("the program ended before page %s answered" % client)
                self.cond.wait(min(left, 0.05) if alive else left)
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


class ProgramEnded(Exception):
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

    answer = _send  # for the functions of Site.handle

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
        handler_cls = type("TlsHandler", (type(self),), {"scheme": "https", "forced_host": host})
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
            fn = site.handler_for(*key)
            if fn:
                return fn(self, params, body)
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


class StandIn:
    """The stand-in platform's server on 127.0.0.1 with its throw-away certificate, made in
    `folder`; serves `site` until closed."""

    def __init__(self, folder, site):
        self.site = site
        self.cert, key = make_cert(folder, TLS_HOSTS)
        self.server = ThreadingServer(("127.0.0.1", 0), type("H", (Handler,), {"site": site}))
        self.server.tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.server.tls_context.load_cert_chain(self.cert, key)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    @property
    def url(self):
        """The server's own address, for plain http requests that bypass the proxy."""
        return "http://127.0.0.1:%d" % self.server.server_address[1]

    def env(self):
        """What a test build of the program needs to reach the stand-in platform."""
        return {"KIVO_TEST_PROXY": self.url, "KIVO_TEST_CERT": self.cert, "KIVO_TEST_TLS_HOSTS": ",".join(TLS_HOSTS)}

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def private_home(home):
    """Makes a HOME with Documents and Downloads as its XDG user folders; returns the
    variables that point the program at it."""
    for d in ("Documents", "Downloads", ".config", ".local/share", ".cache"):
        os.makedirs(os.path.join(home, d), exist_ok=True)
    with open(os.path.join(home, ".config", "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOCUMENTS_DIR="$HOME/Documents"\nXDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    return {"HOME": home, "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_CACHE_HOME": os.path.join(home, ".cache")}
