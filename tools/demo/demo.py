#!/usr/bin/env python3
"""The demo platform: a page that stands in for the Kivo platform and lets a person try
every native command of the program by hand, served on this machine over loopback.

    python3 tools/demo/demo.py --binary PROGRAM [--home DIR | --real-home] [--cwd DIR] [PDF...]

Starts the stand-in platform of the end-to-end tests (tests/e2e/standin.py: an http proxy
on 127.0.0.1 that answers CONNECT with a throw-away certificate), then the program, a build
with the test hooks, which loads its start page from it. Ends when the program ends.
scripts/run starts it when no platform host is configured.

Besides the page the demo platform serves what its buttons need: a sample IFC model, a
sample PDF that it hands to the running program through a later launch, the update
endpoint (no update, or on request an offer whose installer it does not serve), and a
small AI pack whose "engine" is tools/demo/engine.py. By default the program runs with a
HOME of its own under build/, so the user's own Documents/Kivo is not touched.
"""
import argparse
import base64
import hashlib
import io
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

from standin import PLATFORM, Site, StandIn, private_home  # noqa: E402

START_PATHS = ("/review", "/vimra", "/pdf", "/start")
PACK_RATE = 8 * 1024 * 1024  # bytes a second: slow enough to pause by hand
SEND_PIECE = 256 * 1024
SAMPLE_PDF = "Welcome to Kivo.pdf"


