#!/usr/bin/env python3
"""Benchmark of the IFC splitter (on demand; ctest does not run it).

    python3 bench/ifcsplit/run.py [--size-mb 1000] [--storeys 20] [--threads 1 2 4 8]
                                  [--big-storeys 70000] [--work /tmp/kivo-ifcsplit-bench]
                                  [--today REF] [--no-reader] [--no-today]

Builds ifcsplit_bench from this tree (bench preset) and, for "today", from REF (default:
the merge base with main) in --work; generates the models with the shared generator (kept
in --work and reused); warms the page cache; then measures in one run, each several times
taking the best: `cat model > /dev/null`, `cp model copy` (R = cat + cp), the index pass
alone, the whole split (today's and the new, with the default threads and with each of
--threads), the phases before the writing, the independent reader's open (ifccheck --time) and the peak memory, also of a
model with --big-storeys storeys. Checks that today's and the new pieces are the same
bytes. Prints the table with ratios to the references of the same run and the targets,
and the load average, since figures on a busy machine are not comparable with others.
"""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SHARED = os.environ.get("KIVO_SHARED_DIR", os.path.join(ROOT, "..", "shared"))
NEW = os.path.join(ROOT, "build", "bench", "bench", "ifcsplit", "ifcsplit_bench")


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout


def load():
    return " ".join(f"{x:.1f}" for x in os.getloadavg())


def timed(cmd, repeat, after=None):
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        took = time.perf_counter() - start
        if after:
            after()
        best = took if best is None else min(best, took)
    return best


def best_json(cmd, repeat):
    best = None
    for _ in range(repeat):
        out = json.loads(run(cmd).splitlines()[-1])
        out.setdefault("seconds", sum(v for k, v in out.items() if isinstance(v, float)))
        if best is None or out["seconds"] < best["seconds"]:
            best = out
        if "peak_rss_kib" in out:
            best["peak_rss_kib"] = max(best["peak_rss_kib"], out["peak_rss_kib"])
    return best


def digests(folder):
    out = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            out[name] = hashlib.sha256(f.read()).hexdigest()
    return out


def build_new():
    run(["cmake", "--preset", "bench"], cwd=ROOT)
    run(["cmake", "--build", "--preset", "bench", "--target", "ifcsplit_bench"], cwd=ROOT)
    return NEW


