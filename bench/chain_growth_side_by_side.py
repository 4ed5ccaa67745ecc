#!/usr/bin/env python3
"""Whole programs on a long chain: an older commit beside this tree, or one
build on two chain lengths.

Two builds (the default): builds `zuv-private` twice, from a base revision
(default: the main commit this branch is merged onto, that is `git
merge-base HEAD main`) and from the working tree, then times both on one and
the same chain. Two lengths (`--lengths 100,2000`): one build (`--new`, or
the working tree built) on two chains of those lengths, the same recipe
each, so the figures say what the chain's length costs. The chains are
built once by posting node templates and carry shielded transactions. What
is timed:

  - node start-up: from launching `zuv-private node` on a copy of the chain's
    database to its banner line (the store is opened and the chain replayed
    before the banner);
  - `wallet watch` with a viewing-key file;
  - `wallet balance` with the vault (its password typed on a terminal).

Each figure is the median of several runs, the two sides taking turns (the
one first swapped every run), on all cores and again pinned to two cores
(taskset); the summary gives the min and median of each and the first side
over the second: old over new (above 1: the new build is faster), or the
long chain over the short (above 1: the longer chain costs more).

The chain: a node runs under faketime a year ahead, so each template's
timestamp is its parent's plus the 7,200 s window and the difficulty stays 1;
the real miner (`zuv-private mine`) posts the templates. From block 12 on,
about every 14th block carries a transaction of the wallet: shields and
private payments to a second wallet, in turn (two actions each). The chain
is kept under the work folder and reused.

  bench/chain_growth_side_by_side.py [--base REV] [--blocks 2000] [--runs 5]
                                      [--work DIR] [--jobs N]
                                      [--old ZUV_PRIVATE] [--new ZUV_PRIVATE]
  bench/chain_growth_side_by_side.py --lengths SHORT,LONG [--new ZUV_PRIVATE]
                                      [--runs 5] [--work DIR] [--jobs N]

Needs: cmake, ninja, git, faketime, taskset (scripts/setup.sh installs them).
"""
import argparse
import os
import pty
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOKEN = "side-by-side-benchmark-token-0123456789"
PASSWORD = "side by side password"
WORDS = " ".join(["abandon"] * 23 + ["art"])
PASSWORD_PROMPT = "Wallet password: "
WORDS_PROMPT = "Recovery words (hidden): "
BANNER = "Experimental shielded devnet at http://"


def log(*parts):
    print(*parts, flush=True)


def run(args, **kw):
    return subprocess.run(args, check=True, **kw)


def git(*args):
    return subprocess.run(["git", "-C", ROOT, *args], check=True, capture_output=True, text=True).stdout.strip()


def default_base():
    head = git("rev-parse", "HEAD")
    base = git("merge-base", "HEAD", "main")
    if base == head:
        sys.exit("HEAD is already on main; name the commit before the change with --base")
    return base


def build(source, build_dir, jobs):
    run(["cmake", "-S", source, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
         "-DZUV_BENCH=OFF", "-DZUV_DESKTOP=OFF"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build_dir, "-j", str(jobs), "--target", "zuv-private"], stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "zuv-private")


def export_revision(rev, dest):
    """The tree of `rev` in `dest` (refreshed when the revision changed)."""
    stamp = os.path.join(dest, ".revision")
    full = git("rev-parse", rev)
    if os.path.exists(stamp) and open(stamp).read().strip() == full:
        return full
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    archive = subprocess.Popen(["git", "-C", ROOT, "archive", full], stdout=subprocess.PIPE)
    run(["tar", "-x", "-C", dest], stdin=archive.stdout)
    if archive.wait() != 0:
        sys.exit("git archive failed")
    with open(stamp, "w") as f:
        f.write(full + "\n")
    return full


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pinned(args, cpus):
    return (["taskset", "-c", cpus] if cpus else []) + args


def run_with_terminal(args, answers, cpus=None, timeout=900):
    """Runs `args` on a new terminal, typing each answer after its prompt.
    Gives (exit status, output, seconds from launch to exit)."""
    args = pinned(args, cpus)
    start = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.execvp(args[0], args)
        finally:
            os._exit(127)
    output = b""
    answered_at = 0  # prompts are looked for only in what came after the last answer
    pending = list(answers)
    try:
        while True:
            left = timeout - (time.monotonic() - start)
            if left <= 0:
                os.kill(pid, signal.SIGKILL)
                raise RuntimeError(f"timed out: {' '.join(args)}\n{output.decode(errors='replace')}")
            ready, _, _ = select.select([fd], [], [], min(left, 1.0))
            if not ready:
                continue
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            output += chunk
            if pending and output[answered_at:].rstrip().endswith(pending[0][0].encode().rstrip()):
                os.write(fd, pending[0][1].encode() + b"\n")
                answered_at = len(output)
                pending.pop(0)
    finally:
        _, status = os.waitpid(pid, 0)
        os.close(fd)
    seconds = time.monotonic() - start
    return os.waitstatus_to_exitcode(status), output.decode(errors="replace"), seconds


