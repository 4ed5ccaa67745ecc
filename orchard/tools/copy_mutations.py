#!/usr/bin/env python3
"""Copy and constant mutations of the action circuit, one at a time.

Each mutation removes or re-witnesses one copy or constant constraint the
action statement rests on (a textual edit of one line of the circuit code),
rebuilds the orchard tests in a scratch copy of the tree and runs the circuit
and proof tests, leaving out the pinned key digest and proof hash test (it goes
red for any change). A mutation is caught when some test fails; a survivor
means a copy or constant no test answers for, unless it is harmless (the
report says why for the known ones).

    orchard/tools/copy_mutations.py [--scratch DIR | --in-place BUILD] [--jobs N] [--only SUBSTRING] [--slow]

By default the scratch tree is a copy of the working tree's tracked files
(one full build first). --in-place edits the working tree itself, one file at
a time, restoring it after each run, and builds in the given configured build
folder (only the changed file recompiles; it must hold every unit test, as a
tree configured without ZUV_UNIT_TESTS does, unlike the test command's normal
tree): do not edit the tree meanwhile.
The wiring test runs first, then the other fast tests (circuit, gadgets),
stopping at the first failure; with --slow, survivors also run the proving
tests (a few minutes each).
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# (name, file, text, replacement): `text` must occur exactly once in `file`.
A = "orchard/circuit_action.cpp"
E = "orchard/circuit_ecc.cpp"
C = "orchard/circuit_commit.cpp"
P = "orchard/circuit_poseidon.cpp"
S = "orchard/circuit_sinsemilla.cpp"
R = "orchard/circuit_range.cpp"

MUTATIONS = [
    # The action's own cells and the public inputs.
    ("anchor not from the instance", A, "act.assign_advice_from_instance(instance_, kAnchor, a[5], 0);",
     "act.assign_advice(a[5], 0, p.pub[kAnchor]);"),
    ("enableSpends not from the instance", A, "act.assign_advice_from_instance(instance_, kEnableSpends, a[6], 0);",
     "act.assign_advice(a[6], 0, p.pub[kEnableSpends]);"),
    ("enableOutputs not from the instance", A, "act.assign_advice_from_instance(instance_, kEnableOutputs, a[7], 0);",
     "act.assign_advice(a[7], 0, p.pub[kEnableOutputs]);"),
    ("root re-witnessed", A, "copy_with_value(act, node, a[4], 0,", "(void)node; act.assign_advice(a[4], 0,"),
    ("x([ivk]g_d) ~ x(pk_d_old) dropped", A, "asg.constrain_equal(derived.x, pk_d_old.x);", ""),
    ("y([ivk]g_d) ~ y(pk_d_old) dropped", A, "asg.constrain_equal(derived.y, pk_d_old.y);", ""),
    ("Poseidon output re-witnessed in the nf scalar gate", A, "copy_with_value(act, hash, a[0], 1,",
     "(void)hash; act.assign_advice(a[0], 1,"),
    ("nf ~ instance 3 dropped", A, "asg.constrain_equal(nf.x, public_cell(kNf));", ""),
    ("x(rk) ~ instance 4 dropped", A, "asg.constrain_equal(rk.x, public_cell(kRkX));", ""),
    ("y(rk) ~ instance 5 dropped", A, "asg.constrain_equal(rk.y, public_cell(kRkY));", ""),
    ("x(cv) ~ instance 1 dropped", A, "asg.constrain_equal(cv.x, public_cell(kCvX));", ""),
    ("y(cv) ~ instance 2 dropped", A, "asg.constrain_equal(cv.y, public_cell(kCvY));", ""),
    ("cmx ~ instance 6 dropped", A, "asg.constrain_equal(cm_new.x, public_cell(kCmx));", ""),
    # Complete addition inputs (nf, rk, cv and the commitments' sums).
    ("complete addition: x(P) re-witnessed", E, "copy_with_value(r, p.x, a_[0], 0, w.p.x);",
     "r.assign_advice(a_[0], 0, w.p.x);"),
    ("complete addition: y(P) re-witnessed", E, "copy_with_value(r, p.y, a_[1], 0, w.p.y);",
     "r.assign_advice(a_[1], 0, w.p.y);"),
    ("complete addition: x(Q) re-witnessed", E, "copy_with_value(r, q.x, a_[2], 0, w.q.x);",
     "r.assign_advice(a_[2], 0, w.q.x);"),
    ("complete addition: y(Q) re-witnessed", E, "copy_with_value(r, q.y, a_[3], 0, w.q.y);",
     "r.assign_advice(a_[3], 0, w.q.y);"),
    # Fixed-base multiplications.
    ("fixed-base: scalar into z_0 re-witnessed", E,
     "windows.push_back(i == 0 && z0 ? copy_with_value(r, *z0, a_[9], 0, w.z[0]) : r.assign_advice(a_[9], i, w.z[i]));",
     "windows.push_back(r.assign_advice(a_[9], i, w.z[i]));"),
    ("fixed-base: z_W = 0 dropped", E, "r.constrain_constant(windows.back(), Fp::zero());", ""),
    ("fixed-base: first window x into the running point re-witnessed", E, "copy_with_value(r, x0, a_[2], 1, w.acc[1].x);",
     "r.assign_advice(a_[2], 1, w.acc[1].x);"),
    ("fixed-base: first window y into the running point re-witnessed", E, "copy_with_value(r, y0, a_[3], 1, w.acc[1].y);",
     "r.assign_advice(a_[3], 1, w.acc[1].y);"),
    ("base-field canonicity: z_84 re-witnessed", E, "r.copy_advice(z[84], a_[8], 0);",
     "r.assign_advice(a_[8], 0, layout.asg().value(z[84]));"),
    ("base-field canonicity: z_43 re-witnessed", E, "r.copy_advice(z[43], a_[5], 1);",
     "r.assign_advice(a_[5], 1, layout.asg().value(z[43]));"),
    ("base-field canonicity: z_44 re-witnessed", E, "r.copy_advice(z[44], a_[6], 1);",
     "r.assign_advice(a_[6], 1, layout.asg().value(z[44]));"),
    ("base-field canonicity: range z_13 re-witnessed", E, "r.copy_advice(rs[13], a_[8], 1);",
     "r.assign_advice(a_[8], 1, layout.asg().value(rs[13]));"),
    ("short fixed-base: sign re-witnessed", E, "copy_with_value(r, sign, a_[5], 0, sign_value);",
     "r.assign_advice(a_[5], 0, sign_value);"),
    # Variable-base multiplication.
    ("variable-base: x(T) into row 0 re-witnessed", E, "copy_with_value(inc, t.x, a_[0], 0, tv.x);",
     "inc.assign_advice(a_[0], 0, tv.x);"),
    ("variable-base: y(T) into row 0 re-witnessed", E, "copy_with_value(inc, t.y, a_[1], 0, tv.y);",
     "inc.assign_advice(a_[1], 0, tv.y);"),
    ("variable-base: x(T) into row 1 re-witnessed", E, "copy_with_value(inc, t.x, a_[0], row, tv.x);",
     "inc.assign_advice(a_[0], row, tv.x);"),
    ("variable-base: y(T) into row 1 re-witnessed", E, "copy_with_value(inc, t.y, a_[1], row, tv.y);",
     "inc.assign_advice(a_[1], row, tv.y);"),
    ("variable-base: z_255 = 0 dropped", E, "inc.constrain_constant(z255, Fp::zero());", ""),
    ("variable-base: y(A_129) into the lo half re-witnessed", E, "copy_with_value(inc, y129, a_[8], 0, w.a_hi_out.y);",
     "inc.assign_advice(a_[8], 0, w.a_hi_out.y);"),
    ("variable-base: z_130 into the lo half re-witnessed", E, "copy_with_value(inc, z130_hi, a_[6], row, w.z[130]);",
     "inc.assign_advice(a_[6], row, w.z[130]);"),
    ("variable-base: x(A_129) into the lo half re-witnessed", E, "copy_with_value(inc, x129, a_[7], row, w.a_hi_out.x);",
     "inc.assign_advice(a_[7], row, w.a_hi_out.x);"),
    ("variable-base: y(T) into the bits row re-witnessed", E, "copy_with_value(bits_row, t.y, a_[0], 0, w.round_t[0].y);",
     "bits_row.assign_advice(a_[0], 0, w.round_t[0].y);"),
    ("variable-base: z_4 into the bits row re-witnessed", E, "copy_with_value(bits_row, z4, a_[1], 0, w.z[4]);",
     "bits_row.assign_advice(a_[1], 0, w.z[4]);"),
    ("variable-base: x(T) into complete round 1 re-witnessed", E,
     "copy_with_value(rounds, t.x, a_[0], row, w.round_t[j].x);",
     "if (j == 0) rounds.assign_advice(a_[0], row, w.round_t[j].x); else copy_with_value(rounds, t.x, a_[0], row, w.round_t[j].x);"),
    ("variable-base: x(T) into complete round 3 re-witnessed", E,
     "copy_with_value(rounds, t.x, a_[0], row, w.round_t[j].x);",
     "if (j == 2) rounds.assign_advice(a_[0], row, w.round_t[j].x); else copy_with_value(rounds, t.x, a_[0], row, w.round_t[j].x);"),
    ("variable-base: y of +-T into the rounds re-witnessed", E, "copy_with_value(rounds, y_p[j], a_[1], row, f.p.y);",
     "rounds.assign_advice(a_[1], row, f.p.y);"),
    ("variable-base: A_3 x into round 1 re-witnessed", E, "ax = copy_with_value(rounds, x3, a_[2], row, f.q.x);",
     "ax = rounds.assign_advice(a_[2], row, f.q.x);"),
    ("variable-base: A_3 y into round 1 re-witnessed", E, "ay = copy_with_value(rounds, y3, a_[3], row, f.q.y);",
     "ay = rounds.assign_advice(a_[3], row, f.q.y);"),
    ("variable-base: A x into a round's second addition re-witnessed", E,
     "copy_with_value(rounds, ax, a_[0], row + 1, s.p.x);", "rounds.assign_advice(a_[0], row + 1, s.p.x);"),
    ("variable-base: A y into a round's second addition re-witnessed", E,
     "copy_with_value(rounds, ay, a_[1], row + 1, s.p.y);", "rounds.assign_advice(a_[1], row + 1, s.p.y);"),
    ("variable-base: z_1 into the last-bit row re-witnessed", E, "copy_with_value(rounds, z1_bits, a_[9], 6, w.z[1]);",
     "rounds.assign_advice(a_[9], 6, w.z[1]);"),
    ("variable-base: x(T) into the last-bit row re-witnessed", E, "copy_with_value(rounds, t.x, a_[0], 7, w.lsb_t.x);",
     "rounds.assign_advice(a_[0], 7, w.lsb_t.x);"),
    ("variable-base: y(T) into the last-bit row re-witnessed", E, "copy_with_value(rounds, t.y, a_[1], 7, w.lsb_t.y);",
     "rounds.assign_advice(a_[1], 7, w.lsb_t.y);"),
    ("variable-base: alpha into the overflow row re-witnessed", E, "copy_with_value(over, alpha, a_[0], 0, w.alpha);",
     "over.assign_advice(a_[0], 0, w.alpha);"),
    ("variable-base: z_0 into the overflow row re-witnessed", E, "copy_with_value(over, z0, a_[1], 0, w.z[0]);",
     "over.assign_advice(a_[1], 0, w.z[0]);"),
    ("variable-base: z_130 into the overflow row re-witnessed", E, "copy_with_value(over, z130_hi, a_[2], 0, w.z[130]);",
     "over.assign_advice(a_[2], 0, w.z[130]);"),
    ("variable-base: z_254 into the overflow row re-witnessed", E, "copy_with_value(over, z254, a_[3], 0, w.z[254]);",
     "over.assign_advice(a_[3], 0, w.z[254]);"),
    ("variable-base: range z_13 of s into the overflow row re-witnessed", E,
     "copy_with_value(over, rs[13], a_[6], 0, layout.asg().value(rs[13]));",
     "over.assign_advice(a_[6], 0, layout.asg().value(rs[13]));"),
    # NoteCommit and CommitIvk inputs.
    ("NoteCommit: x(g_d) re-witnessed", C, "copy(g_d.x, 0, 8, fp_of(w.in.gd_x));", "put(0, 8, fp_of(w.in.gd_x));"),
    ("NoteCommit: x(pk_d) re-witnessed", C, "copy(pk_d.x, 0, 10, fp_of(w.in.pkd_x));", "put(0, 10, fp_of(w.in.pkd_x));"),
    ("NoteCommit: v re-witnessed", C, "copy(v, 0, 12, fp_of(w.in.v));", "put(0, 12, fp_of(w.in.v));"),
    ("NoteCommit: rho re-witnessed", C, "copy(rho, 0, 13, fp_of(w.in.rho));", "put(0, 13, fp_of(w.in.rho));"),
    ("NoteCommit: psi re-witnessed", C, "copy(psi, 0, 15, fp_of(w.in.psi));", "put(0, 15, fp_of(w.in.psi));"),
    ("NoteCommit: y(g_d) and y(pk_d) re-witnessed", C, "copy_with_value(r, y, c[0], row, y_value);",
     "r.assign_advice(c[0], row, y_value);"),
    ("CommitIvk: x(ak) re-witnessed", C, "copy(ak, 0, 0, fp_of(w.in.ak));", "put(0, 0, fp_of(w.in.ak));"),
    ("CommitIvk: nk re-witnessed", C, "copy(nk, 0, 1, fp_of(w.in.nk));", "put(0, 1, fp_of(w.in.nk));"),
    # Poseidon, Sinsemilla and the Merkle path.
    ("Poseidon: first input re-witnessed", P, "copy_with_value(r, a, s_[0], 0, w.states[0][0]);",
     "r.assign_advice(s_[0], 0, w.states[0][0]);"),
    ("Poseidon: second input re-witnessed", P, "copy_with_value(r, b, s_[1], 0, w.states[0][1]);",
     "r.assign_advice(s_[1], 0, w.states[0][1]);"),
    ("Poseidon: capacity constant dropped", P, "r.constrain_constant(cap, pow2(65));", ""),
    ("Sinsemilla: Q not a constant", S, "r.assign_advice_from_constant(c_[0], 0, w.q.x);",
     "r.assign_advice(c_[0], 0, w.q.x);"),
    ("Merkle: node re-witnessed", S, "copy_with_value(swap, node, col[0], 0, w.node);",
     "swap.assign_advice(col[0], 0, w.node);"),
    ("Merkle: level number not a constant", S, "d.assign_advice_from_constant(col[4], 1, Fp::from_u64(w.level));",
     "d.assign_advice(col[4], 1, Fp::from_u64(w.level));"),
    ("Merkle: left into the decomposition re-witnessed", S, "copy_with_value(d, left, col[3], 0, w.left);",
     "d.assign_advice(col[3], 0, w.left);"),
    ("Merkle: right into the decomposition re-witnessed", S, "copy_with_value(d, right, col[4], 0, w.right);",
     "d.assign_advice(col[4], 0, w.right);"),
    # Range checks.
    ("range check: input re-witnessed", R, "if (i == 0 && input) cells.push_back(copy_with_value(r, *input, z_, 0, zs[0]));",
     "if (i == 0 && input) cells.push_back(r.assign_advice(z_, 0, zs[0]));"),
    ("range check: strict end not a constant", R, "if (i == words && strict) r.constrain_constant(cells.back(), Fp::zero());",
     ""),
    ("short range check: input re-witnessed", R, "const Cell word = copy_with_value(r, input, z_, 0, value);",
     "const Cell word = r.assign_advice(z_, 0, value);"),
]

FAST = ":".join([
    "ActionWiring.*", "ActionCircuit.*", "CircuitEcc.*", "CircuitCommit.*", "CircuitNoteCommit.*", "CircuitPoseidon.*",
    "CircuitSinsemilla.*", "CircuitMerkle.*", "CircuitRange.*", "CircuitRows.*", "CircuitCommitIvk.*",
])
# Everything else that proves, without the pinned digests.
SLOW = ("ActionSoundness.*:ActionProof.*:Proof.*:CircuitProof.*"
        "-ActionProof.OneSeedGivesTheSameBytesOnOneThreadAndAllAndThePinnedDigests")


def run(cmd, cwd, timeout=None):
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=timeout)
    return p.returncode, p.stdout


def first_failure(log):
    for line in log.splitlines():
        if line.startswith("[  FAILED  ]") and "listed below" not in line and " tests, " not in line:
            return line[len("[  FAILED  ] "):].split(" (")[0]
    return "the test binary exited with an error"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scratch", default="/tmp/zuv-copy-mutations")
    ap.add_argument("--jobs", default="3")
    ap.add_argument("--only", default="", help="comma-separated parts of mutation names")
    ap.add_argument("--slow", action="store_true")
    ap.add_argument("--in-place", default="", metavar="BUILD")
    ap.add_argument("--without", default="", metavar="TESTS",
                    help="gtest patterns to leave out (e.g. ActionWiring.* to see what the other tests catch alone)")
    args = ap.parse_args()
    # Stopped from outside, it still puts back the file it changed.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))
    signal.signal(signal.SIGINT, lambda *_: sys.exit("stopped"))

    if args.in_place:
        src, build = ROOT, os.path.abspath(args.in_place)
    else:
        src = args.scratch + "/src"
        build = args.scratch + "/build"
        os.makedirs(src, exist_ok=True)
        files = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, stdout=subprocess.PIPE, check=True).stdout
        for f in files.decode().split("\0"):
            if not f or not os.path.isfile(os.path.join(ROOT, f)):
                continue
            os.makedirs(os.path.dirname(os.path.join(src, f)) or ".", exist_ok=True)
            shutil.copy2(os.path.join(ROOT, f), os.path.join(src, f))
    if not os.path.exists(build + "/build.ninja"):
        code, out = run(["cmake", "-S", src, "-B", build, "-G", "Ninja", "-DZUV_DESKTOP=OFF", "-DZUV_BENCH=OFF",
                         "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG",
                         "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"], ROOT)
        if code:
            sys.exit(out)
    binary = build + "/orchard/orchard_tests"

    def build_and_test(slow):
        code, out = run(["cmake", "--build", build, "-j", args.jobs, "--target", "orchard_tests"], ROOT)
        if code:
            return "build failed", out
        without = [w for w in args.without.split(":") if w]
        stages = [("ActionWiring.*", []), (FAST, ["ActionWiring.*"])]
        if slow:
            stages.append((SLOW.split("-")[0], [SLOW.split("-")[1]]))
        for positive, negative in stages:
            if positive == "ActionWiring.*" and "ActionWiring.*" in without:
                continue
            leave_out = negative + without
            test_filter = positive + ("-" + ":".join(leave_out) if leave_out else "")
            code, out = run([binary, "--gtest_fail_fast", "--gtest_filter=" + test_filter], build)
            if code:
                return "caught", first_failure(out)
        return "survived", ""

    verdict, detail = build_and_test(False)
    if verdict != "survived":
        sys.exit("the unchanged tree does not pass: " + detail[-3000:])

    results = []
    for name, rel, text, repl in MUTATIONS:
        if args.only and not any(o in name for o in args.only.split(",")):
            continue
        path = os.path.join(src, rel)
        with open(path) as fh:
            original = fh.read()
        if original.count(text) != 1:
            results.append((name, "not applied", "the text occurs %d times" % original.count(text)))
            print("%-70s not applied" % name, flush=True)
            continue
        t0 = time.time()
        with open(path, "w") as fh:
            fh.write(original.replace(text, repl))
        try:
            verdict, detail = build_and_test(args.slow)
        finally:
            with open(path, "w") as fh:
                fh.write(original)
        results.append((name, verdict, detail))
        print("%-70s %-9s %s (%.0f s)" % (name, verdict, detail.splitlines()[0] if detail else "", time.time() - t0),
              flush=True)

    caught = sum(1 for r in results if r[1] == "caught")
    print("\n%d mutations, %d caught, %d survived, %d not applied or not built" %
          (len(results), caught, sum(1 for r in results if r[1] == "survived"),
           sum(1 for r in results if r[1] not in ("caught", "survived"))))
    for name, verdict, _ in results:
        if verdict != "caught":
            print("  %s: %s" % (verdict, name))
    # Restore the scratch binary to the unchanged tree for the next run.
    run(["cmake", "--build", build, "-j", args.jobs, "--target", "orchard_tests"], ROOT)


if __name__ == "__main__":
    main()
