"""The real window with the stand-in AI server: readiness, a chat request, the stop at exit."""
import json
import os
import shutil
import signal
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

from harness import close_window, run_tests, wait_for  # noqa: E402


def install_ai(world):
    folder = os.path.join(world.home, ".local/share/com.tarvex.kivoreview/ai")
    os.makedirs(folder)
    shutil.copy(os.path.join(HERE, "standin", "llama-server"), folder)
    with open(os.path.join(folder, "model.gguf"), "w") as f:
        f.write("GGUF model")
    return folder


def alive(pid):
    """Running, or ended but not reaped by anyone."""
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


def server_pids(folder):
    logs = os.path.join(folder, "standin-log")
    if not os.path.isdir(logs):
        return []
    return [int(n[:-5]) for n in os.listdir(logs) if n.endswith(".json")]


def test_closing_main_stops_the_local_ai(world):
    folder = install_ai(world)
    p = world.start()
    assert world.site.wait_client("main", 60), "window main did not load the start page"
    run = world.site.run
    assert run("return await window.__kivoInvoke('kivo_ai_ready', {})") == {"ready": True, "vision": False}
    request = {"messages": [{"role": "user", "content": "hello"}]}
    text = run("""
      const body = new TextEncoder().encode(%s);
      return new TextDecoder().decode(await window.__kivoInvoke('kivo_ai', body));""" % json.dumps(json.dumps(request)),
               timeout=120)
    assert json.loads(text) == request, text
    pids = server_pids(folder)
    assert len(pids) == 1 and alive(pids[0]), pids
    try:
        ids = wait_for(lambda: world.window_ids("Kivo Review"), 30)
        assert ids, "no window"
        close_window(world.desktop.display, ids[0])
        assert p.wait(30) == 0
        assert wait_for(lambda: not alive(pids[0]), 10), "the local AI server outlived the program"
    finally:
        if alive(pids[0]):
            os.kill(pids[0], signal.SIGKILL)


if __name__ == "__main__":
    run_tests([test_closing_main_stops_the_local_ai])
