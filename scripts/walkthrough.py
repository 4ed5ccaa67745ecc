#!/usr/bin/env python3
"""Runs the README's walk-through ("A first payment, step by step") as written
and checks what it says the commands print.

    python3 scripts/walkthrough.py

It starts a node with `bash scripts/run.sh` (a new data folder, the token
generated into a temporary home folder), then runs the section's shell
blocks one after the other in one fresh shell (`env -i`, no start-up files,
the caller's locale settings if any) on a terminal, typing a password at
every "Wallet password: " prompt. After each block, every line of the text
block that follows it in the README must appear in that block's output, in order ("…" stands for any text). Where the README
marks it, the node is stopped with Ctrl-C's signal and started again with
`scripts/run.sh`. A command that fails fails the run. It prints each block's
wall time, and the output of the shell as it goes.

The node listens on the README's default address, 127.0.0.1:18880. As root
it does so in a network namespace of this run's own (unshare --net), so that
nothing else on the machine meets it or stands in its way. Any other user
runs it in place, as the README's reader does, when that port is free: a
user namespace (the only way for them to a network namespace) would not do,
as the real root is not mapped in it, so `/` shows as another user's and the
node rightly refuses every data folder. Where neither can be had (the port
taken, or root without a namespace and the port taken), it says why and ends
with status 77, which the test command counts as skipped. Nothing outside the
temporary folder and the clone's build folder is touched.
"""
import os
import pty
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SECTION = "## A first payment, step by step"
RESTART = "<!-- walkthrough: the node stops (Ctrl-C) and starts again here -->"
PORT = 18880
PASSWORD = "walkthrough password 1"
PROMPT = b"Wallet password: "
BLOCK_TIMEOUT = 900  # seconds; mining a dozen blocks on a loaded machine


def fail(text):
    print(f"walkthrough: FAILED: {text}", flush=True)
    sys.exit(1)


def readme_steps():
    """The section's shell blocks, each with the text block that follows it
    (or None) and whether the node restarts before it."""
    text = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
    start = text.find("\n" + SECTION + "\n")
    if start < 0:
        fail(f"no section '{SECTION}' in README.md")
    end = text.find("\n## ", start + 1)
    section = text[start:end if end >= 0 else len(text)]
    steps = []
    restart = False
    lines = iter(section.split("\n"))
    for line in lines:
        if line.strip() == RESTART:
            restart = True
            continue
        fence = re.fullmatch(r"```(\w*)", line)
        if not fence:
            continue
        body = []
        for inner in lines:
            if inner == "```":
                break
            body.append(inner)
        if fence.group(1) == "sh":
            steps.append({"commands": "\n".join(body), "expected": None, "restart": restart})
            restart = False
        elif fence.group(1) == "text":
            if not steps or steps[-1]["expected"] is not None:
                fail("a text block that follows no shell block")
            steps[-1]["expected"] = [b for b in body if b.strip()]
    if not steps:
        fail("no shell blocks in the section")
    return steps


def matches(expected, actual):
    pattern = ".*?".join(re.escape(part) for part in expected.split("…"))
    return re.fullmatch(pattern, actual) is not None


def check_output(index, expected, output):
    lines = [l.rstrip() for l in output.replace("\r", "").split("\n")]
    at = 0
    for want in expected:
        while at < len(lines) and not matches(want, lines[at]):
            at += 1
        if at == len(lines):
            fail(f"block {index}: the README says it prints\n    {want}\nand it printed:\n{output}")
        at += 1


class Node:
    """The node as scripts/run.sh runs it, in the foreground of its own session."""

    def __init__(self, env, log):
        self.env = env
        self.log = log
        self.process = None

    def start(self, timeout):
        with open(self.log, "ab") as out:
            self.process = subprocess.Popen(["bash", "scripts/run.sh"], cwd=ROOT, env=self.env, stdout=out,
                                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                            start_new_session=True)
        began = time.monotonic()
        while time.monotonic() - began < timeout:
            if self.process.poll() is not None:
                fail(f"scripts/run.sh ended with {self.process.returncode}; its output:\n" + open(self.log).read())
            try:
                socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
                return time.monotonic() - began
            except OSError:
                time.sleep(0.5)
        fail("no node listening after %d s" % timeout)

    def interrupt(self):
        # What Ctrl-C in the node's shell does: SIGINT to the node (run.sh has
        # exec'd it, so it is the process started).
        self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            fail("the node did not stop on SIGINT within 30 s")

    def stop(self):
        if self.process and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            self.process.wait(timeout=30)