def json_line(output):
    import json
    for line in output.splitlines():
        line = line.strip()
        if line.startswith("{"):
            return json.loads(line)
    raise RuntimeError("no JSON in:\n" + output)


def group_members(group):
    """The processes of process group `group` that still run (zombies, which
    hold no lock and may never be reaped here, do not count)."""
    members = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue  # gone meanwhile
        state, pgrp = fields[0], int(fields[2])
        if pgrp == group and state not in ("Z", "X"):
            members.append(int(name))
    return members


class Node:
    """A node on a free loopback port, started and waited for until its banner.

    It runs in a process group of its own. Under faketime the node is
    faketime's child, which a signal to faketime never reaches; and faketime
    removes its shared memory from /dev/shm only when its child has ended.
    So stopping signals the node itself (the group's members other than the
    leader, or the leader when it is the node), then waits until no member of
    the group runs: the node keeps the database's lock until it has exited."""

    def __init__(self, program, db, cpus=None, faketime=None):
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        args = pinned([program, "node", "--db", db, "--bind", f"127.0.0.1:{self.port}", "--token", TOKEN], cpus)
        env = dict(os.environ)
        if faketime:
            args = ["faketime", "-f", faketime] + args
            env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1"
        self.faketime = bool(faketime)
        start = time.monotonic()
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                     start_new_session=True)
        line = self.proc.stdout.readline().decode(errors="replace")
        self.startup_seconds = time.monotonic() - start
        if BANNER not in line:
            err = self.proc.stderr.read().decode(errors="replace") if self.proc.poll() is not None else ""
            self.stop()
            raise RuntimeError(f"node did not start: {line!r} {err}")

    def _wait_for_group(self, seconds):
        deadline = time.monotonic() + seconds
        while True:
            self.proc.poll()  # reaps the leader once it has exited
            if not group_members(self.proc.pid):
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.05)

    def stop(self):
        group = self.proc.pid  # the leader of its own session and group
        members = group_members(group)
        for pid in [p for p in members if p != group] or members:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        if not self._wait_for_group(20):
            try:
                os.killpg(group, signal.SIGKILL)
            except ProcessLookupError:
                pass
            if not self._wait_for_group(10):
                raise RuntimeError(f"node processes {group_members(group)} outlived SIGKILL")
        self.proc.wait()
        if self.faketime:
            # Left behind only when faketime itself had to be killed.
            for name in (f"faketime_shm_{group}", f"sem.faketime_sem_{group}"):
                try:
                    os.unlink(os.path.join("/dev/shm", name))
                except FileNotFoundError:
                    pass


def copy_database(src_dir, dest_dir):
    os.makedirs(dest_dir, mode=0o700, exist_ok=True)
    for name in os.listdir(src_dir):
        if name.startswith("node.db") and not name.endswith(".lock"):
            shutil.copy2(os.path.join(src_dir, name), os.path.join(dest_dir, name))
    return os.path.join(dest_dir, "node.db")


def wallet_cmd(program, *args):
    return [program, "wallet", *args]


