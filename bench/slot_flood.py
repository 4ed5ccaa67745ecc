#!/usr/bin/env python3
"""Connections without the token trying to hold every place of a local node.

Starts build/zuv-private on a fresh database and a free loopback port under
a descriptor limit that gives the asked connection cap (the cap is the limit
less 64), then runs, each in a process of its own and for a bounded time:

  * head cyclers: keep-alive connections that send a request line, then one
    header line every 9/8 s, end the head at 9 s and begin the next request
    in the same packet (the node's bound of 8 reads per head allows no more
    lines; 12 bytes a second or so per connection);
  * lowest-rate bodies: keep-alive connections that post a 32 KiB body,
    sent 9.5 s after its head at 33 KiB/s, the last piece carrying the next
    head;
  * optionally `zuv-private mine` against the node.

Every connection that is closed is made again after --reconnect-ms. Meanwhile
once a second, each on a new connection with a 2 s limit: a token holder's
GET /status, GET /template/{miner} and POST /blocks (the template as it
came, an answer of any status counts), and a GET /status without the token.
Prints how many of each were answered within 2 s and the slowest answer, the
node's open connections at the end (from /proc), and the miner's last line.

  bench/slot_flood.py [--cap 1999] [--heads 2000] [--bodies 2000]
                      [--seconds 120] [--reconnect-ms 100] [--no-miner]
"""
import argparse
import asyncio
import hashlib
import multiprocessing
import os
import re
import resource
import secrets
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BINARY = os.path.join(ROOT, "build", "zuv-private")
RESERVED = 64  # descriptors the node keeps free of connections


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def miner_address():
    # The Ed25519 base point's encoding as the key: a valid address.
    key = "58" + "66" * 31
    tag = hashlib.sha256(("zuv-shielded-devnet-2:" + key).encode()).hexdigest()[:8]
    return "zuvdev2" + key + tag


def raise_own_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


# ---------------------------------------------------------------- attackers

async def discard(reader):
    while await reader.read(65536):
        pass


async def cycle_heads(port, stop_at, reconnect):
    first = b"GET /status HTTP/1.1\r\nHost: x\r\n"
    while time.monotonic() < stop_at:
        writer = None
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            drain = asyncio.ensure_future(discard(reader))
            writer.write(first)
            await writer.drain()
            while not drain.done() and time.monotonic() < stop_at:
                for _ in range(7):
                    await asyncio.sleep(9 / 8)
                    if drain.done():
                        break
                    writer.write(b"X-Slow: 1\r\n")
                    await writer.drain()
                await asyncio.sleep(9 / 8)
                if drain.done():
                    break
                writer.write(b"\r\n" + first)
                await writer.drain()
            drain.cancel()
        except (OSError, asyncio.IncompleteReadError):
            pass
        finally:
            if writer is not None:
                writer.close()
        await asyncio.sleep(reconnect)


async def slow_bodies(port, stop_at, reconnect):
    size = 32 * 1024
    head = (b"POST /blocks HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            b"Content-Length: " + str(size).encode() + b"\r\n\r\n")
    pieces = 10
    piece = size // pieces
    last = size - piece * (pieces - 1)
    while time.monotonic() < stop_at:
        writer = None
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            drain = asyncio.ensure_future(discard(reader))
            writer.write(head)
            await writer.drain()
            while not drain.done() and time.monotonic() < stop_at:
                await asyncio.sleep(9.5)
                for k in range(pieces):
                    if drain.done():
                        break
                    if k + 1 < pieces:
                        writer.write(b" " * piece)
                        await writer.drain()
                        await asyncio.sleep(0.1)  # 3.2 KiB every 0.1 s: 33 KiB/s
                    else:
                        writer.write(b" " * last + head)
                        await writer.drain()
            drain.cancel()
        except (OSError, asyncio.IncompleteReadError):
            pass
        finally:
            if writer is not None:
                writer.close()
        await asyncio.sleep(reconnect)


def attack(kind, count, port, seconds, reconnect_ms):
    raise_own_limit()
    stop_at = time.monotonic() + seconds
    run = cycle_heads if kind == "heads" else slow_bodies

    async def main():
        tasks = []
        for _ in range(count):
            tasks.append(asyncio.ensure_future(run(port, stop_at, reconnect_ms / 1000)))
            await asyncio.sleep(0.002)  # 500 new connections a second while starting
        await asyncio.wait(tasks, timeout=seconds + 30)

    asyncio.run(main())


# ---------------------------------------------------------------- probes

def probe(port, request, limit=2.0):
    """Seconds to the end of the answer's head, or None past `limit`."""
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=limit) as s:
            s.sendall(request)
            got = b""
            while b"\r\n\r\n" not in got:
                left = limit - (time.monotonic() - start)
                if left <= 0:
                    return None
                s.settimeout(left)
                chunk = s.recv(65536)
                if not chunk:
                    return None
                got += chunk
            if not got.startswith(b"HTTP/1.1 "):
                return None
    except OSError:
        return None
    took = time.monotonic() - start
    return took if took <= limit else None


