#!/usr/bin/env python3
"""Benchmark of the IFC splitter (on demand; ctest does not run it).

    python3 bench/ifcsplit/run.py [--size-mb 1000] [--storeys 20 40] [--work /tmp/kivo-ifcsplit-bench]

Builds ifcsplit_bench in Release (build/bench), generates each model with the shared
generator (kept in --work, outside the repository, and reused), warms the page cache, and
measures, per model: `cat model > /dev/null` (best of 3), the index pass alone (best of 3),
the whole split (best of 2), the independent reader's open (ifccheck --time, 1 run) and the
peak memory. Prints one JSON line per model with the ratios and the targets:
index <= 1.5x cat; split <= 3x cat and >= 5x faster than the reader's open;
peak memory <= 200 MiB + 32 bytes per instance. Also prints the time to touch 1 GiB of
fresh memory in a child process, since on some virtual machines that alone dominates.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SHARED = os.environ.get("KIVO_SHARED_DIR", os.path.join(ROOT, "..", "shared"))
BENCH = os.path.join(ROOT, "build", "bench", "bench", "ifcsplit", "ifcsplit_bench")


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout


def timed(cmd, repeat):
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        took = time.perf_counter() - start
        best = took if best is None else min(best, took)
    return best


def best_json(cmd, repeat):
    best = None
    for _ in range(repeat):
        out = json.loads(run(cmd).splitlines()[-1])
        if best is None or out["seconds"] < best["seconds"]:
            best = out
    return best


def fresh_memory_seconds():
    code = "import time\nt=time.perf_counter()\nb=bytearray(1<<30)\nb[::4096]=b'\\1'*(1<<18)\nprint(time.perf_counter()-t)"
    return float(run([sys.executable, "-c", code]).strip())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size-mb", type=int, default=1000)
    ap.add_argument("--storeys", type=int, nargs="+", default=[20, 40])
    ap.add_argument("--work", default="/tmp/kivo-ifcsplit-bench")
    ap.add_argument("--no-reader", action="store_true", help="skip the independent reader")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)

    run(["cmake", "-S", ROOT, "-B", os.path.join(ROOT, "build", "bench"), "-G", "Ninja",
         "-DCMAKE_BUILD_TYPE=Release", "-DKIVO_TESTS=ON"])
    run(["cmake", "--build", os.path.join(ROOT, "build", "bench"), "--target", "ifcsplit_bench"])

    reader = os.path.join(args.work, "ifccheck")
    if not args.no_reader and not os.path.exists(os.path.join(reader, "node_modules", "web-ifc")):
        shutil.rmtree(reader, ignore_errors=True)
        shutil.copytree(os.path.join(SHARED, "tools", "ifccheck"), reader,
                        ignore=shutil.ignore_patterns("node_modules"))
        for base, dirs, files in os.walk(reader):
            for n in dirs + files:
                os.chmod(os.path.join(base, n), 0o755 if n in dirs else 0o644)
        os.chmod(reader, 0o755)
        run(["npm", "ci", "--no-audit", "--no-fund"], cwd=reader)

    print(json.dumps({"fresh_memory_1gib_seconds": round(fresh_memory_seconds(), 3)}), flush=True)
    for storeys in args.storeys:
        model = os.path.join(args.work, f"model-{storeys}-{args.size_mb}mb.ifc")
        if not os.path.exists(model):
            run([sys.executable, os.path.join(SHARED, "tools", "ifcgen", "gen.py"), "--storeys", str(storeys),
                 "--size-mb", str(args.size_mb), "--seed", "7", model + ".tmp"])
            os.rename(model + ".tmp", model)
        out_dir = os.path.join(args.work, f"out-{storeys}")
        os.makedirs(out_dir, exist_ok=True)
        timed(["cat", model], 1)  # warm the page cache
        cat = timed(["cat", model], 3)
        index = best_json([BENCH, "index", model], 3)
        split = best_json([BENCH, "split", model, out_dir], 2)
        shutil.rmtree(out_dir, ignore_errors=True)
        reader_ms = reader_rss = None
        if not args.no_reader:
            try:
                line = run(["node", "--max-old-space-size=16000", os.path.join(reader, "check.mjs"),
                            "--time", model, "--runs", "1"]).splitlines()[-1]
                timing = json.loads(line)
                reader_ms = timing.get("open_ms_median")
                reader_rss = timing.get("peak_rss_mb")
                reader_raw = timing
            except (subprocess.CalledProcessError, ValueError) as e:
                reader_raw = {"error": str(e)[:200]}
        instances = index["instances"]
        peak = max(index["peak_rss_kib"], split["peak_rss_kib"]) * 1024
        budget = 200 * 1024 * 1024 + 32 * instances
        result = {
            "model": os.path.basename(model), "bytes": os.path.getsize(model), "instances": instances,
            "pieces": len(split["result"]["pieces"]),
            "cat_s": round(cat, 3), "index_s": index["seconds"], "split_s": split["seconds"],
            "index_vs_cat": round(index["seconds"] / cat, 2), "index_target": 1.5,
            "split_vs_cat": round(split["seconds"] / cat, 2), "split_target": 3.0,
            "peak_mib": round(peak / 2**20, 1), "peak_budget_mib": round(budget / 2**20, 1),
        }
        if not args.no_reader:
            result["reader"] = reader_raw
            if reader_ms:
                result["reader_open_vs_split"] = round(reader_ms / 1000 / split["seconds"], 2)
                result["reader_target"] = 5.0
        print(json.dumps(result), flush=True)


if __name__ == "__main__":
    main()
