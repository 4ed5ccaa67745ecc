#!/usr/bin/env python3
"""Tests scripts/check_layers.py on small trees: each case is one file with
one include, and the check must refuse exactly the includes that run up."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")

# (file, include line, refused?)
CASES = [
    ("common/a.hpp", '#include "wallet/vault.hpp"', True),
    ("common/a.hpp", '#include "common/error.hpp"', False),
    ("pasta/p.cpp", '#include "zk/prover.hpp"', True),
    ("zk/z.cpp", '#include "pasta/fields.hpp"', False),
    ("zk/z.cpp", '#include "orchard/keys.hpp"', True),
    ("orchard/o.cpp", '#include "zk/prover.hpp"', False),
    ("core/tests/t.cpp", '#include "net/node_client.hpp"', True),
    ("core/tests/t.cpp", '#include "orchard/tests/hex_array.hpp"', False),
    ("net/n.cpp", '#include "wallet/account.hpp"', True),
    ("wallet/w.cpp", '#include "node/routes.hpp"', True),
    ("node/n.cpp", '#include "wallet/account.hpp"', False),
    ("node/n.cpp", '#include "cli/dispatch.hpp"', True),
    ("cli/c.cpp", '#include "node/run_node.hpp"', False),
    ("cli/c.cpp", '#include "desktop/state.hpp"', True),
    ("desktop/d.cpp", '#include "wallet/account.hpp"', False),
    ("desktop/d.cpp", '#include "node/routes.hpp"', True),
    ("desktop/shell/s.cpp", '#include "cli/dispatch.hpp"', True),
    ("orchard/o.cpp", '#include "tests/e2e/process.hpp"', True),
    ("wallet/w.cpp", "#include <curl/curl.h>", True),
    ("net/h.cpp", "#include <curl/curl.h>", False),
    ("core/json/json_reader.cpp", "#include <simdjson.h>", True),
    ("core/json/j.cpp", '#include "core/records/records.hpp"', False),
    ("core/json/j.cpp", '#include "core/consensus/chain.hpp"', True),
    ("core/records/r.hpp", '#include "core/json/json_value.hpp"', True),
    ("core/encoding/e.cpp", '#include "core/records/records.hpp"', True),
    ("core/encoding/e.cpp", '#include "core/encoding/bech32m.hpp"', False),
    ("core/consensus/c.cpp", '#include "core/encoding/hex_fields.hpp"', False),
    ("core/consensus/c.cpp", '#include "net/node_client.hpp"', True),
    ("core/tests/t.cpp", '#include "core/consensus/chain.hpp"', False),
    ("bench/bench_reader.cpp", "#include <simdjson.h>", False),
    ("tests/e2e/x.cpp", '#include "cli/dispatch.hpp"', False),
    ("bench/b.cpp", '#include "node/routes.hpp"', False),
    ("wallet/bip39.cpp", '#include "bip39_english.inc"', False),
]


def run(root):
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)


def main():
    failures = []
    for path, line, refused in CASES:
        with tempfile.TemporaryDirectory() as root:
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full))
            with open(full, "w") as f:
                f.write("#pragma once\n" + line + "\n")
            result = run(root)
            if (result.returncode != 0) != refused or (refused and path not in result.stdout):
                failures.append(f"{path} with {line}: exit {result.returncode}, output {result.stdout!r}")
    for failure in failures:
        print("FAILED:", failure)
    print(f"{len(CASES) - len(failures)} of {len(CASES)} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
