"""The build's packages for the packaging tests: the install tree, the .deb files and the
per-user installers, made by the build's own install rules and CPack configuration."""
import os
import signal
import struct
import subprocess

BUILD = os.environ["KIVO_BUILD_DIR"]
EDITIONS = {
    "review": ("Kivo Review", "com.tarvex.kivoreview"),
    "vimra": ("Kivo Vimra", "com.tarvex.kivovimra"),
    "pdf": ("Kivo PDF", "com.tarvex.kivopdf"),
}
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(cmd), r.returncode, r.stdout, r.stderr))
    return r.stdout


def cpack(generator, components, folder, extra=()):
    """Makes the components' packages into folder; returns their paths by file name."""
    out = run(["cpack", "-G", generator, "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", folder,
               "-D", "CPACK_COMPONENTS_ALL=" + ";".join(components)] + list(extra))
    made = [line.split("package: ", 1)[1].split(" generated")[0] for line in out.splitlines()
            if "package: " in line and line.endswith("generated.")]
    return {os.path.basename(p): p for p in made}


def install_tree(prefix):
    run(["cmake", "--install", BUILD, "--prefix", prefix])


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def desktop_entry(path):
    entry = {}
    with open(path) as f:
        for line in f:
            if "=" in line:
                key, value = line.rstrip("\n").split("=", 1)
                entry[key] = value
    return entry


def programs_under(root):
    """Processes whose program file lies under root."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % pid)
        except OSError:
            continue
        if exe.startswith(root + os.sep):
            found.append(int(pid))
    return found


def end_programs_under(root):
    """Ends the programs a test started from files under its own folder (detached ones too)."""
    for pid in programs_under(root):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
