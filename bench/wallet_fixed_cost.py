#!/usr/bin/env python3
"""What every wallet command and node start-up pays before its real work,
in Argon2id hashes measured on the same core in the same round; one build,
or an older build beside a newer one.

Two small chains, built once by the older program (the only one when
there is one) (real miner, real proofs;
see chain_growth_side_by_side.py, whose helpers this uses):

  - 13 blocks holding one shield (one proof to verify): `wallet watch` with a
    viewing-key file, process start to exit, is the fixed part of a wallet
    command;
  - 100 blocks with a wallet transaction about every 14th block: `wallet
    balance` with the vault (password typed on a terminal), and node start-up
    (launch to banner) on a copy of its database;
  - a longer chain (default 600 blocks) holding only shields (default 30,
    evenly spaced from block 12), and one of half its length with the same
    spacing (its first half, mined on its own): `wallet watch` process start
    to exit on each. The two give the watch's cost as a line: a fixed part
    (the line at 0 blocks) and a marginal cost per block (its slope), in
    hashes. The whole command over its blocks would mix the two. The marginal
    part has a floor: a replay checks each block's proof of work again, one
    Argon2id hash with the proof-of-work parameters, the yardstick itself, so
    it cannot go below 1 hash per block.

Every measured command and node start-up runs on one core (`--cpus`, by
taskset; the default is the last core), the nodes serving them on the other
cores when there are any. The yardstick is one Argon2id hash with the
proof-of-work parameters (t = 1, 1 MiB, one lane, through libargon2 as the
node calls it) on that same core (with several cores given, such as
`--cpus 4-7` to let the wallet's threads run, on the first of them):
the mean of 30 hashes just before and 30 just after each command, so each
figure is divided by the hash of its own moment (one core's speed moves
with the machine's load, and differs between cores). Beside it, the
vault's unlock alone (`wallet view-key`, which opens the vault and writes
the viewing key, so it is process start, the vault's Argon2id and a file).
With two builds, old and new take turns, the one first swapped every run.
The figures are the min and median of `--runs` runs.

  bench/wallet_fixed_cost.py [--new build/zuv-private] [--old OLD_ZUV_PRIVATE]
                             [--runs 3] [--work DIR] [--cpus LIST]
                             [--long-blocks 600] [--long-shields 30]
"""
import argparse
import ctypes
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chain_growth_side_by_side import (PASSWORD, PASSWORD_PROMPT, ROOT, TOKEN, Node, build_chain,  # noqa: E402
                                       copy_database, log, run_with_terminal, wallet_cmd)


def argon2id_seconds(rounds=3, hashes=200, cpu=None):
    """Seconds of one Argon2id hash with the proof-of-work parameters on one
    core (`cpu`, when given, the only one this process may run on meanwhile):
    the best of `rounds` means over `hashes` calls."""
    before = os.sched_getaffinity(0)
    if cpu is not None:
        os.sched_setaffinity(0, {cpu})
    try:
        return _argon2id_seconds(rounds, hashes)
    finally:
        os.sched_setaffinity(0, before)