def sample_pdf(lines):
    """A one-page PDF showing `lines`."""
    text = "BT /F1 20 Tf 72 760 Td 26 TL " + " ".join(
        "(%s) '" % line.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") for line in lines) + " ET"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >>"
        b" /Contents 5 0 R >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text.encode("latin-1")),
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


class Signer:
    """A throw-away minisign key pair: the program trusts its public key for updates."""

    def __init__(self, folder):
        self.folder = folder
        self.pub, self.sec = os.path.join(folder, "update.pub"), os.path.join(folder, "update.key")
        subprocess.run(["minisign", "-G", "-W", "-p", self.pub, "-s", self.sec], check=True, capture_output=True)
        with open(self.pub, "rb") as f:
            self.pubkey = base64.b64encode(f.read()).decode()

    def sign(self, data, version):
        """The Base64 of a signature file over `data` whose trusted comment names `version`."""
        path = os.path.join(self.folder, "installer-" + version)
        with open(path, "wb") as f:
            f.write(data)
        subprocess.run(["minisign", "-S", "-s", self.sec, "-m", path, "-t", "version:" + version],
                       check=True, capture_output=True)
        with open(path + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode()


def make_pack(folder, base):
    """The demo AI pack: an engine archive holding engine.py as the server program, a model
    and a picture projector of made-up bytes; writes its manifest and returns
    (manifest path, {name: bytes}). The same in every run, so that a pack downloaded in
    one run stays complete in the next."""
    made_up = random.Random(13)
    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo("demo-engine/llama-server")
        info.external_attr = 0o100755 << 16
        with open(os.path.join(HERE, "engine.py"), "rb") as f:
            z.writestr(info, f.read())
    files = {"engine.zip": archive.getvalue(),
             "model.gguf": b"GGUF" + made_up.randbytes(32 * 1024 * 1024 - 4),
             "mmproj.gguf": b"GGUF" + made_up.randbytes(4 * 1024 * 1024 - 4)}

    def entry(name):
        data = files[name]
        return {"url": "%s/demo/pack/%s" % (base, name), "sha256": hashlib.sha256(data).hexdigest(), "size": len(data)}

    manifest = {"pack": "demo", "mirror": base + "/demo/mirror", "engine": entry("engine.zip"),
                "files": [dict(entry(name), **{"as": name}) for name in ("model.gguf", "mmproj.gguf")]}
    path = os.path.join(folder, "pack.json")
    with open(path, "w") as f:
        json.dump(manifest, f)
    return path, files


def bump(version):
    """The version the demo offers: the next minor one."""
    major, minor = version.split("-")[0].split("+")[0].split(".")[:2]
    return "%d.%d.0" % (int(major), int(minor) + 1)


class Demo:
    """What the demo platform serves on `platform` (a StandIn), and the programs it starts.
    `folder` takes its key and pack; `home` is the programs' private HOME (None: the user's
    own); `env` is the programs' environment before the demo's additions; `control` adds
    the control script of the end-to-end tests to the page."""

    def __init__(self, binary, platform, folder, home=None, env=None, control=False, samples=None):
        self.binary, self.platform, self.home, self.control = binary, platform, home, control
        self.edition = os.path.basename(binary).split("-", 1)[-1]
        self.identifier = "com.tarvex.kivo" + self.edition
        self.samples = samples or os.path.join(home or folder, "Samples")
        self.offer = False
        self.offers = {}
        self.programs = []
        self.lock = threading.Lock()
        self.site = platform.site
        self.signer = Signer(folder)
        self.env = dict(os.environ if env is None else env)
        self.env.update(platform.env())
        self.env["KIVO_TEST_UPDATER_PUBKEY"] = self.signer.pubkey
        self.pack = None
        if home:
            self.env.update(private_home(home))
            # A demo pack only for a demo HOME: it would fill the user's own AI folder.
            manifest, self.pack = make_pack(folder, platform.url)
            self.env["KIVO_TEST_OPTIONS"] = "pack-manifest=" + manifest
        self._routes()

    def _routes(self):
        site = self.site
        for path in START_PATHS:
            site.handle(path, self._page, host=PLATFORM)
        site.handle("/demo/page.css", self._static("page.css", "text/css"), host=PLATFORM)
        site.handle("/demo/page.js", self._static("page.js", "text/javascript"), host=PLATFORM)
        site.handle("/demo/sample.ifc", self._static("house.ifc", "text/plain; charset=utf-8"), host=PLATFORM)
        site.handle("/demo/info", lambda r, p, b: self._json(r, self.info()), host=PLATFORM)
        site.handle("/demo/sample-pdf", self._sample_pdf, host=PLATFORM)
        site.handle("/demo/update-offer", self._set_offer, host=PLATFORM)
        site.handle("/api/desktop/update/", self._update, host=PLATFORM)
        site.handle("/demo/installer/", lambda r, p, b: r.answer(404, "text/plain", b"no installer in the demo"),
                    host=PLATFORM)
        site.handle("/demo/pack/", self._pack)
        site.handle("/demo/mirror/", lambda r, p, b: r.answer(404, "text/plain", b"no mirror in the demo"))

    def info(self):
        return {"home": self.home or os.path.expanduser("~"), "demo_home": bool(self.home), "pack": bool(self.pack),
                "offer": self.offer, "samples": self.samples}

    @staticmethod
    def _json(request, value, status=200):
        request.answer(status, "application/json", json.dumps(value).encode())

    def _page(self, request, params, body):
        with open(os.path.join(HERE, "page.html"), encoding="utf-8") as f:
            html = f.read()
        control = "<script src='/control.js?client=main'></script>" if self.control else ""
        request.answer(200, "text/html; charset=utf-8", html.replace("<!--control-->", control).encode())

    @staticmethod
    def _static(name, ctype):
        def serve(request, params, body):
            with open(os.path.join(HERE, name), "rb") as f:
                request.answer(200, ctype, f.read())
        return serve

    def _sample_pdf(self, request, params, body):
        if request.command != "POST":
            return request.answer(405, "text/plain", b"POST only")
        os.makedirs(self.samples, exist_ok=True)
        path = os.path.join(self.samples, SAMPLE_PDF)
        with open(path, "wb") as f:
            f.write(sample_pdf(["Welcome to Kivo", "", "A sample PDF of the demo platform,",
                                "handed over by a later launch of the program."]))
        # The later launch hands its PDFs to the running program and ends.
        later = self.start([path], cwd=self.samples)
        threading.Thread(target=later.wait, daemon=True).start()
        self._json(request, {"path": path}, 202)

    def _set_offer(self, request, params, body):
        if request.command == "POST":
            self.offer = bool(json.loads(body or b"{}").get("offer"))
        self._json(request, self.info())

    def _update(self, request, params, body):
        if not self.offer:
            return request.answer(204, "text/plain", b"")
        current = request.path.rstrip("/").rsplit("/", 1)[-1]
        version = bump(current)
        with self.lock:
            if version not in self.offers:
                self.offers[version] = self.signer.sign(b"demo installer\n", version)
        self._json(request, {
            "version": version, "notes": "Version %s of the demo platform: nothing to install." % version,
            "pub_date": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
            "url": "https://%s/demo/installer/kivo-%s-%s" % (PLATFORM, self.edition, version),
            "signature": self.offers[version]})

    def _pack(self, request, params, body):
        data = (self.pack or {}).get(request.path.rsplit("/", 1)[-1])
        if data is None:
            return request.answer(404, "text/plain", b"not in the demo pack")
        start = 0
        ranged = request.headers.get("Range", "")
        if ranged.startswith("bytes=") and ranged.endswith("-") and ranged[6:-1].isdigit():
            start = min(int(ranged[6:-1]), len(data))
        request.send_response(206 if start else 200)
        request.send_header("Content-Type", "application/octet-stream")
        request.send_header("Content-Length", str(len(data) - start))
        if start:
            request.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
        request.end_headers()
        if request.command == "HEAD":
            return
        try:
            for at in range(start, len(data), SEND_PIECE):
                request.wfile.write(data[at:at + SEND_PIECE])
                time.sleep(SEND_PIECE / PACK_RATE)
        except OSError:
            request.close_connection = True  # a pause drops the connection

    def start(self, args=(), cwd=None):
        p = subprocess.Popen([self.binary] + list(args), env=self.env, cwd=cwd or self.home or os.getcwd())
        with self.lock:
            self.programs.append(p)
        return p

    def end_programs(self):
        for p in self.programs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def already_running(identifier):
    """Whether an instance of this edition owns its name on the session bus: the demo would
    only hand its arguments to it."""
    try:
        r = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                            "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", identifier],
                           capture_output=True, text=True)
    except OSError:
        return False
    return r.returncode == 0 and "true" in r.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True, help="the program, a build with the test hooks")
    parser.add_argument("--home", default=os.path.join(REPO, "build", "demo-home"),
                        help="the program's HOME (default: build/demo-home)")
    parser.add_argument("--real-home", action="store_true", help="run with your own HOME and Documents/Kivo")
    parser.add_argument("--cwd", default=os.getcwd(), help="the folder the program starts in")
    parser.add_argument("pdfs", nargs="*", help="PDFs handed to the program on its command line")
    args = parser.parse_args()
    if not (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")):
        sys.exit("The demo needs a graphical session (DISPLAY or WAYLAND_DISPLAY is not set).")
    home = None if args.real_home else os.path.abspath(args.home)
    binary = os.path.abspath(args.binary)
    root = tempfile.mkdtemp(prefix="kivo-demo-")
    platform = StandIn(root, Site())
    try:
        demo = Demo(binary, platform, root, home=home,
                    samples=None if home else os.path.join(REPO, "build", "demo-samples"))
        if already_running(demo.identifier):
            sys.exit("Kivo %s is already running: close it first, the demo would only hand over to it."
                     % demo.edition.capitalize())
        print("Demo platform on %s for https://%s\nHOME of the program: %s\n"
              % (platform.url, PLATFORM,
                 home + " (a demo HOME; --real-home uses your own)" if home else os.path.expanduser("~")),
              flush=True)
        program = demo.start(args.pdfs, cwd=args.cwd)
        try:
            code = program.wait()
        except KeyboardInterrupt:
            code = 130
        demo.end_programs()
        sys.exit(code)
    finally:
        platform.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