def http_get(port, path, token, limit=5.0):
    headers = f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
    if token:
        headers += f"Authorization: Bearer {token}\r\n"
    with socket.create_connection(("127.0.0.1", port), timeout=limit) as s:
        s.sendall((headers + "\r\n").encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    return head.split(b" ")[1].decode(), body


def open_connections(pid):
    count = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            count += os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:")
        except OSError:
            pass  # closed meanwhile
    return count


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cap", type=int, default=1999)
    ap.add_argument("--heads", type=int, default=2000)
    ap.add_argument("--bodies", type=int, default=2000)
    ap.add_argument("--seconds", type=int, default=120)
    ap.add_argument("--warmup", type=int, default=15)
    ap.add_argument("--reconnect-ms", type=int, default=100)
    ap.add_argument("--no-miner", action="store_true")
    args = ap.parse_args()
    if not os.access(BINARY, os.X_OK):
        sys.exit("build/zuv-private is missing: cmake --build build --target zuv-private")
    raise_own_limit()

    work = tempfile.mkdtemp(prefix="slot-flood-")
    port = free_port()
    token = secrets.token_urlsafe(24)
    env = dict(os.environ, ZUV_RPC_TOKEN=token)
    limit = args.cap + RESERVED

    def node_limits():
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))

    node_log = open(os.path.join(work, "node.log"), "w")
    node = subprocess.Popen([BINARY, "node", "--db", os.path.join(work, "data", "node.db"),
                             "--bind", f"127.0.0.1:{port}"], env=env, stdout=node_log,
                            stderr=subprocess.STDOUT, preexec_fn=node_limits)
    miner = None
    procs = []
    try:
        for _ in range(100):
            if probe(port, b"GET /status HTTP/1.1\r\nHost: x\r\n\r\n", 0.5) is not None:
                break
            time.sleep(0.1)
        else:
            sys.exit("the node did not answer; see " + node_log.name)
        address = miner_address()
        total = args.warmup + args.seconds
        for kind, count in (("heads", args.heads), ("bodies", args.bodies)):
            if count:
                p = multiprocessing.Process(target=attack, args=(kind, count, port, total, args.reconnect_ms))
                p.start()
                procs.append(p)
        miner_out = os.path.join(work, "miner.out")
        if not args.no_miner:
            miner = subprocess.Popen([BINARY, "mine", "--address", address, "--node", f"http://127.0.0.1:{port}",
                                      "--threads", "1", "--cpu-percent", "50", "--interval", "0", "--blocks", "0"],
                                     env=env, stdout=open(miner_out, "w"), stderr=subprocess.STDOUT)
        time.sleep(args.warmup)
        print(f"cap {args.cap} (ulimit -n {limit}); {args.heads} head cyclers, {args.bodies} lowest-rate bodies; "
              f"node sockets after warm-up: {open_connections(node.pid)}", flush=True)

        auth = f"Authorization: Bearer {token}\r\n"
        status_keyed = f"GET /status HTTP/1.1\r\nHost: x\r\n{auth}\r\n".encode()
        template_keyed = f"GET /template/{address} HTTP/1.1\r\nHost: x\r\n{auth}\r\n".encode()
        status_plain = b"GET /status HTTP/1.1\r\nHost: x\r\n\r\n"
        _, template = http_get(port, f"/template/{address}", token)
        results = {"status (token)": [], "template (token)": [], "block post (token)": [], "status (no token)": []}
        end = time.monotonic() + args.seconds
        while time.monotonic() < end:
            tick = time.monotonic()
            block_post = (f"POST /blocks HTTP/1.1\r\nHost: x\r\n{auth}Content-Type: application/json\r\n"
                          f"Content-Length: {len(template)}\r\n\r\n").encode() + template
            for name, request in (("status (token)", status_keyed), ("template (token)", template_keyed),
                                  ("block post (token)", block_post), ("status (no token)", status_plain)):
                results[name].append(probe(port, request))
            time.sleep(max(0.0, 1.0 - (time.monotonic() - tick)))
        print(f"node sockets at the end: {open_connections(node.pid)}; miner still running: "
              f"{miner is not None and miner.poll() is None}")
        for name, got in results.items():
            answered = [t for t in got if t is not None]
            slowest = max(answered) if answered else float("nan")
            print(f"{name:20s} answered within 2 s: {len(answered)}/{len(got)}  slowest {slowest * 1000:.0f} ms")
    finally:
        if miner is not None:
            if miner.poll() is None:
                miner.send_signal(signal.SIGINT)
            try:
                miner.wait(10)
            except subprocess.TimeoutExpired:
                miner.kill()
                miner.wait()
        for p in procs:
            p.join(60)
            if p.is_alive():
                p.terminate()
        node.send_signal(signal.SIGTERM)
        try:
            node.wait(20)
        except subprocess.TimeoutExpired:
            node.kill()
    if miner is not None:
        lines = [l for l in open(miner_out).read().splitlines() if l.strip()]
        stats = [l for l in lines if re.match(r"hashrate=", l)]
        print("miner:", stats[-1] if stats else "(no round finished)", f"({len(stats)} rounds)")
        others = [l for l in lines if not l.startswith("hashrate=")]
        if others:
            print("miner said:", *others[-3:], sep="\n  ")
        print("miner exit status:", miner.returncode, "(-2: ended by the script's SIGINT, -9: killed after 10 s)")
    slow = open(os.path.join(work, "node.log")).read().count("\n")
    print(f"node log: {work}/node.log ({slow} lines)")


if __name__ == "__main__":
    main()