def _argon2id_seconds(rounds, hashes):
    lib = ctypes.CDLL("libargon2.so.1")
    lib.argon2id_hash_raw.argtypes = [ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p,
                                      ctypes.c_size_t, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p,
                                      ctypes.c_size_t]
    preimage = ctypes.create_string_buffer(b"\x01" * 180, 180)  # about a block header's JSON
    salt = ctypes.create_string_buffer(b"zuv-pow-salt-016", 16)
    out = ctypes.create_string_buffer(32)
    best = None
    for _ in range(rounds):
        start = time.perf_counter()
        for i in range(hashes):
            preimage[0] = i & 0xFF
            if lib.argon2id_hash_raw(1, 1024, 1, preimage, 180, salt, 16, out, 32) != 0:
                raise RuntimeError("argon2id failed")
        seconds = (time.perf_counter() - start) / hashes
        best = seconds if best is None else min(best, seconds)
    return best


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--old", help="an older zuv-private to compare with (optional)")
    parser.add_argument("--new", default=os.path.join(ROOT, "build", "zuv-private"))
    parser.add_argument("--cpus", default=str(max(os.sched_getaffinity(0))),
                        help="the cores of the measured commands (taskset -c list; default: the last core); "
                             "the yardstick runs on the first")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work", default=os.path.join(ROOT, "build-wallet-fixed-cost"))
    parser.add_argument("--long-blocks", type=int, default=600)
    parser.add_argument("--long-shields", type=int, default=30)
    args = parser.parse_args()
    if args.long_shields < 2 or args.long_blocks < 13 + args.long_shields:
        sys.exit("--long-shields must be at least 2 and fit in --long-blocks from block 12 on")
    programs = {"new": os.path.abspath(args.new)}
    if args.old:
        programs = {"old": os.path.abspath(args.old), **programs}
    builder = programs.get("old", programs["new"])
    cpu = args.cpus
    chosen = set()
    for part in cpu.split(","):
        first, _, last = part.partition("-")
        chosen.update(range(int(first), int(last or first) + 1))
    others = ",".join(str(c) for c in sorted(os.sched_getaffinity(0)) if c not in chosen) or None
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    small, hundred = os.path.join(work, "chain-13"), os.path.join(work, "chain-100")
    log(f"chains (built by {builder} when missing) ...")
    build_chain(builder, small, 13)
    build_chain(builder, hundred, 100)
    # Shields at blocks 12, 12 + every, ...: exactly --long-shields of them up to the last block.
    every = (args.long_blocks - 1 - 12) // (args.long_shields - 1)
    long = os.path.join(work, f"chain-{args.long_blocks}-shields-{args.long_shields}")
    build_chain(builder, long, args.long_blocks, every=every, kinds=("shield",))
    long_watch = f"watch, {args.long_blocks} blocks, {args.long_shields} shields"
    # The first half of that recipe: the same spacing, the shields that fall in it.
    half_blocks = args.long_blocks // 2
    half_shields = len(range(12, half_blocks, every))
    half = os.path.join(work, f"chain-{half_blocks}-shields-{half_shields}-every-{every}")
    build_chain(builder, half, half_blocks, every=every, kinds=("shield",))
    half_watch = f"watch, {half_blocks} blocks, {half_shields} shields"

    load_start = loadavg()
    times = {}
    outputs = {}

    hashes = {}  # per (what, which): each run's seconds in the hashes of its own moment
    yardsticks = []

    def timed(args, answers):
        """Runs a command on the measured core between two yardsticks on the
        same core; gives (exit status, output, seconds, hash seconds)."""
        before = argon2id_seconds(rounds=1, hashes=30, cpu=args_cpu)
        rc, out, seconds = run_with_terminal(args, answers, cpus=cpu)
        after = argon2id_seconds(rounds=1, hashes=30, cpu=args_cpu)
        return rc, out, seconds, (before + after) / 2

    def record(what, which, seconds, hash_seconds):
        times.setdefault((what, which), []).append(seconds)
        hashes.setdefault((what, which), []).append(seconds / hash_seconds)
        yardsticks.append(hash_seconds)

    args_cpu = min(chosen)
    hash_before = argon2id_seconds(cpu=args_cpu)
    with tempfile.TemporaryDirectory(dir=work) as scratch:
        servers = {name: Node(programs["new"], copy_database(os.path.join(chain, "db"), os.path.join(scratch, name)),
                              cpus=others)
                   for name, chain in (("small", small), ("hundred", hundred), ("long", long), ("half", half))}
        try:
            for r in range(args.runs):
                order = list(programs.items())
                if r % 2:
                    order.reverse()
                for which, program in order:
                    view = os.path.join(small, "wallet.view")
                    rc, out, seconds, h = timed(
                        wallet_cmd(program, "watch", "--view-file", view, "--node", servers["small"].url, "--token",
                                   TOKEN), [])
                    if rc != 0:
                        raise RuntimeError(out)
                    record("watch, 13 blocks, one shield", which, seconds, h)
                    outputs.setdefault(("watch", which), out.strip().splitlines()[-1])

                    rc, out, seconds, h = timed(
                        wallet_cmd(program, "watch", "--view-file", os.path.join(long, "wallet.view"), "--node",
                                   servers["long"].url, "--token", TOKEN), [])
                    if rc != 0:
                        raise RuntimeError(out)
                    record(long_watch, which, seconds, h)
                    outputs.setdefault(("long watch", which), out.strip().splitlines()[-1])

                    rc, out, seconds, h = timed(
                        wallet_cmd(program, "watch", "--view-file", os.path.join(half, "wallet.view"), "--node",
                                   servers["half"].url, "--token", TOKEN), [])
                    if rc != 0:
                        raise RuntimeError(out)
                    record(half_watch, which, seconds, h)
                    outputs.setdefault(("half watch", which), out.strip().splitlines()[-1])

                    vault = os.path.join(hundred, "wallet.json")
                    rc, out, seconds, h = timed(
                        wallet_cmd(program, "balance", "--file", vault, "--node", servers["hundred"].url, "--token",
                                   TOKEN), [(PASSWORD_PROMPT, PASSWORD)])
                    if rc != 0:
                        raise RuntimeError(out)
                    record("balance, 100 blocks", which, seconds, h)
                    outputs.setdefault(("balance", which), out.strip().splitlines()[-1])

                    key_out = os.path.join(scratch, f"view-{which}-{r}")
                    rc, out, seconds, h = timed(
                        wallet_cmd(program, "view-key", "--file", vault, "--output", key_out),
                        [(PASSWORD_PROMPT, PASSWORD)])
                    if rc != 0:
                        raise RuntimeError(out)
                    record("vault unlock alone (view-key)", which, seconds, h)

                    db = copy_database(os.path.join(hundred, "db"), os.path.join(scratch, f"start-{which}-{r}"))
                    before = argon2id_seconds(rounds=1, hashes=30, cpu=args_cpu)
                    node = Node(program, db, cpus=cpu)
                    node.stop()
                    after = argon2id_seconds(rounds=1, hashes=30, cpu=args_cpu)
                    record("node start-up, 100 blocks", which, node.startup_seconds, (before + after) / 2)
        finally:
            for s in servers.values():
                s.stop()
    hash_after = argon2id_seconds(cpu=args_cpu)

    if "old" in programs:
        for what in ("watch", "long watch", "half watch", "balance"):
            if outputs[(what, "old")] != outputs[(what, "new")]:
                sys.exit(f"the two builds disagree on {what}: {outputs[(what, 'old')]} / {outputs[(what, 'new')]}")
    builds = " and ".join(programs)
    log(f"\nSummary: medians and minima of {args.runs} runs ({builds}), each command on core(s) {cpu}, the nodes on "
        f"{others or 'the same cores (no other is left)'}; {os.cpu_count()} hardware threads; "
        f"load average {load_start} at the start, {loadavg()} at the end")
    ys = sorted(yardsticks)
    log(f"  yardstick: one Argon2id hash (proof-of-work parameters) on core {args_cpu}, around each command: "
        f"min {ys[0] * 1e3:.3f} ms, median {statistics.median(ys) * 1e3:.3f} ms, max {ys[-1] * 1e3:.3f} ms "
        f"(best of 3x200 before the runs {hash_before * 1e3:.3f}, after {hash_after * 1e3:.3f})")
    log(f"  {'seconds':34} " + " ".join(f"{w + ' min':>8} {'median':>8}" for w in programs) +
        ("  old/new" if "old" in programs else "") + "   in hashes of its moment: " +
        ", ".join(f"{w} min, median" for w in programs))
    for what in ("watch, 13 blocks, one shield", half_watch, long_watch, "balance, 100 blocks",
                 "vault unlock alone (view-key)",
                 "node start-up, 100 blocks"):
        line = f"  {what:34} " + " ".join(
            f"{min(times[(what, w)]):8.3f} {statistics.median(times[(what, w)]):8.3f}" for w in programs)
        if "old" in programs:
            line += f"  {statistics.median(times[(what, 'old')]) / statistics.median(times[(what, 'new')]):6.2f}x"
        line += "   " + ", ".join(
            f"{min(hashes[(what, w)]):6.0f} {statistics.median(hashes[(what, w)]):6.0f}" for w in programs)
        log(line)
    for which in programs:
        balance = [b - u for b, u in zip(times[("balance, 100 blocks", which)],
                                         times[("vault unlock alone (view-key)", which)])]
        log(f"  {which}: balance minus the unlock-alone command of the same round: min {min(balance):.3f} s, "
            f"median {statistics.median(balance):.3f} s")
    # Each run's two watches, in the hashes of their own moments, as a line
    # over the chain length: its slope is the cost of one more block, its
    # value at 0 blocks the fixed part.
    for which in programs:
        marginal, fixed = [], []
        for h_half, h_long in zip(hashes[(half_watch, which)], hashes[(long_watch, which)]):
            slope = (h_long - h_half) / (args.long_blocks - half_blocks)
            marginal.append(slope)
            fixed.append(h_half - slope * half_blocks)
        log(f"  {which}: watch as fixed part + marginal cost per block ({half_blocks} and {args.long_blocks} blocks, "
            f"one shield every {every}): fixed part min {min(fixed):.0f}, median {statistics.median(fixed):.0f} "
            f"hashes; marginal min {min(marginal):.3f}, median {statistics.median(marginal):.3f} hashes per block "
            f"(floor 1: each block's proof of work is hashed again)")
    log("  targets: watch (fixed part) under 0.3 s and at most 250 hashes (the 13-block watch); balance under 0.4 s "
        "plus the unlock; the marginal cost per block has no target below its floor of 1 hash")


if __name__ == "__main__":
    main()
