#!/usr/bin/env python3
"""What every wallet command and node start-up pays before its real work,
an older build beside a newer one, in Argon2id hashes measured in the same run.

Two small chains, built once by the older program (real miner, real proofs;
see chain_growth_side_by_side.py, whose helpers this uses):

  - 13 blocks holding one shield (one proof to verify): `wallet watch` with a
    viewing-key file, process start to exit, is the fixed part of a wallet
    command;
  - 100 blocks with a wallet transaction about every 14th block: `wallet
    balance` with the vault (password typed on a terminal), and node start-up
    (launch to banner) on a copy of its database;
  - a longer chain (default 600 blocks) holding only shields (default 30,
    evenly spaced from block 12): `wallet watch` process start to exit, also
    given per block in hashes.

Old and new take turns, `--runs` times each, on all cores; the figures are
the min and median of the runs. Yardsticks of the same run: one single-core
Argon2id hash with the proof-of-work parameters (t = 1, 1 MiB, one lane,
through libargon2 as the node calls it), and the vault's unlock alone
(`wallet view-key`, which opens the vault and writes the viewing key, so it
is process start, the vault's Argon2id and a file).

  bench/wallet_fixed_cost.py --old OLD_ZUV_PRIVATE [--new build/zuv-private]
                             [--runs 3] [--work DIR]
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


def argon2id_seconds(rounds=3, hashes=200):
    """Seconds of one Argon2id hash with the proof-of-work parameters on one
    core: the best of `rounds` means over `hashes` calls."""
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
    parser.add_argument("--old", required=True, help="the older zuv-private")
    parser.add_argument("--new", default=os.path.join(ROOT, "build", "zuv-private"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work", default=os.path.join(ROOT, "build-wallet-fixed-cost"))
    parser.add_argument("--long-blocks", type=int, default=600)
    parser.add_argument("--long-shields", type=int, default=30)
    args = parser.parse_args()
    if args.long_shields < 2 or args.long_blocks < 13 + args.long_shields:
        sys.exit("--long-shields must be at least 2 and fit in --long-blocks from block 12 on")
    programs = {"old": os.path.abspath(args.old), "new": os.path.abspath(args.new)}
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    small, hundred = os.path.join(work, "chain-13"), os.path.join(work, "chain-100")
    log("chains (built by the old program when missing) ...")
    build_chain(programs["old"], small, 13)
    build_chain(programs["old"], hundred, 100)
    # Shields at blocks 12, 12 + every, ...: exactly --long-shields of them up to the last block.
    every = (args.long_blocks - 1 - 12) // (args.long_shields - 1)
    long = os.path.join(work, f"chain-{args.long_blocks}-shields-{args.long_shields}")
    build_chain(programs["old"], long, args.long_blocks, every=every, kinds=("shield",))
    long_watch = f"watch, {args.long_blocks} blocks, {args.long_shields} shields"

    load_start = loadavg()
    times = {}
    outputs = {}

    hashes = {}  # per (what, which): each run's seconds in the hashes of its round's yardstick
    round_hash = [0.0]

    def record(what, which, seconds):
        times.setdefault((what, which), []).append(seconds)
        hashes.setdefault((what, which), []).append(seconds / round_hash[0])

    hash_before = argon2id_seconds()
    yardsticks = []
    with tempfile.TemporaryDirectory(dir=work) as scratch:
        servers = {name: Node(programs["new"], copy_database(os.path.join(chain, "db"), os.path.join(scratch, name)))
                   for name, chain in (("small", small), ("hundred", hundred), ("long", long))}
        try:
            for r in range(args.runs):
                # The yardstick again each round: on a shared machine the
                # load moves it as much as it moves the programs.
                round_hash[0] = argon2id_seconds(rounds=1, hashes=100)
                yardsticks.append(round_hash[0])
                for which, program in programs.items():
                    view = os.path.join(small, "wallet.view")
                    rc, out, seconds = run_with_terminal(
                        wallet_cmd(program, "watch", "--view-file", view, "--node", servers["small"].url, "--token",
                                   TOKEN), [])
                    if rc != 0:
                        raise RuntimeError(out)
                    record("watch, 13 blocks, one shield", which, seconds)
                    outputs.setdefault(("watch", which), out.strip().splitlines()[-1])

                    rc, out, seconds = run_with_terminal(
                        wallet_cmd(program, "watch", "--view-file", os.path.join(long, "wallet.view"), "--node",
                                   servers["long"].url, "--token", TOKEN), [])
                    if rc != 0:
                        raise RuntimeError(out)
                    record(long_watch, which, seconds)
                    outputs.setdefault(("long watch", which), out.strip().splitlines()[-1])

                    vault = os.path.join(hundred, "wallet.json")
                    rc, out, seconds = run_with_terminal(
                        wallet_cmd(program, "balance", "--file", vault, "--node", servers["hundred"].url, "--token",
                                   TOKEN), [(PASSWORD_PROMPT, PASSWORD)])
                    if rc != 0:
                        raise RuntimeError(out)
                    record("balance, 100 blocks", which, seconds)
                    outputs.setdefault(("balance", which), out.strip().splitlines()[-1])

                    key_out = os.path.join(scratch, f"view-{which}-{r}")
                    rc, out, seconds = run_with_terminal(
                        wallet_cmd(program, "view-key", "--file", vault, "--output", key_out),
                        [(PASSWORD_PROMPT, PASSWORD)])
                    if rc != 0:
                        raise RuntimeError(out)
                    record("vault unlock alone (view-key)", which, seconds)

                    db = copy_database(os.path.join(hundred, "db"), os.path.join(scratch, f"start-{which}-{r}"))
                    node = Node(program, db)
                    node.stop()
                    record("node start-up, 100 blocks", which, node.startup_seconds)
        finally:
            for s in servers.values():
                s.stop()
    hash_after = argon2id_seconds()
    hash_seconds = min(hash_before, hash_after)

    for what in ("watch", "long watch", "balance"):
        if outputs[(what, "old")] != outputs[(what, "new")]:
            sys.exit(f"the two builds disagree on {what}: {outputs[(what, 'old')]} / {outputs[(what, 'new')]}")
    log(f"\nSummary: medians and minima of {args.runs} runs, old and new in turn, {os.cpu_count()} hardware threads; "
        f"load average {load_start} at the start, {loadavg()} at the end")
    log(f"  yardstick: one single-core Argon2id hash (proof-of-work parameters) {hash_seconds * 1e3:.3f} ms "
        f"(best of before {hash_before * 1e3:.3f} and after {hash_after * 1e3:.3f}; each round's: "
        f"{', '.join(f'{y * 1e3:.3f}' for y in yardsticks)})")
    log(f"  seconds{'':27} {'old min':>8} {'median':>8} {'new min':>8} {'median':>8}  old/new   "
        f"new in hashes of its round: min, median")
    for what in ("watch, 13 blocks, one shield", long_watch, "balance, 100 blocks", "vault unlock alone (view-key)",
                 "node start-up, 100 blocks"):
        old, new = times[(what, "old")], times[(what, "new")]
        in_hashes = hashes[(what, "new")]
        log(f"  {what:34} {min(old):8.3f} {statistics.median(old):8.3f} {min(new):8.3f} {statistics.median(new):8.3f}"
            f"  {statistics.median(old) / statistics.median(new):6.2f}x  {min(in_hashes):6.0f} {statistics.median(in_hashes):6.0f}")
    for which in ("old", "new"):
        balance = [b - u for b, u in zip(times[("balance, 100 blocks", which)],
                                         times[("vault unlock alone (view-key)", which)])]
        log(f"  {which}: balance minus the unlock-alone command of the same round: min {min(balance):.3f} s, "
            f"median {statistics.median(balance):.3f} s")
    for which in ("old", "new"):
        per_block = [h / args.long_blocks for h in hashes[(long_watch, which)]]
        log(f"  {which}: {long_watch}, hashes per block: min {min(per_block):.3f}, "
            f"median {statistics.median(per_block):.3f}")
    log(f"  targets: {args.long_blocks}-block watch at most 0.5 hashes per block; watch (fixed part) under 0.3 s and at most 250 hashes; balance under 0.4 s plus the unlock")


if __name__ == "__main__":
    main()