def run_shell(steps, home, node):
    """Runs the blocks in one fresh shell on a terminal; returns each block's
    output and wall time."""
    script = ["trap 'echo \"@@failed($?): $BASH_COMMAND@@\"' ERR"]
    for i, step in enumerate(steps):
        if step["restart"]:
            script.append('echo "@@restart@@"; read -r _ </dev/tty')
        script.append(f'echo "@@block {i}@@"')
        script.append(step["commands"])
    script.append('echo "@@end@@"')
    path = os.path.join(home, "walkthrough-commands.sh")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(script) + "\n")

    # The reader's locale as it is, none included: the commands must not
    # depend on one.
    env = {"HOME": home, "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "dumb",
           **{k: v for k, v in os.environ.items() if k == "LANG" or k == "LANGUAGE" or k.startswith("LC_")}}
    pid, master = pty.fork()
    if pid == 0:
        os.chdir(ROOT)
        os.execve("/bin/bash", ["bash", "--norc", "--noprofile", path], env)

    outputs = {}
    starts = {}
    times = {}
    seen = b""
    handled = 0  # bytes of `seen` whose prompts and markers were acted on
    current = None
    block_start = time.monotonic()
    deadline = time.monotonic() + BLOCK_TIMEOUT
    while True:
        if time.monotonic() > deadline:
            fail(f"block {current} ran longer than {BLOCK_TIMEOUT} s; so far:\n" + seen.decode(errors="replace"))
        ready, _, _ = select.select([master], [], [], 1.0)
        if not ready:
            continue
        try:
            chunk = os.read(master, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            break
        sys.stdout.write(chunk.decode(errors="replace").replace("\r", ""))
        sys.stdout.flush()
        seen += chunk
        while True:
            rest = seen[handled:]
            events = [(rest.find(PROMPT), "prompt", PROMPT)]
            for m in re.finditer(rb"@@(block \d+|restart|end|failed[^@]*)@@\r?\n", rest):
                events.append((m.start(), m.group(1).decode(errors="replace"), m.group(0)))
                break
            events = [e for e in events if e[0] >= 0]
            if not events:
                break
            at, kind, raw = min(events)
            before = seen[:handled + at]
            handled += at + len(raw)
            if kind == "prompt":
                os.write(master, PASSWORD.encode() + b"\n")
            elif kind.startswith("failed"):
                fail(f"in block {current}: {kind}")
            else:
                now = time.monotonic()
                if current is not None:
                    outputs[current] = before[starts[current]:].decode(errors="replace")
                    times[current] = now - block_start
                if kind == "restart":
                    print("\nwalkthrough: Ctrl-C to the node, then scripts/run.sh again", flush=True)
                    node.interrupt()
                    took = node.start(timeout=600)
                    print(f"walkthrough: listening again after {took:.1f} s", flush=True)
                    os.write(master, b"\n")
                    current = None
                elif kind == "end":
                    current = None
                else:
                    current = int(kind.split()[1])
                    starts[current] = handled
                    block_start = time.monotonic()
                    deadline = block_start + BLOCK_TIMEOUT
    _, status = os.waitpid(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        fail(f"the shell ended with {os.waitstatus_to_exitcode(status)}")
    missing = [i for i in range(len(steps)) if i not in outputs]
    if missing:
        fail(f"blocks {missing} never ran")
    return outputs, times


def walk():
    steps = readme_steps()
    with tempfile.TemporaryDirectory(prefix="zuv-walkthrough-") as home:
        os.chmod(home, 0o700)
        env = {k: v for k, v in os.environ.items() if k != "ZUV_RPC_TOKEN" and not k.startswith("ZUV_WALKTHROUGH")}
        env.update(HOME=home, ZUV_DATA=os.path.join(home, "node-data"))
        env.pop("ZUV_BIND", None)
        node = Node(env, os.path.join(home, "node.log"))
        try:
            took = node.start(timeout=3600)
            print(f"walkthrough: scripts/run.sh gave a listening node after {took:.1f} s", flush=True)
            outputs, times = run_shell(steps, home, node)
            for i, step in enumerate(steps):
                if step["expected"] is not None:
                    check_output(i, step["expected"], outputs[i])
            print("\nwalkthrough: wall time of each block")
            for i, step in enumerate(steps):
                lines = step["commands"].split("\n")
                label = next((l for l in lines if " mine " in l), lines[0])[:100]
                print(f"  block {i}: {times[i]:7.1f} s  {label}")
            checked = sum(len(s["expected"] or []) for s in steps)
            print(f"walkthrough: all {len(steps)} blocks ran; {checked} printed lines as the README says", flush=True)
        finally:
            node.stop()


def port_taken():
    """Whether something on this machine (or namespace) holds PORT on loopback."""
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", PORT))
        except OSError:
            return True
    return False


def skip(reason):
    # 77: the test command counts the run as skipped, not failed, and lists
    # the reason (this line) at its end.
    print(f"walkthrough: not run: {reason}", flush=True)
    sys.exit(77)


def main():
    if os.environ.get("ZUV_WALKTHROUGH_INSIDE") == "1":
        subprocess.run([shutil.which("ip") or "/usr/sbin/ip", "link", "set", "lo", "up"], check=True)
        walk()
        return
    namespace_failure = None
    if os.geteuid() == 0:
        # A network namespace of its own, with no user namespace: root stays
        # root in it, and the folders above the data folder stay as they are.
        probe = subprocess.run(["unshare", "--net", "true"], capture_output=True, text=True)
        if probe.returncode == 0:
            env = dict(os.environ, ZUV_WALKTHROUGH_INSIDE="1")
            os.execvpe("unshare", ["unshare", "--net", sys.executable, os.path.abspath(__file__)], env)
        namespace_failure = f"no network namespace (unshare --net: {probe.stderr.strip()})"
    if port_taken():
        why = f"127.0.0.1:{PORT}, the README's default address, is in use on this machine"
        skip(f"{namespace_failure} and {why}" if namespace_failure else
             f"{why} (a node of yours? stop it, or run the test command when the port is free)")
    walk()


if __name__ == "__main__":
    main()
