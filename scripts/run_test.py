#!/usr/bin/env python3
"""Tests scripts/run.sh (with build.sh and setup.sh) in a copy of the scripts,
with cmake, dpkg-query, sudo, apt-get, id, stat and ctest replaced by stand-ins
that log how they were called, and zuv-private by one that prints its
arguments instead of starting a node."""
import errno
import fcntl
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = os.path.dirname(os.path.abspath(__file__))

# Each stand-in that logs appends one line to $STUB_LOG: its name and its
# arguments, separated by the unit separator (bash alone: the scripts call
# these dozens of times).
def log_call(tool):
    return "(IFS=$'\\x1f'; printf '%s\\n' \"" + tool + "$IFS$*\") >> \"$STUB_LOG\"\n"


STUBS = {
    # Configuring writes nothing; building prints the build tool's status lines
    # and makes the program, or fails the way a compiler does.
    "cmake": log_call("cmake") + '''if [[ "$1" == --build ]]; then
  echo "[1/2] Building CXX object cli/CMakeFiles/zuv_cli.dir/main.cpp.o"
  if [[ -n "${STUB_COMPILE_ERROR:-}" ]]; then
    echo "FAILED: cli/CMakeFiles/zuv_cli.dir/main.cpp.o"
    echo "../cli/main.cpp:3:1: error: $STUB_COMPILE_ERROR"
    echo "ninja: build stopped: subcommand failed."
    exit 1
  fi
  echo "[2/2] Linking CXX executable zuv-private"
  mkdir -p "$2"
  printf '#!/bin/sh\\necho "node started: $*"\\n' > "$2/zuv-private"
  chmod +x "$2/zuv-private"
fi
''',
    "dpkg-query": '''for p; do :; done
case " ${STUB_MISSING:-} " in *" $p "*) exit 1 ;; esac
echo "install ok installed"
''',
    "sudo": log_call("sudo") + '"$@"\n',
    "apt-get": log_call("apt-get"),
    "ctest": log_call("ctest"),
    "id": '''if [[ "$1" == -u ]]; then echo "${STUB_UID:-1000}"; else exec /usr/bin/id "$@"; fi
''',
    "stat": '''if [[ "$*" == "-c %u ." ]]; then echo "${STUB_OWNER_UID:-1000}"
elif [[ "$*" == "-c %U ." ]]; then echo alice
else exec /usr/bin/stat "$@"; fi
''',
}

TOKEN = "t" * 40
OTHER_UID = 4242


def set_acl(path, text, default=False):
    """Sets ACL entries with setfacl; False where there is no setfacl or the
    file system keeps no ACLs."""
    if shutil.which("setfacl") is None:
        return False
    ran = subprocess.run(["setfacl"] + (["-d"] if default else []) + ["-m", text, path], capture_output=True,
                         text=True)
    return ran.returncode == 0


def has_acl_entries(path):
    try:
        os.getxattr(path, "system.posix_acl_access")
    except OSError as e:
        if e.errno in (errno.ENODATA, errno.ENOTSUP):
            return False
        raise
    return True


def write_exec(path, body, shell="/bin/bash"):
    with open(path, "w") as f:
        f.write(f"#!{shell}\n" + body)
    os.chmod(path, 0o755)


