#!/usr/bin/env python3
"""One benchmark program of two builds, taking turns in one run.

  bench/two_builds.py OLD_BUILD NEW_BUILD PROGRAM [--filter REGEX] [--rounds 3]
                      [--taskset CPUS]

PROGRAM is the benchmark's path inside a build folder (bench/bench_proof,
say). Each round runs the old program and then the new one (the order
swapped every other round, so a load that grows or fades through the run
weighs on both), each as one process with --benchmark_filter. The summary
gives, per benchmark, the min and median of the rounds for each build and
new over old for both, with the load average at the start and the end.
A ratio above 1 means the new build is slower.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def run_once(program, pattern, cpus):
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        # The file reporter, since the programs print a summary of their own on standard output.
        args = [program, f"--benchmark_out={report.name}", "--benchmark_out_format=json"]
        if pattern:
            args.append(f"--benchmark_filter={pattern}")
        if cpus:
            args = ["taskset", "-c", cpus] + args
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        document = json.load(report)
    times = {}
    for b in document["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        times[b["name"]] = b["real_time"] * scale
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("old_build")
    parser.add_argument("new_build")
    parser.add_argument("program")
    parser.add_argument("--filter", default="")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--taskset", help="CPUs to pin both programs to (taskset -c)")
    args = parser.parse_args()
    programs = {which: os.path.join(os.path.abspath(folder), args.program)
                for which, folder in (("old", args.old_build), ("new", args.new_build))}
    for program in programs.values():
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is missing")

    load_start = loadavg()
    seen = {}  # (benchmark, which) -> [seconds per round]
    for r in range(args.rounds):
        order = ("old", "new") if r % 2 == 0 else ("new", "old")
        for which in order:
            for name, seconds in run_once(programs[which], args.filter, args.taskset).items():
                seen.setdefault((name, which), []).append(seconds)
        print(f"round {r + 1} of {args.rounds} done (load {loadavg()})", file=sys.stderr, flush=True)

    names = list(dict.fromkeys(name for name, _ in seen))  # in the programs' order
    print(f"{args.program}: {args.rounds} rounds, old {args.old_build} and new {args.new_build} in turn; "
          f"{os.cpu_count()} hardware threads{', pinned to ' + args.taskset if args.taskset else ''}; "
          f"load average {load_start} at the start, {loadavg()} at the end")
    print(f"  {'benchmark':52} {'old min':>10} {'median':>10} {'new min':>10} {'median':>10}  new/old min, median")
    for name in names:
        old, new = seen.get((name, "old")), seen.get((name, "new"))
        if not old or not new:
            print(f"  {name:52} only in the {'old' if old else 'new'} build")
            continue
        print(f"  {name:52} {min(old) * 1e3:8.3f}ms {statistics.median(old) * 1e3:8.3f}ms "
              f"{min(new) * 1e3:8.3f}ms {statistics.median(new) * 1e3:8.3f}ms  "
              f"{min(new) / min(old):5.2f}  {statistics.median(new) / statistics.median(old):5.2f}")


if __name__ == "__main__":
    main()