def build_chain(program, folder, blocks, every=14, kinds=("shield", "send")):
    """The chain of `blocks` blocks in folder/db/node.db, with the wallet
    files beside it; kept when complete. From block 12 on, every `every`-th
    block carries one transaction of the wallet, its kinds taken from `kinds`
    in turn ("shield": 0.5 coin into the pool; "send": 0.01 coin to a second
    wallet)."""
    done = os.path.join(folder, "complete")
    recipe = f"{blocks} every {every} {'+'.join(kinds)}"
    if os.path.exists(done) and open(done).read().strip() in (recipe, str(blocks) if (every, kinds) == (14, ("shield", "send")) else None):
        return
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "db"), mode=0o700)
    vault, other, view = (os.path.join(folder, n) for n in ("wallet.json", "other.json", "wallet.view"))
    rc, out, _ = run_with_terminal(wallet_cmd(program, "restore", "--file", vault),
                                   [(WORDS_PROMPT, WORDS), (PASSWORD_PROMPT, PASSWORD), (PASSWORD_PROMPT, PASSWORD)])
    if rc != 0:
        raise RuntimeError(out)
    mine_to = json_line(out)["transparent_mining_address"]
    rc, out, _ = run_with_terminal(wallet_cmd(program, "create", "--file", other),
                                   [(PASSWORD_PROMPT, PASSWORD), (PASSWORD_PROMPT, PASSWORD)])
    if rc != 0:
        raise RuntimeError(out)
    pay_to = json_line(out)["shielded_address"]
    rc, out, _ = run_with_terminal(wallet_cmd(program, "view-key", "--file", vault, "--output", view),
                                   [(PASSWORD_PROMPT, PASSWORD)])
    if rc != 0:
        raise RuntimeError(out)

    node = Node(program, os.path.join(folder, "db", "node.db"), faketime="+365d")
    try:
        height, transactions = 0, 0
        started = time.monotonic()
        while height < blocks - 1:
            # One transaction of the wallet waits in the pool before every
            # `every`-th block from block 12 on; the blocks between are empty.
            if height + 1 >= 12 and (height + 1 - 12) % every == 0:
                if kinds[transactions % len(kinds)] == "shield":
                    args = ["shield", "--file", vault, "--amount-atoms", "50000000"]
                else:
                    args = ["send", "--file", vault, "--to", pay_to, "--amount-atoms", "1000000"]
                rc, out, _ = run_with_terminal(
                    wallet_cmd(program, *args, "--node", node.url, "--token", TOKEN), [(PASSWORD_PROMPT, PASSWORD)])
                if rc != 0:
                    raise RuntimeError(f"{args[0]} at height {height}: {out}")
                transactions += 1
            # Up to the block before the next one that carries a transaction.
            if height + 1 < 12:
                step = 12 - (height + 1)
            else:
                step = every - (height + 1 - 12) % every
            step = min(step, blocks - 1 - height)
            run([program, "mine", "--address", mine_to, "--node", node.url, "--token", TOKEN, "--blocks", str(step),
                 "--interval", "0", "--threads", "1", "--cpu-percent", "100"], stdout=subprocess.DEVNULL)
            height += step
            if height % 280 < step:
                log(f"  chain: {height + 1} blocks, {transactions} transactions, "
                    f"{time.monotonic() - started:.0f} s")
    finally:
        node.stop()
    with open(done, "w") as f:
        f.write(recipe + "\n")


def median(values):
    return statistics.median(values)


def in_turn(sides, r):
    """The sides in run `r`'s order: the one first swapped every run."""
    order = list(sides.items())
    return order[::-1] if r % 2 else order