class RunScript(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="run-test-")
        self.tree = os.path.join(self.dir, "clone")
        os.makedirs(os.path.join(self.tree, "scripts"))
        for name in ("run.sh", "build.sh", "setup.sh", "test.sh"):
            shutil.copy(os.path.join(SCRIPTS, name), os.path.join(self.tree, "scripts", name))
        os.makedirs(os.path.join(self.tree, "tests", "browser"))
        write_exec(os.path.join(self.tree, "tests", "browser", "setup.sh"), "")
        write_exec(os.path.join(self.tree, "scripts", "fuzz.sh"), "")
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(bin_dir)
        for name, body in STUBS.items():
            # dash starts faster, and setup.sh asks dpkg-query once a package.
            write_exec(os.path.join(bin_dir, name), body, "/bin/sh" if name == "dpkg-query" else "/bin/bash")
        self.log = os.path.join(self.dir, "calls.jsonl")
        self.env = {
            "PATH": bin_dir + ":/usr/bin:/bin",
            "HOME": self.dir,
            "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
            "STUB_LOG": self.log,
            "ZUV_RPC_TOKEN": TOKEN,
            "ZUV_JOBS": "2",
        }

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_script(self, name, **env):
        result = subprocess.run(["bash", os.path.join(self.tree, "scripts", name)],
                                env={**self.env, **env}, capture_output=True, text=True, timeout=60)
        return result

    def calls(self, tool=None):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            entries = [line.rstrip("\n").split("\x1f") for line in f]
        os.remove(self.log)
        return [e[1:] for e in entries if tool is None or e[0] == tool]

    def test_configures_build_as_the_test_command_does_and_builds_only_the_node(self):
        for skip in ("0", "1"):
            ran = self.run_script("run.sh", ZUV_SKIP_SANITIZERS=skip)
            self.assertEqual(ran.returncode, 0, ran.stderr)
            run_cmake = self.calls("cmake")
            self.run_script("test.sh", ZUV_SKIP_SANITIZERS=skip)
            test_cmake = self.calls("cmake")
            configure = lambda calls: [c for c in calls if c[:2] == ["-S", "."] and c[3] == "build"]
            self.assertEqual(len(configure(run_cmake)), 1, run_cmake)
            self.assertEqual(configure(run_cmake), configure(test_cmake), f"ZUV_SKIP_SANITIZERS={skip}")
            self.assertEqual([c for c in run_cmake if c[0] == "--build"],
                             [["--build", "build", "-j", "2", "--target", "zuv-private"]])
            self.assertIn(["--build", "build", "-j", "2"], test_cmake)
            shutil.rmtree(os.path.join(self.tree, "build"))

    def test_shows_the_build_and_starts_the_node_with_the_settings_of_the_environment(self):
        ran = self.run_script("run.sh")
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertIn("for the first time: about", ran.stdout)
        self.assertIn("[1/2] Building CXX object cli/CMakeFiles/zuv_cli.dir/main.cpp.o\n", ran.stdout)
        self.assertIn("[2/2] Linking CXX executable zuv-private\n", ran.stdout)
        self.assertTrue(ran.stdout.endswith("node started: node --db data/private-node.db --bind 127.0.0.1:18880\n"),
                        ran.stdout)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.tree, "data")).st_mode), 0o700)

        data = os.path.join(self.dir, "elsewhere", "chain")
        again = self.run_script("run.sh", ZUV_BIND="127.0.0.1:18990", ZUV_DATA=data)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn("bringing build/zuv-private up to date", again.stdout)
        self.assertNotIn("for the first time", again.stdout)
        self.assertTrue(again.stdout.endswith(f"node started: node --db {data}/private-node.db --bind 127.0.0.1:18990\n"),
                        again.stdout)
        self.assertEqual(stat.S_IMODE(os.stat(data).st_mode), 0o700)

    def test_a_compile_error_is_shown_and_no_node_starts(self):
        ran = self.run_script("run.sh", STUB_COMPILE_ERROR="'frobnicate' was not declared in this scope")
        self.assertNotEqual(ran.returncode, 0)
        self.assertIn("../cli/main.cpp:3:1: error: 'frobnicate' was not declared in this scope", ran.stdout)
        self.assertNotIn("node started", ran.stdout)
        self.assertNotIn("starting the node", ran.stdout)

    def test_sudo_only_for_missing_packages(self):
        ran = self.run_script("run.sh", STUB_UID="1000")
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertEqual(self.calls("sudo"), [])

        ran = self.run_script("run.sh", STUB_UID="1000", STUB_MISSING="libsodium-dev zbar-tools")
        self.assertEqual(ran.returncode, 0, ran.stderr)
        installs = [c for c in self.calls("sudo") if "install" in c]
        self.assertEqual(len(installs), 1)
        self.assertEqual(installs[0][-2:], ["libsodium-dev", "zbar-tools"])

        # Root needs no sudo.
        ran = self.run_script("run.sh", STUB_UID="0", STUB_OWNER_UID="0", STUB_MISSING="zbar-tools")
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertEqual(self.calls("sudo"), [])

    def test_builds_in_one_folder_take_turns(self):
        # Another build holds the folder's lock: a second one says so and
        # configures nothing until it is released, then builds.
        build = os.path.join(self.tree, "build")
        os.makedirs(build)
        holder = open(os.path.join(build, ".build-lock"), "w")
        fcntl.flock(holder, fcntl.LOCK_EX)
        try:
            second = subprocess.Popen(["bash", os.path.join(self.tree, "scripts", "build.sh"), "build", "--target",
                                       "zuv-private"], env=self.env, stdout=subprocess.PIPE, text=True)
            first_line = second.stdout.readline()
            self.assertEqual(first_line, "build: another build is running in build/; waiting for it to end\n")
            self.assertIsNone(second.poll())
            self.assertEqual(self.calls("cmake"), [], "nothing configured or built while the other build runs")
        finally:
            holder.close()
        rest, _ = second.communicate(timeout=30)
        self.assertEqual(second.returncode, 0, rest)
        self.assertIn("[2/2] Linking CXX executable zuv-private", rest)
        self.assertEqual([c for c in self.calls("cmake") if c[0] == "--build"],
                         [["--build", "build", "-j", "2", "--target", "zuv-private"]])

    def token_env(self):
        env = {k: v for k, v in self.env.items() if k not in ("ZUV_RPC_TOKEN", "XDG_CONFIG_HOME")}
        return env, os.path.join(self.dir, ".config", "zuv", "rpc-token")

    def run_with(self, env):
        return subprocess.run(["bash", os.path.join(self.tree, "scripts", "run.sh")], env=env, capture_output=True,
                              text=True, timeout=60)

    def test_the_token_file_grants_nothing_to_others_whatever_the_homes_default_acl(self):
        # A home open to all for reading and shared by a default ACL, the way
        # setfacl -d -m u:NAME:rx ~ shares one: what is made in it inherits
        # the entries (others' read too), whatever the umask.
        os.chmod(self.dir, 0o755)
        if not (set_acl(self.dir, f"u:{OTHER_UID}:rx") and set_acl(self.dir, f"u:{OTHER_UID}:rx", default=True)):
            self.skipTest("no setfacl here, or the temporary folder's file system keeps no ACLs")
        env, token_file = self.token_env()
        ran = self.run_with(env)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertIn(f"generated an API token in {token_file}", ran.stdout)
        self.assertIn("node started", ran.stdout)
        self.assertEqual(stat.S_IMODE(os.stat(token_file).st_mode), 0o600)
        self.assertFalse(has_acl_entries(token_file), "the inherited entries are gone")
        self.assertTrue(has_acl_entries(os.path.dirname(token_file)), "the folder did inherit the entry")
        with open(token_file) as f:
            token = f.read()
        self.assertGreaterEqual(len(token), 43)
        again = self.run_with(env)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertNotIn("generated", again.stdout)
        with open(token_file) as f:
            self.assertEqual(f.read(), token)
        if os.geteuid() != 0:
            return  # reading as another user needs root
        as_other = dict(user=OTHER_UID, group=OTHER_UID, extra_groups=[], capture_output=True, text=True)
        listed = subprocess.run(["ls", os.path.dirname(token_file)], **as_other)
        self.assertEqual(listed.stdout, "rpc-token\n", "the folder is open to the other user: " + listed.stderr)
        read = subprocess.run(["cat", token_file], **as_other)
        self.assertNotEqual(read.returncode, 0)
        self.assertEqual(read.stdout, "")

    def test_a_token_file_others_may_read_is_refused_with_the_remedy(self):
        env, token_file = self.token_env()
        os.makedirs(os.path.dirname(token_file), mode=0o700)
        with open(token_file, "w") as f:
            f.write("k" * 48)
        os.chmod(token_file, 0o644)
        ran = self.run_with(env)
        self.assertEqual(ran.returncode, 1, ran.stdout)
        self.assertEqual(ran.stderr, f"run: {token_file} may be read by others (its group, every user, by its mode or "
                         f"ACL); anyone may have read the token: remove the file (rm {token_file}) and run "
                         "scripts/run.sh again for a new one, then give the miner and wallets the new token\n")
        self.assertEqual(self.calls("cmake"), [], "refused before the build")
        if os.geteuid() != 0:
            return  # a file of another user needs root
        os.chmod(token_file, 0o600)
        os.chown(token_file, OTHER_UID, OTHER_UID)
        ran = self.run_with(env)
        self.assertEqual(ran.returncode, 1, ran.stdout)
        self.assertIn(f"run: {token_file} is not a file of yours (owner: user id {OTHER_UID}, regular file)",
                      ran.stderr)
        self.assertNotIn("node started", ran.stdout)

    def test_who_else_may_read_a_token_file_by_its_mode_and_acl(self):
        # The script's own reading of getfacl, on files made here.
        script = os.path.join(self.tree, "scripts", "run.sh")
        cases = [
            # mode, ACL entries, who may read it besides its owner
            (0o600, None, ""),
            (0o644, None, "its group,every user"),
            (0o604, None, "every user"),
            (0o640, None, "its group"),
            (0o600, f"u:{OTHER_UID}:r", f"user id {OTHER_UID}"),
            (0o600, "g:4243:r", "group id 4243"),
            (0o600, f"u:{OTHER_UID}:r,g:4243:rw", f"user id {OTHER_UID},group id 4243"),
            (0o600, f"u:{OTHER_UID}:-w", ""),
            (0o600, f"u:{OTHER_UID}:rw,m::-", ""),  # the mask leaves the entry nothing
            (0o600, f"u:{os.geteuid()}:r", ""),  # an entry for the owner is the owner's
        ]
        for mode, acl, who in cases:
            with self.subTest(mode=oct(mode), acl=acl):
                path = os.path.join(self.dir, "token")
                if os.path.exists(path):
                    os.remove(path)
                with open(path, "w") as f:
                    f.write("k")
                os.chmod(path, mode)
                if acl is not None and not set_acl(path, acl):
                    self.skipTest("no setfacl here, or the file system keeps no ACLs")
                ran = subprocess.run(["bash", "-c", f'source <(sed -n "/^token_readers()/,/^}}/p" "$1"); '
                                      f'getfacl --omit-header --numeric --absolute-names "$2" | token_readers',
                                      "check", script, path], capture_output=True, text=True)
                self.assertEqual(ran.returncode, 0, ran.stderr)
                self.assertEqual(ran.stdout, who + "\n")

    def test_refused_through_sudo_in_a_clone_of_another_user(self):
        ran = self.run_script("run.sh", STUB_UID="0", SUDO_USER="alice", STUB_OWNER_UID="1000")
        self.assertEqual(ran.returncode, 1)
        self.assertIn("this clone belongs to alice", ran.stderr)
        self.assertEqual(self.calls(), [], "nothing installed or built")
        self.assertFalse(os.path.exists(os.path.join(self.tree, "data")))
        # A root shell (no sudo) in a root-owned clone runs.
        ran = self.run_script("run.sh", STUB_UID="0", SUDO_USER="alice", STUB_OWNER_UID="0")
        self.assertEqual(ran.returncode, 0, ran.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