def build_today(ref, work):
    commit = run(["git", "-C", ROOT, "rev-parse", ref]).strip()
    top = os.path.join(work, "today-" + commit[:12])
    binary = os.path.join(top, "build", "bench", "ifcsplit", "ifcsplit_bench")
    if os.path.exists(binary):
        return binary, commit
    src = os.path.join(top, "kivo")
    shutil.rmtree(top, ignore_errors=True)
    os.makedirs(src)
    archive = subprocess.run(["git", "-C", ROOT, "archive", commit], check=True, capture_output=True).stdout
    subprocess.run(["tar", "-x", "-C", src], input=archive, check=True)
    os.symlink(os.path.abspath(SHARED), os.path.join(top, "shared"))
    run(["cmake", "-S", src, "-B", os.path.join(top, "build"), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DKIVO_TESTS=ON"])
    run(["cmake", "--build", os.path.join(top, "build"), "--target", "ifcsplit_bench"])
    return binary, commit


def model_path(work, storeys, size_mb=None, elements=None):
    name = f"model-{storeys}-{size_mb}mb.ifc" if size_mb else f"model-{storeys}.ifc"
    path = os.path.join(work, name)
    if not os.path.exists(path):
        args = ["--size-mb", str(size_mb)] if size_mb else ["--elements-per-storey", str(elements)]
        run([sys.executable, os.path.join(SHARED, "tools", "ifcgen", "gen.py"), "--storeys", str(storeys), *args,
             "--seed", "7", path + ".tmp"])
        os.rename(path + ".tmp", path)
    return path


def reader_open_seconds(work, model):
    reader = os.path.join(work, "ifccheck")
    if not os.path.exists(os.path.join(reader, "node_modules")):
        shutil.rmtree(reader, ignore_errors=True)
        shutil.copytree(os.path.join(SHARED, "tools", "ifccheck"), reader, ignore=shutil.ignore_patterns("node_modules"))
        for base, dirs, files in os.walk(reader):
            for n in dirs + files:
                os.chmod(os.path.join(base, n), 0o755 if n in dirs else 0o644)
        os.chmod(reader, 0o755)
        run(["npm", "ci", "--no-audit", "--no-fund"], cwd=reader)
    line = run(["node", "--max-old-space-size=16000", os.path.join(reader, "check.mjs"), "--time", model, "--runs",
                "1"]).splitlines()[-1]
    return json.loads(line)["open_ms_median"] / 1000


def split(binary, model, out, repeat, threads=None):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    cmd = [binary, "split", model, out] + ([str(threads)] if threads else [])
    return best_json(cmd, repeat)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size-mb", type=int, default=1000)
    ap.add_argument("--storeys", type=int, default=20)
    ap.add_argument("--threads", type=int, nargs="+", default=[1, 2, 4, 8])
    ap.add_argument("--big-storeys", type=int, default=70000)
    ap.add_argument("--work", default="/tmp/kivo-ifcsplit-bench")
    ap.add_argument("--today", default=None, help="git ref of today's splitter (default: merge base with main)")
    ap.add_argument("--no-reader", action="store_true", help="skip the independent reader")
    ap.add_argument("--no-today", action="store_true", help="skip today's splitter")
    ap.add_argument("--big-today", action="store_true", help="also split the big model with today's splitter (slow)")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)

    new = build_new()
    today = None
    if not args.no_today:
        ref = args.today or run(["git", "-C", ROOT, "merge-base", "HEAD", "main"]).strip()
        today, commit = build_today(ref, args.work)
        print(f"today: the splitter of {commit[:12]}", flush=True)
    model = model_path(args.work, args.storeys, size_mb=args.size_mb)
    big = model_path(args.work, args.big_storeys, elements=4) if args.big_storeys else None
    out = os.path.join(args.work, "out")
    copy = os.path.join(args.work, "copy.ifc")
    print(f"load average before: {load()} on {os.cpu_count()} processors", flush=True)

    timed(["cat", model], 1)  # warm the page cache
    cat = timed(["cat", model], 5)
    cp = timed(["cp", model, copy], 5, after=lambda: os.remove(copy))
    r = cat + cp
    idx_new = best_json([new, "index", model], 3)
    split_new = split(new, model, out, 3)
    new_pieces = digests(out)
    idx_today = split_today = None
    same = None
    if today:
        idx_today = best_json([today, "index", model], 2)
        split_today = split(today, model, out, 2)
        same = digests(out) == new_pieces
    scaling = {t: split(new, model, out, 2, threads=t) for t in args.threads}
    phases = {t: best_json([new, "phases", model, str(t)], 2) for t in sorted({1, max(args.threads)})}
    scaling_today = split_today  # today's split has one thread
    shutil.rmtree(out, ignore_errors=True)
    reader = None if args.no_reader else reader_open_seconds(args.work, model)
    big_new = big_today = None
    if big:
        big_new = split(new, big, out, 1)
        big_instances = best_json([new, "index", big], 1)["instances"]
        if today and args.big_today:
            big_today = split(today, big, out, 1)
        shutil.rmtree(out, ignore_errors=True)
    print(f"load average after: {load()}", flush=True)

    instances = idx_new["instances"]
    mib = 2 ** 20

    def budget(n):
        return 200 + 32 * n / mib

    def row(step, today_s, new_s, ref, target):
        print(f"| {step} | {today_s} | {new_s} | {ref} | {target} |")

    def verdict(ok):
        return "met" if ok else "NOT met"

    print()
    print(f"Model: {os.path.basename(model)}, {os.path.getsize(model) / 1e6:.0f} MB, {instances:,} instances, "
          f"{len(split_new['result']['pieces'])} pieces; best of several runs; R = cat + cp")
    print()
    print("| step | today | new | reference in the same run | target |")
    print("|---|---|---|---|---|")
    row("`cat model > /dev/null`", "", "", f"{cat:.2f} s", "")
    row("`cp model copy`", "", "", f"{cp:.2f} s; R = {r:.2f} s", "")
    it = f"{idx_today['seconds']:.2f} s ({idx_today['seconds'] / cat:.1f}x cat)" if idx_today else "-"
    row("index pass alone", it, f"{idx_new['seconds']:.2f} s ({idx_new['seconds'] / cat:.1f}x cat)", "",
        f"<= 1.5x cat: {verdict(idx_new['seconds'] <= 1.5 * cat)}")
    st = f"{split_today['seconds']:.2f} s ({split_today['seconds'] / r:.1f}x R)" if split_today else "-"
    row("whole split", st, f"{split_new['seconds']:.2f} s ({split_new['seconds'] / r:.1f}x R)", "",
        f"<= 2x R: {verdict(split_new['seconds'] <= 2 * r)}")
    if reader:
        ours = reader / split_new["seconds"]
        theirs = f"{reader / split_today['seconds']:.1f}x" if split_today else "-"
        row("independent reader merely opening the model", theirs + " faster than it", f"{ours:.1f}x faster than it",
            f"{reader:.2f} s", f">= 20x: {verdict(ours >= 20)}")
    pt = f"{split_today['peak_rss_kib'] / 1024:.0f} MiB" if split_today else "-"
    peak = max(split_new["peak_rss_kib"], idx_new["peak_rss_kib"]) / 1024
    row("peak memory", pt, f"{peak:.0f} MiB", f"budget {budget(instances):.0f} MiB",
        verdict(peak <= budget(instances)))
    if big_new:
        bt = f"{big_today['peak_rss_kib'] / 1024:.0f} MiB, {big_today['seconds']:.2f} s" if big_today else "-"
        bp = big_new["peak_rss_kib"] / 1024
        row(f"peak memory, {args.big_storeys:,} storeys ({len(big_new['result']['pieces']):,} pieces)", bt,
            f"{bp:.0f} MiB, {big_new['seconds']:.2f} s", f"budget {budget(big_instances):.0f} MiB",
            verdict(bp <= budget(big_instances)))
    for t, s in scaling.items():
        target = ""
        if t == 2 and scaling_today:
            target = f"not slower than today single-threaded: {verdict(s['seconds'] <= scaling_today['seconds'])}"
        row(f"whole split, {t} thread{'s' if t > 1 else ''}", f"{scaling_today['seconds']:.2f} s" if scaling_today
            else "-", f"{s['seconds']:.2f} s ({s['seconds'] / r:.1f}x R)", "", target)
    print()
    print("Phases before the writing (seconds; the writing is the rest of the whole split):")
    print()
    names = ["index", "relations", "pieces_and_assignment", "split_marks", "piece_contents"]
    print("| threads | " + " | ".join(names) + " |")
    print("|---" * (len(names) + 1) + "|")
    for t, ph in phases.items():
        print(f"| {t} | " + " | ".join(f"{ph[n]:.2f}" for n in names) + " |")
    if same is not None:
        print()
        print(f"pieces identical to today's: {'yes' if same else 'NO'} ({len(new_pieces)} files)")
    print(f"load average: before/after as printed above; {os.cpu_count()} processors")


if __name__ == "__main__":
    main()