def measure(sides, server_program, runs, cpus, scratch):
    """{(name, which): [seconds...]} for node start-up, watch and balance;
    `sides` maps each side's name to (program, chain folder)."""
    times = {}
    for r in range(runs):
        for which, (program, chain) in in_turn(sides, r):
            db = copy_database(os.path.join(chain, "db"), os.path.join(scratch, f"start-{which}-{r}"))
            node = Node(program, db, cpus=cpus)
            node.stop()
            times.setdefault(("node start-up", which), []).append(node.startup_seconds)
    # One node per chain serves the wallets; it runs unpinned, the wallet is pinned.
    servers = {}
    try:
        for which, (_, chain) in sides.items():
            if chain not in servers:
                servers[chain] = Node(server_program, copy_database(
                    os.path.join(chain, "db"), os.path.join(scratch, f"serve-{len(servers)}")))
        for r in range(runs):
            for which, (program, chain) in in_turn(sides, r):
                server = servers[chain]
                vault, view = os.path.join(chain, "wallet.json"), os.path.join(chain, "wallet.view")
                rc, out, seconds = run_with_terminal(
                    wallet_cmd(program, "watch", "--view-file", view, "--node", server.url, "--token", TOKEN), [],
                    cpus=cpus)
                if rc != 0:
                    raise RuntimeError(out)
                times.setdefault(("wallet watch", which), []).append(seconds)
                rc, out, seconds = run_with_terminal(
                    wallet_cmd(program, "balance", "--file", vault, "--node", server.url, "--token", TOKEN),
                    [(PASSWORD_PROMPT, PASSWORD)], cpus=cpus)
                if rc != 0:
                    raise RuntimeError(out)
                times.setdefault(("wallet balance", which), []).append(seconds)
                times.setdefault(("balance output", which), []).append(json_line(out))
    finally:
        for server in servers.values():
            server.stop()
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--base", help="the revision to compare against (default: git merge-base HEAD main)")
    parser.add_argument("--blocks", type=int, default=2000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", default=os.path.join(ROOT, "build-side-by-side"))
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("ZUV_JOBS", os.cpu_count() or 2)))
    parser.add_argument("--two-cores", default="0,1", help="the CPUs of the two-core runs (taskset -c)")
    parser.add_argument("--old", help="an older zuv-private already built (skips building the base)")
    parser.add_argument("--new", help="a newer zuv-private already built (skips building the working tree)")
    parser.add_argument("--lengths", help="SHORT,LONG: one build (--new, or the working tree) on two chain lengths")
    args = parser.parse_args()
    # A termination request unwinds like Ctrl-C, so every started node is stopped on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    for tool in ("cmake", "ninja", "faketime", "taskset"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing; run scripts/setup.sh")

    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    if args.lengths:
        return compare_lengths(args, work)
    programs = {}
    if args.old:
        programs["old"] = os.path.abspath(args.old)
        log(f"old = {programs['old']}")
    else:
        base_full = export_revision(args.base or default_base(), os.path.join(work, "base-src"))
        log(f"building the base {base_full[:12]} ...")
        programs["old"] = build(os.path.join(work, "base-src"), os.path.join(work, "base-build"), args.jobs)
    if args.new:
        programs["new"] = os.path.abspath(args.new)
        log(f"new = {programs['new']}")
    else:
        log(f"building the working tree at {git('rev-parse', '--short=12', 'HEAD')}"
            f"{' with changes' if git('status', '--porcelain', '--untracked-files=no') else ''} ...")
        programs["new"] = build(ROOT, os.path.join(work, "new-build"), args.jobs)
    chain = os.path.join(work, f"chain-{args.blocks}")
    log(f"chain of {args.blocks} blocks in {chain} (built by the old program when missing) ...")
    build_chain(programs["old"], chain, args.blocks)

    load_start = loadavg()
    results = measure_both(args, work, {w: (p, chain) for w, p in programs.items()}, programs["new"])
    balances = {w: results["all cores"][("balance output", w)][0] for w in ("old", "new")}
    if balances["old"] != balances["new"]:
        sys.exit(f"the two builds disagree on the balance: {balances}")
    log(f"\nSummary: {args.blocks}-block chain, min and median of {args.runs} runs, {os.cpu_count()} hardware "
        f"threads, load average {load_start} at the start, {loadavg()} at the end")
    log(f"  balance (both builds): {balances['new']}")
    summarise(results, "old", "new")


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def measure_both(args, work, sides, server_program):
    results = {}
    for label, cpus in (("all cores", None), ("two cores", args.two_cores)):
        log(f"measuring on {label}, {args.runs} runs each ...")
        with tempfile.TemporaryDirectory(dir=work) as scratch:
            results[label] = measure(sides, server_program, args.runs, cpus, scratch)
    return results


def summarise(results, first, second):
    """Min and median of each side, and the first over the second."""
    for label in ("all cores", "two cores"):
        for what in ("node start-up", "wallet watch", "wallet balance"):
            a, b = results[label][(what, first)], results[label][(what, second)]
            log(f"  {label:9}  {what:14}  {first} {min(a):7.3f} {median(a):7.3f} s  {second} {min(b):7.3f} "
                f"{median(b):7.3f} s  {first}/{second}: min {min(a) / min(b):5.2f}x, median "
                f"{median(a) / median(b):5.2f}x")


def compare_lengths(args, work):
    """One build on two chains of the lengths `args.lengths` names."""
    try:
        short, long_ = sorted(int(n) for n in args.lengths.split(","))
    except ValueError:
        sys.exit("--lengths takes two block counts, such as 100,2000")
    if short < 13 or short == long_:
        sys.exit("--lengths: two different lengths of at least 13 blocks")
    if args.new:
        program = os.path.abspath(args.new)
        log(f"program = {program}")
    else:
        log(f"building the working tree at {git('rev-parse', '--short=12', 'HEAD')} ...")
        program = build(ROOT, os.path.join(work, "new-build"), args.jobs)
    chains = {}
    for n in (short, long_):
        chains[n] = os.path.join(work, f"chain-{n}")
        log(f"chain of {n} blocks in {chains[n]} (built when missing) ...")
        build_chain(program, chains[n], n)
    load_start = loadavg()
    names = {short: f"{short}-block", long_: f"{long_}-block"}
    results = measure_both(args, work, {names[n]: (program, chains[n]) for n in (long_, short)}, program)
    log(f"\nSummary: one build on a {short}-block and a {long_}-block chain, min and median of {args.runs} runs, "
        f"{os.cpu_count()} hardware threads, load average {load_start} at the start, {loadavg()} at the end")
    for n in (short, long_):
        log(f"  balance on the {n}-block chain: {results['all cores'][('balance output', names[n])][0]}")
    summarise(results, names[long_], names[short])

if __name__ == "__main__":
    main()
