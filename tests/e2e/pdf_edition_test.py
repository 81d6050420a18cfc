"""The PDF edition's own program: its command-line PDFs stand at the front of the recent list
when its page first loads, and a later launch hands its PDFs to the running window."""
import json
import os

from harness import run_tests, wait_for
from pdf_test import folder, invoke, put, start_main, test_second_launch_tells_the_page_once

RECENT = os.path.join(".local", "share", "com.tarvex.kivopdf", "recent-pdf.json")


def recent_file(world):
    with open(os.path.join(world.home, RECENT)) as f:
        return json.load(f)


def test_command_line_pdfs_lead_the_recent_list(world):
    d, old = folder(world, "d"), folder(world, "old")
    for name in ("a.pdf", "b.PDF"):
        put(os.path.join(d, name))
    put(os.path.join(d, "notes.txt"), b"x")
    put(os.path.join(old, "old.pdf"))
    a, b, earlier = os.path.join(d, "a.pdf"), os.path.join(d, "b.PDF"), os.path.join(old, "old.pdf")
    os.makedirs(os.path.dirname(os.path.join(world.home, RECENT)))
    with open(os.path.join(world.home, RECENT), "w") as f:
        json.dump([earlier, a], f)

    start_main(world, ["b.PDF", "notes.txt", "a.pdf", "missing.pdf"], cwd=d)
    # The page sees the edition: its start path, global and title.
    assert world.site.run("return [location.pathname, window.__KIVO_PDF__, window.__KIVO_REVIEW__ === undefined]") \
        == ["/pdf", "1.0.0", True]
    assert wait_for(lambda: world.window_ids("^Kivo PDF$"), 30), "no window titled Kivo PDF"
    # Already there before the page asked: the launch's PDFs first, in argument order.
    names = [e["name"] for e in invoke(world, "kivo_pdf_recent")]
    assert names == ["b.PDF", "a.pdf", "old.pdf"], names
    assert recent_file(world) == [b, a, earlier]
    assert invoke(world, "kivo_pdf_count") == 2


def test_later_launch_hands_its_pdfs_over(world):
    test_second_launch_tells_the_page_once(world, identifier_dir=os.path.dirname(RECENT))


if __name__ == "__main__":
    run_tests([test_command_line_pdfs_lead_the_recent_list, test_later_launch_hands_its_pdfs_over])
