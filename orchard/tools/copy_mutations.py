#!/usr/bin/env python3
"""A sweep of one-line changes to the proof, one at a time: every kind of
constraint of the action circuit (copies, constants, gate terms, boolean
checks, lookups; and, found in the source, each named polynomial of the gate
code times zero, each place that makes a copy or fixes a constant left out,
and each selector or tag enable with its run of rows cut by one at either
end: "row range"; and each constant a check is written in moved by one in
the gate and in the witness that fills it together, the constants t_p and t_q
themselves, and each public input the action's decoder reads modulo p:
"bound") and, from argument_mutations.py beside this file when it
is there, the steps of the argument and the transcript in zk/ (a survivor
there is printed with argument_mutations.HARMLESS's reason, one of the row
ranges with ROW_HARMLESS's).

Each change is applied alone to a scratch copy of the tree. A change to the
circuit regenerates the built-in verifying key first (build/orchard/
zuv-action-verifying-key > orchard/action_verifying_key.cpp), as a developer
changing the circuit would, so the key check and the pinned digests are no
guard; those two tests (the verifying key's pinned digest, the pinned proof
bytes) are the only ones left out. The tests run in stages, stopping at the
first failure: the wiring test, the circuit and gadget tests with the
constraint coverage, then (zk/ changes) the zk tests, then every other test
of the orchard and zk test programs (proofs: minutes). A change is caught when
a test fails, when the circuit no longer builds its key, or when the tree no
longer compiles (reported apart); a survivor is a change no test answers for.

    orchard/tools/copy_mutations.py [--parallel N] [--jobs N] [--only SUBSTRING,...] [--kind KIND,...]
                                    [--fast] [--every] [--without TESTS] [--scratch DIR] [--list]

--parallel runs that many changes at once, each in its own scratch tree
(DIR/w0, DIR/w1, ...; the first run builds each tree once, through the
compiler cache), --jobs is each build's -j. --fast stops after the circuit
stage (a survivor there is then only a candidate). --every runs the stage
that catches a change whole and names every test failing in it (which tests
answer for the change, not only the first in order). The scratch trees are
copies of the working tree's tracked files; they stay for the next run.
"""
import argparse
import concurrent.futures
import importlib.util
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# (name, file, text, replacement): `text` must occur exactly once in `file`.
A = "orchard/circuit_action.cpp"
E = "orchard/circuit_ecc.cpp"
C = "orchard/circuit_commit.cpp"
P = "orchard/circuit_poseidon.cpp"
S = "orchard/circuit_sinsemilla.cpp"
R = "orchard/circuit_range.cpp"

COPIES = [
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


# ---- hand-overs inside the gadgets: copies between a gadget's own regions ----

# NoteCommit's decomposition rows (lay_out): row 8 x(g_d), 10 x(pk_d), 12 v,
# 13 rho, 15 psi; columns 0 the value, 1-3 its parts (piece, sub-piece, z_13).
_LAY_FIRST = "    copy_with_value(r, d.first[col].cell, c[col], row, d.first[col].value);"
_LAY_SECOND = "      if (d.second[col]) copy_with_value(r, d.second[col]->cell, c[col], row + 1, d.second[col]->value);"
_LAY_Z = "    copy_with_value(r, z[d.words], c[3], row + 1, layout.asg().value(z[d.words]));"
_NC_ROWS = {8: "x(g_d)", 10: "x(pk_d)", 12: "v", 13: "rho", 15: "psi"}
_NC_FIRST = {
    8: ["x(g_d)", "b_0", "piece a", "a's z_13"],
    10: ["x(pk_d)", "b_3", "piece c", "c's z_13"],
    12: ["v", "d_2", "d_3", "e_0"],
    13: ["rho", "e_1", "piece f", "f's z_13"],
    15: ["psi", "g_1", "g_2", "g's z_13"],
}
_NC_SECOND = {8: {1: "b_1"}, 10: {1: "d_0"}, 13: {1: "g_0"}, 15: {0: "h_0", 1: "h_1"}}

NOTE_COMMIT = []
for _row, _parts in _NC_FIRST.items():
    for _col, _what in enumerate(_parts):
        NOTE_COMMIT.append((
            "NoteCommit: %s into the %s decomposition row re-witnessed" % (_what, _NC_ROWS[_row]), C, _LAY_FIRST,
            "    if (row == %d && col == %d) r.assign_advice(c[col], row, d.first[col].value);\n"
            "    else copy_with_value(r, d.first[col].cell, c[col], row, d.first[col].value);" % (_row, _col)))
for _row, _cols in _NC_SECOND.items():
    for _col, _what in _cols.items():
        NOTE_COMMIT.append((
            "NoteCommit: %s into the %s canonicity row re-witnessed" % (_what, _NC_ROWS[_row]), C, _LAY_SECOND,
            "      if (d.second[col] && row == %d && col == %d) r.assign_advice(c[col], row + 1, d.second[col]->value);\n"
            "      else if (d.second[col]) copy_with_value(r, d.second[col]->cell, c[col], row + 1, d.second[col]->value);"
            % (_row, _col)))
for _row in (8, 10, 13, 15):
    NOTE_COMMIT.append((
        "NoteCommit: the last running sum of the %s prime check re-witnessed" % _NC_ROWS[_row], C, _LAY_Z,
        "    if (row == %d) r.assign_advice(c[3], row + 1, layout.asg().value(z[d.words]));\n"
        "    else copy_with_value(r, z[d.words], c[3], row + 1, layout.asg().value(z[d.words]));" % _row))
NOTE_COMMIT += [
    ("NoteCommit: piece b into its gate row re-witnessed", C, "copy(h.z[1][0], 0, 0, piece(1));", "put(0, 0, piece(1));"),
    ("NoteCommit: piece d into its gate row re-witnessed", C, "copy(h.z[3][0], 0, 2, piece(3));", "put(0, 2, piece(3));"),
    ("NoteCommit: d_3 (d's running sum) re-witnessed", C, "const Cell d3 = copy(h.z[3][1], 2, 3, w.d3);",
     "const Cell d3 = put(2, 3, w.d3);"),
    ("NoteCommit: piece e into its gate row re-witnessed", C, "copy(h.z[4][0], 0, 4, piece(4));", "put(0, 4, piece(4));"),
    ("NoteCommit: piece g into its gate row re-witnessed", C, "copy(h.z[6][0], 0, 5, piece(6));", "put(0, 5, piece(6));"),
    ("NoteCommit: g_2 (g's running sum) re-witnessed", C, "const Cell g2 = copy(h.z[6][1], 1, 6, w.g2);",
     "const Cell g2 = put(1, 6, w.g2);"),
    ("NoteCommit: piece h into its gate row re-witnessed", C, "copy(h.z[7][0], 0, 7, piece(7));", "put(0, 7, piece(7));"),
    ("NoteCommit: the y-sign bit of g_d into the y check re-witnessed", C,
     "  copy_with_value(r, lsb, c[1], row, w.lsb);",
     "  if (row == 17) r.assign_advice(c[1], row, w.lsb);\n  else copy_with_value(r, lsb, c[1], row, w.lsb);"),
    ("NoteCommit: the y-sign bit of pk_d into the y check re-witnessed", C,
     "  copy_with_value(r, lsb, c[1], row, w.lsb);",
     "  if (row == 19) r.assign_advice(c[1], row, w.lsb);\n  else copy_with_value(r, lsb, c[1], row, w.lsb);"),
    ("NoteCommit: k_1 (z_1 of j) into the y check re-witnessed", C,
     "copy_with_value(r, zj[1], c[1], row + 1, layout.asg().value(zj[1]));",
     "r.assign_advice(c[1], row + 1, layout.asg().value(zj[1]));"),
    ("NoteCommit: z_13 of j into the y check re-witnessed", C,
     "copy_with_value(r, zj[13], c[2], row + 1, layout.asg().value(zj[13]));",
     "r.assign_advice(c[2], row + 1, layout.asg().value(zj[13]));"),
    ("NoteCommit: z_13 of j prime into the y check re-witnessed", C,
     "copy_with_value(r, zjp[13], c[4], row + 1, layout.asg().value(zjp[13]));",
     "r.assign_advice(c[4], row + 1, layout.asg().value(zjp[13]));"),
]
COMMIT_IVK = [
    ("CommitIvk: piece a into its canonicity row re-witnessed", C, "copy(h.z[0][0], 1, 0, w.hash.pieces[0].value);",
     "put(1, 0, w.hash.pieces[0].value);"),
    ("CommitIvk: piece b into its canonicity row re-witnessed", C, "copy(h.z[1][0], 2, 0, w.hash.pieces[1].value);",
     "put(2, 0, w.hash.pieces[1].value);"),
    ("CommitIvk: a's z_13 re-witnessed", C, "copy(h.z[0][13], 6, 0, w.hash.z[13]);", "put(6, 0, w.hash.z[13]);"),
    ("CommitIvk: piece c into its canonicity row re-witnessed", C, "copy(h.z[2][0], 1, 1, w.hash.pieces[2].value);",
     "put(1, 1, w.hash.pieces[2].value);"),
    ("CommitIvk: piece d into its canonicity row re-witnessed", C, "copy(h.z[3][0], 2, 1, w.hash.pieces[3].value);",
     "put(2, 1, w.hash.pieces[3].value);"),
    ("CommitIvk: c's z_13 re-witnessed", C, "copy(h.z[2][13], 5, 1, w.hash.z[26 + 13]);", "put(5, 1, w.hash.z[26 + 13]);"),
    ("CommitIvk: the a prime check's last running sum re-witnessed", C, "copy(za[13], 8, 0, asg.value(za[13]));",
     "put(8, 0, asg.value(za[13]));"),
    ("CommitIvk: the b_2 c prime check's last running sum re-witnessed", C, "copy(zb2c[14], 7, 1, asg.value(zb2c[14]));",
     "put(7, 1, asg.value(zb2c[14]));"),
]
MERKLE = [
    ("Merkle: the hash's pieces into the decomposition re-witnessed", S,
     "for (std::size_t p = 0; p < 3; ++p) copy_with_value(d, h.z[p][0], col[p], 0, w.hash.pieces[p].value);",
     "for (std::size_t p = 0; p < 3; ++p) d.assign_advice(col[p], 0, w.hash.pieces[p].value);"),
    ("Merkle: piece a alone into the decomposition re-witnessed", S,
     "for (std::size_t p = 0; p < 3; ++p) copy_with_value(d, h.z[p][0], col[p], 0, w.hash.pieces[p].value);",
     "for (std::size_t p = 0; p < 3; ++p)\n    if (p == 0) d.assign_advice(col[p], 0, w.hash.pieces[p].value);\n"
     "    else copy_with_value(d, h.z[p][0], col[p], 0, w.hash.pieces[p].value);"),
    ("Merkle: z_1 of piece a re-witnessed", S, "copy_with_value(d, h.z[0][1], col[0], 1, w.hash.z[1]);",
     "d.assign_advice(col[0], 1, w.hash.z[1]);"),
    ("Merkle: z_1 of piece b re-witnessed", S, "copy_with_value(d, h.z[1][1], col[1], 1, w.hash.z[26]);",
     "d.assign_advice(col[1], 1, w.hash.z[26]);"),
]

# ---- gate terms and boolean checks (the circuit's gates change: the key is regenerated) ----

BOOLEANS = [
    ("Merkle cond-swap: the swap bit's boolean check dropped", S, '{{"bit boolean", b * (one - b)},', "{"),
    ("variable-base: the step's bit boolean check dropped", E, '{"bit boolean", bool_check(k)},', ""),
    ("variable-base: the last bit's boolean check dropped", E, '{{"bit 0 boolean", bool_check(k0)},', "{"),
    ("variable-base: the complete rounds' bit boolean checks dropped", E,
     'bits_row.push_back({"bit " + std::to_string(i) + " boolean", bool_check(k)});', ""),
    ("NoteCommit: b_1 boolean dropped", C, '{{"b_1 boolean", bool_check(c[2].cur())},', "{"),
    ("NoteCommit: b_2 (y sign of g_d) boolean dropped", C, '{"b_2 boolean", bool_check(c[1].next())},', ""),
    ("NoteCommit: d_0 boolean dropped", C, '{{"d_0 boolean", bool_check(c[1].cur())},', "{"),
    ("NoteCommit: d_1 (y sign of pk_d) boolean dropped", C, '{"d_1 boolean", bool_check(c[2].cur())},', ""),
    ("NoteCommit: g_0 boolean dropped", C, '{{"g_0 boolean", bool_check(c[1].cur())},', "{"),
    ("NoteCommit: h_1 boolean dropped", C, '{{"h_1 boolean", bool_check(c[2].cur())}, ', "{"),
    ("NoteCommit: k_3 boolean dropped", C, '{{"k_3 boolean", bool_check(k3)},', "{"),
    ("CommitIvk: b_1 boolean dropped", C, '{{"b_1 boolean", bool_check(b1)},', "{"),
    ("CommitIvk: d_1 boolean dropped", C, '{"d_1 boolean", bool_check(d1)},', ""),
    ("base-field canonicity: alpha_2 boolean dropped", E, '{"alpha_2 boolean", bool_check(alpha_2)},', ""),
    ("short fixed-base: sign is +-1 dropped", E, '{{"sign is +-1", a[5].cur() * a[5].cur() - one},', "{"),
]
GATE_TERMS = [
    ("action: value balance without the sign", A, '{"value balance", v_old - v_new - sign * magnitude}',
     '{"value balance", v_old - v_new - magnitude * magnitude}'),
    ("action: root is the anchor dropped", A, '{"root is the anchor unless v_old = 0", v_old * (root - anchor)},', ""),
    ("action: nf scalar without psi", A, '{"nf scalar", scalar - (hash + psi)}', '{"nf scalar", scalar - hash - psi * hash}'),
    ("Merkle cond-swap: left ignores the bit", S, '{"left", left - (node + b * (sib - node))},', ""),
    ("Merkle decomposition: the level check dropped", S, '{{"level", a0 - l},', "{"),
    ("Merkle decomposition: middle piece without b_2", S, '{"middle piece", z1_b - (b1 + b2 * pow2(5))}',
     '{"middle piece", z1_b * b2 - b1 * b2}'),
    ("Sinsemilla step: lambda2 squared without x_A", S, "on * (l2 * l2 - (xa_next + x_r + xa))",
     "on * (l2 * l2 - (xa_next + x_r)) * xa"),
    ("complete addition: the P = O case dropped", E, '{"x when P is the identity", (one - xp * beta) * (xr - xq)},', ""),
    ("complete addition: opposite points' x dropped", E, '{"x of opposite points", (one - dx * alpha - sy * delta) * xr},',
     ""),
    ("incomplete addition: y dropped", E, '{"y", (yr + yq) * (xp - xq) - (yp - yq) * (xq - xr)}}',
     '{"y", (yr + yq) * (xp - xq) * (yp - yq) * (xq - xr)}}'),
    ("fixed-base window: the window range dropped", E, 'out.push_back({"window range", range_check(k, 8)});', ""),
    ("fixed-base window: the y sign dropped", E, 'out.push_back({"y sign", u * u - a[1].cur() - fixed_z.cur()});', ""),
    ("fixed-base window: on curve dropped", E, 'out.push_back({"on curve", on_curve(a[0].cur(), a[1].cur())});', ""),
    ("base-field canonicity: top bit bounds alpha_0 to 132 bits dropped", E,
     '{"top bit bounds alpha_0 to 132 bits", alpha_2 * (z44 - z84 * pow2(120))},', ""),
    ("variable-base: the base x continuing dropped", E, 'loop.push_back({"base x continues", xt - a[0].next()});', ""),
    ("variable-base: the first addition without the bit", E,
     '{"first addition", l1 * (xa - xt) * two() - y_a2 + (k * two() - one) * yt * two()},',
     '{"first addition", (l1 * (xa - xt) * two() - y_a2) * yt},'),
    ("variable-base overflow: top bit bounds s dropped", E, '{"top bit bounds s", k254 * z13},', ""),
    ("variable-base overflow: s without the top bit", E, '{{"s", s - (alpha + k254 * pow2(130))},', "{"),
    ("variable-base double: lambda dropped", E, '{{"lambda", yt * lambda_d * two() - xt * xt * three()},', "{"),
    ("variable-base last bit: y of B dropped", E, ',\n                      {"y of B", a[1].cur() + (one - k0) * a[1].next()}}', "}"),
    ("NoteCommit: the top bit bounds a 130-bit part dropped", C,
     'out.push_back({"top bit bounds " + t.bounded_name + " below 2^130", bit * z13});', ""),
    ("NoteCommit: the top bit clears the middle part dropped", C,
     'if (t.middle) out.push_back({"top bit clears " + t.middle_name, bit * t.middle->e});', ""),
    ("NoteCommit: the prime of the low part dropped", C, 'out.push_back({t.low_name + " prime", low + shift(t.bits) - prime});',
     ""),
    ("NoteCommit: the top bit bounds the low part below t_p dropped", C,
     'out.push_back({"top bit bounds " + t.low_name + " below t_p", bit * z_prime});', ""),
    ("NoteCommit: y's j without the sign bit", C, '{"j", j - (lsb + k0 * pow2(1) + k1 * pow2(10))},',
     '{"j", (j - (k0 * pow2(1) + k1 * pow2(10))) * lsb},'),
    ("NoteCommit: y's top bit bounds j below 2^130 dropped", C, '{"top bit bounds j below 2^130", k3 * z13_j},', ""),
    ("NoteCommit: the b gate without b_2", C, "c[0].cur() - (c[1].cur() + c[2].cur() * pow2(4) + c[1].next() * pow2(5) +",
     "c[0].cur() * c[1].next() - (c[1].cur() + c[2].cur() * pow2(4) +"),
    ("CommitIvk: ak top bit bounds a below t_p dropped", C, '{"ak top bit bounds a below t_p", b1 * z13_a_prime},', ""),
    ("CommitIvk: nk top bit clears d_0 dropped", C, '{"nk top bit clears d_0", d1 * d0},', ""),
    ("CommitIvk: b without b_2", C, '{"b", b - (b0 + b1 * pow2(4) + b2 * pow2(5))},', '{"b", (b - (b0 + b1 * pow2(4))) * b2},'),
    ("Poseidon: a round without the third state", P, "t[0] * mds(i, 0) + t[1] * mds(i, 1) + t[2] * mds(i, 2)",
     "t[0] * mds(i, 0) + t[1] * mds(i, 1)"),
]

# ---- lookups (the tags are fixed columns: the key is regenerated) ----

LOOKUPS = [
    ("range check: the last word not looked up", R, "if (i < words) r.assign_fixed(tag_, i, Fp::from_u64(2));",
     "if (i + 1 < words) r.assign_fixed(tag_, i, Fp::from_u64(2));"),
    ("range check: the first word not looked up", R, "if (i < words) r.assign_fixed(tag_, i, Fp::from_u64(2));",
     "if (i > 0 && i < words) r.assign_fixed(tag_, i, Fp::from_u64(2));"),
    ("short range check: the word not looked up", R, "  r.assign_fixed(tag_, 0, Fp::one());\n", ""),
    ("short range check: the shifted word not looked up", R, "  r.assign_fixed(tag_, 1, Fp::one());\n", ""),
    ("range lookup: the running sum's word without z_(i+1)", R, "running * (z.cur() - z.next() * pow2(10))",
     "running * z.cur() * z.next()"),
    ("Sinsemilla lookup: y of S(word) not looked up", S,
     "{m, on * xp + (one - on) * s0.x, on * y_p + (one - on) * s0.y},\n            {table.index, table.x, table.y}",
     "{m, on * xp + (one - on) * s0.x},\n            {table.index, table.x}"),
    ("Sinsemilla lookup: the word of a piece's inner rows not looked up", S,
     "const Expression m = inner * (z - z_next * pow2(10)) + (last + piece_end) * z;",
     "const Expression m = (last + piece_end) * z;"),
]

# ---- every gate polynomial, found in the gate code itself ----

GATE_FILES = [A, E, C, P, S, R]


def _scan(s, i, commas=True):
    """The index of the first ',' (unless not `commas`) or closing bracket at depth 0 from i (strings
    skipped), or -1."""
    depth, in_string = 0, False
    while i < len(s):
        ch = s[i]
        if in_string:
            if ch == "\\":
                i += 2
                continue
            if ch == '"':
                in_string = False
        elif ch == '"':
            in_string = True
        elif ch in "([{":
            depth += 1
        elif ch in ")]}":
            if depth == 0:
                return i
            depth -= 1
        elif commas and ch == "," and depth == 0:
            return i
        i += 1
    return -1


def polynomial_drops():
    """One change per named polynomial {"name", expression} of the gate code: the expression times zero,
    so the gate keeps its name and degree and holds for any values. Written out from the source, so a
    new polynomial is in the sweep without a list to keep. Where the same text occurs twice in a file,
    the text is widened to the left until it is unique."""
    out = []
    for rel in GATE_FILES:
        with open(os.path.join(ROOT, rel)) as fh:
            s = fh.read()
        for at in [i for i in range(len(s)) if s.startswith('{"', i)]:
            name_end = _scan(s, at + 1)
            if name_end < 0 or s[name_end] != ",":
                continue
            expr_end = _scan(s, name_end + 1)
            if expr_end < 0 or s[expr_end] != "}":
                continue
            expr = s[name_end + 1:expr_end].strip()
            if not expr:
                continue
            start = at
            while s.count(s[start:expr_end + 1]) > 1:
                start -= 1
            text = s[start:expr_end + 1]
            repl = s[start:name_end + 1] + " (" + expr + ") * Fp::zero()}"
            label = "%s: %s times zero" % (rel.split("/")[-1][len("circuit_"):-len(".cpp")],
                                           " ".join(s[at + 1:name_end].split()))
            seen = sum(1 for m in out if m[0].split(" (at ")[0] == label)
            if seen:  # the same name in another gate of the file: told apart by the line
                label += " (at line %d)" % (s.count("\n", 0, at) + 1)
            out.append((label, rel, text, repl))
    return out


def _args(s, open_paren):
    """The top-level arguments of the call whose '(' is at open_paren, and the index of its ')'."""
    args, i = [], open_paren + 1
    while True:
        j = _scan(s, i)
        if j < 0:
            return None, -1
        args.append(s[i:j].strip())
        if s[j] != ",":
            return args, j
        i = j + 1


def copy_site_drops():
    """One change per place of the layout code that makes a copy, found in the source: each
    copy_with_value(r, from, col, row, v) written as r.assign_advice(col, row, v) (the cell keeps
    the prover's value, nothing ties it to `from`), each x.constrain_equal(a, b) and
    x.constrain_constant(cell, v) left out and each assign_advice_from_constant(col, row, v) written
    as assign_advice(col, row, v). A new place is in
    the sweep without a list to keep."""
    out = []
    for rel in GATE_FILES + ["orchard/circuit_layout.cpp"]:
        with open(os.path.join(ROOT, rel)) as fh:
            s = fh.read()
        short = rel.split("/")[-1][len("circuit_"):-len(".cpp")]
        for m in re.finditer(r"\bcopy_with_value\(|([A-Za-z_][A-Za-z0-9_]*)\.constrain_equal\(|"
                             r"([A-Za-z_][A-Za-z0-9_]*)\.assign_advice_from_constant\(|"
                             r"[A-Za-z_][A-Za-z0-9_]*\.constrain_constant\(", s):
            args, close = _args(s, m.end() - 1)
            if args is None:
                continue
            line = s.count("\n", 0, m.start()) + 1
            text = s[m.start():close + 1]
            if m.group(0).startswith("copy_with_value"):
                if len(args) != 5 or s[m.start() - 1:m.start()] in ("_", ":") or s.rfind("Cell copy_with_value", 0,
                                                                                          m.end()) == m.start() - 5:
                    continue
                r, frm, col, row, value = args
                repl = "((void)(%s), (%s).assign_advice(%s, %s, %s))" % (frm, r, col, row, value)
                label = "%s: the copy from %s at line %d dropped" % (short, " ".join(frm.split()), line)
            elif "constrain_constant" in m.group(0):
                if len(args) != 2:
                    continue
                repl = "((void)(%s), (void)(%s))" % tuple(args)
                label = "%s: %s tied to the constant %s at line %d dropped" % (short, args[0], args[1], line)
            elif "constrain_equal" in m.group(0):
                if len(args) != 2:
                    continue
                repl = "((void)(%s), (void)(%s))" % tuple(args)
                label = "%s: the copy of %s and %s at line %d dropped" % (short, args[0], args[1], line)
            else:
                if len(args) != 3:
                    continue
                repl = "%s.assign_advice(%s)" % (m.group(2), ", ".join(args))
                label = "%s: the constant %s at line %d not fixed" % (short, " ".join(args[2].split()), line)
            start = m.start()
            while s.count(s[start:close + 1]) > 1:  # the same call twice in the file: widened to the left
                start -= 1
            out.append((label, rel, s[start:close + 1], s[start:m.start()] + repl))
    return out


# ---- row ranges: every selector or tag enable of the layout code with its run cut by one row ----

_CUT_HELPER = """#include <functional>
namespace zuv_cut {
// Holds back the first or the last of the calls made through it.
struct Site {
  explicit Site(bool last) : last_(last) {}
  void call(std::function<void()> f) {
    if (!last_) {
      if (seen_) f();
      seen_ = true;
      return;
    }
    if (pending_) pending_();
    pending_ = std::move(f);
  }
  bool last_, seen_ = false;
  std::function<void()> pending_;
};
}  // namespace zuv_cut
"""
_NAMESPACE = "namespace zuv::orchard::circuit {\n"


def _match(s, i):
    """The index of the bracket closing the one at s[i] (strings skipped)."""
    return _scan(s, i + 1, commas=False)


def _statement_end(s, i):
    """The end (exclusive) of the statement starting at s[i]: a block, a for or if with its body, or up to ';'."""
    while s[i].isspace():
        i += 1
    if s[i] == "{":
        return _match(s, i) + 1
    m = re.match(r"(for|if|while)\s*\(", s[i:])
    if m:
        close = _match(s, i + m.end() - 1)
        end = _statement_end(s, close + 1)
        if m.group(1) == "if":
            rest = re.match(r"\s*else\b", s[end:])
            if rest:
                end = _statement_end(s, end + rest.end())
        return end
    depth, j = 0, i
    while j < len(s):
        if s[j] in "([{":
            depth += 1
        elif s[j] in ")]}":
            depth -= 1
        elif s[j] == ";" and depth == 0:
            return j + 1
        j += 1
    return len(s)


def _outer_loop(s, at):
    """The start of the outermost for statement holding position `at` (within its function), or None."""
    best = None
    for m in re.finditer(r"\bfor\s*\(", s[:at]):
        if _statement_end(s, m.start()) > at:
            best = m.start() if best is None else min(best, m.start())
    return best


def _ternary(e):
    """(condition, then, else) of a top-level `c ? a : b`, or None."""
    depth, q = 0, None
    for i, ch in enumerate(e):
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        elif depth == 0 and ch == "?" and q is None:
            q = i
        elif depth == 0 and ch == ":" and q is not None and e[i - 1] != ":" and e[i + 1:i + 2] != ":":
            return e[:q].strip(), e[q + 1:i].strip(), e[i + 1:].strip()
    return None


def row_range_cuts():
    """One change per end of each run of rows a selector or tag is enabled on, found in the layout code:
    each x.enable_selector(s, row) and each x.assign_fixed(tag_, row, v) (a tag column's enable) inside a
    loop, with the first row it enables in each region left out, and then the last (a `c ? s1 : s2`
    selector counts as two, each cut on the rows it is chosen); an enable outside any loop has one row,
    left out. The loop's own code decides the rows: the call is held back through a zuv_cut::Site
    declared before the outermost loop, which drops the first call, or holds each call until the next
    and never makes the last. A new enable is in the sweep without a list to keep."""
    out = []
    for rel in GATE_FILES:
        with open(os.path.join(ROOT, rel)) as fh:
            s = fh.read()
        short = rel.split("/")[-1][len("circuit_"):-len(".cpp")]
        for m in re.finditer(r"\b([A-Za-z_][A-Za-z0-9_]*)\.(enable_selector|assign_fixed)\(", s):
            args, close = _args(s, m.end() - 1)
            if args is None:
                continue
            region, what = m.group(1), m.group(2)
            if what == "assign_fixed" and not args[0].endswith("tag_"):
                continue  # a fixed column of values (round constants, window tables), not an enable
            line = s.count("\n", 0, m.start()) + 1
            call = s[m.start():close + 1]
            loop = _outer_loop(s, m.start())
            kind = "selector" if what == "enable_selector" else "tag"
            if loop is None:
                start = m.start()
                while s.count(s[start:close + 1]) > 1:
                    start -= 1
                label = "%s: %s %s at line %d left off its only row" % (short, kind, args[0], line)
                out.append((label, rel, s[start:close + 1], s[start:m.start()] + "((void)0)"))
                continue
            code_before = re.sub(r"//[^\n]*", "", s[:loop]).rstrip()
            before = code_before[-1:]
            if before not in (";", "{", "}"):
                continue  # a loop that is the body of another statement: no place to declare the site
            indent = s[s.rfind("\n", 0, loop) + 1:loop]

            def held(sel):
                if what == "enable_selector":
                    return ("zuv_cut_site.call([zuv_r = %s, zuv_s = (%s), zuv_row = (%s)]() mutable "
                            "{ zuv_r.enable_selector(zuv_s, zuv_row); })" % (region, sel, args[1]))
                return ("zuv_cut_site.call([zuv_r = %s, zuv_c = (%s), zuv_row = (%s), zuv_v = (%s)]() mutable "
                        "{ (void)zuv_r.assign_fixed(zuv_c, zuv_row, zuv_v); })" % (region, args[0], args[1], args[2]))

            arms = [(args[0], held(args[0]))]
            t = _ternary(args[0]) if what == "enable_selector" else None
            if t:
                c, a, b = t
                plain = lambda sel: "%s.enable_selector(%s, %s)" % (region, sel, args[1])
                arms = [("%s (where %s)" % (a, c), "((%s) ? %s : %s)" % (c, held(a), plain(b))),
                        ("%s (where not %s)" % (b, c), "((%s) ? %s : %s)" % (c, plain(a), held(b)))]
            text = s[loop:close + 1]
            for arm, new_call in arms:
                for last in (False, True):
                    label = "%s: %s %s at line %d without its %s row" % (short, kind, arm, line,
                                                                         "last" if last else "first")
                    repl = "zuv_cut::Site zuv_cut_site(%s);\n%s%s%s" % ("true" if last else "false", indent,
                                                                       s[loop:m.start()], new_call)
                    out.append((label, rel, _NAMESPACE, _CUT_HELPER + _NAMESPACE))
                    out.append((label, rel, text, repl))
    return out


# Why a row-range change no test answers for cannot weaken the statement.
ROW_HARMLESS = {}


# ---- bounds: each constant a check is written in, moved by one in the gate and its witness together ----

# The constants: t_p, t_q, the shifts 2^bits - t_p, powers of two and small integers.
_BOUND_TOKEN = re.compile(r"\bt_p\(\)|\bt_q\(\)|\bshift\([^()]*\)|\bpow2\(\d+\)|\bFp::from_u64\(\d+\)")
# The sites of t_p, t_q and the shifts: each must be moved by some change of the family.
_BOUND_SITE = re.compile(r"\bt_p\(\)|\bt_q\(\)|\bshift\(")
_MOVES = (("+", "one more"), ("-", "one less"))


def _unique(s, start, end):
    """s[start:end] widened to the left until it occurs once in s; returns its start."""
    while s.count(s[start:end]) > 1:
        start -= 1
    return start


def _key(name):
    return re.sub(r"[\s_]", "", name)


def _polynomials(s):
    """(at, name text, literal part of the name, expression start, expression end) of every
    {name, expression} in the gate code whose name holds a string literal (`"x"` or `t.n + " x"`)."""
    out = []
    for at in [i for i in range(len(s)) if s[i] == "{"]:
        name_end = _scan(s, at + 1)
        if name_end < 0 or s[name_end] != ",":
            continue
        name = s[at + 1:name_end].strip()
        m = re.fullmatch(r'(?:([A-Za-z_][\w.]*) \+ )?"([^"]*)"', name)
        if not m:
            continue
        expr_end = _scan(s, name_end + 1)
        if expr_end < 0 or s[expr_end] != "}" or not s[name_end + 1:expr_end].strip():
            continue
        out.append((at, name, m.group(2), name_end + 1, expr_end))
    return out


def _witness_lines(s):
    """(start, end, member, text) of each `w.member = ...;` or `c.member = ...;` line of the witness code."""
    return [(m.start(), m.end(), m.group(1), m.group(0))
            for m in re.finditer(r"(?m)^\s*[wc]\.(\w+) = [^;]*;", s)]


def bound_moves():
    """One change per constant of a gate polynomial, moved up and down by one, together with the
    witness line that computes the cell the polynomial defines: the `w.`/`c.` member whose name is
    the polynomial's without spaces and underscores ("b_2 c prime" and w.b2c_prime), the nearest one
    in the file, when that line holds the same constant. A polynomial computed for several parts
    under one name (NoteCommit's `t.low_name + " prime"`) is moved for each part alone, read from
    the low names its table gives. Polynomials whose name says "top bit" have their constants moved
    in the gate alone (no witness computes them), and so do t_p, t_q and the shifts without a
    witness line. Then the constants themselves (t_p and t_q, the shift 2^bits - t_p) and, in the
    action's decoder, each public input read modulo p instead of refused at or above p. Found in
    the source: a new check is in the sweep without a list to keep, and a site of t_p, t_q or a
    shift that no change moves stops the sweep (bound_sites_left)."""
    out = []
    for rel in GATE_FILES:
        with open(os.path.join(ROOT, rel)) as fh:
            s = fh.read()
        short = rel.split("/")[-1][len("circuit_"):-len(".cpp")]
        lines = _witness_lines(s)
        for at, name, literal, e0, e1 in _polynomials(s):
            expr = s[e0:e1]
            tokens = sorted(set(_BOUND_TOKEN.findall(expr)), key=expr.find)
            if not tokens:
                continue
            parts = [(None, literal)]
            generic = name != '"%s"' % literal
            if generic:  # one polynomial for every part of a table: its low names
                field = name.split(" + ")[0].split(".")[-1]
                index = {"middle_name": 1, "bounded_name": 2, "low_name": 3}.get(field)
                if index is None:
                    continue
                parts = []
                for t in re.finditer(r"Top\{([^{}]*(?:\{[^{}]*\}[^{}]*)*)\}", s):
                    strings = re.findall(r'"([^"]*)"', t.group(1))
                    if len(strings) == 3:
                        parts.append((strings[index - 1], strings[index - 1] + literal))
            p_start = _unique(s, at, e1 + 1)
            for part, full in parts:
                key = _key(full)
                cands = [ln for ln in lines if _key(ln[2]) == key]
                line = min(cands, key=lambda ln: abs(ln[0] - at)) if cands else None
                for tok in tokens:
                    top_bit = "top bit" in literal
                    # The witness's own spelling of the constant (a shift by a number where the gate has t.bits).
                    wtok = None
                    if line is not None:
                        if tok in line[3]:
                            wtok = tok
                        elif tok.startswith("shift(") and re.search(r"\bshift\([^()]*\)", line[3]):
                            wtok = re.search(r"\bshift\([^()]*\)", line[3]).group(0)
                    paired = wtok is not None
                    if not paired and not top_bit and not _BOUND_SITE.match(tok):
                        continue
                    for sign, words in _MOVES:
                        moved = "(%s %s Fp::one())" % (tok, sign)
                        if part is not None:
                            moved = '(%s == "%s" ? %s : %s)' % (name.split(" + ")[0], part, moved, tok)
                        label = "%s: %s in \"%s\" at line %d %s%s" % (
                            short, tok, full, s.count("\n", 0, at) + 1, words,
                            " with its witness" if paired else " in the gate")
                        new_expr = expr.replace(tok, moved)
                        out.append((label, rel, s[p_start:e1 + 1], s[p_start:e0] + new_expr + s[e1:e1 + 1]))
                        if paired:
                            l_start = _unique(s, line[0], line[1])
                            text = s[l_start:line[1]]
                            out.append((label, rel, text, text.replace(wtok, "(%s %s Fp::one())" % (wtok, sign))))

    # The constants themselves: every gate and witness that reads them moves with them.
    lay = "orchard/circuit_layout.cpp"
    with open(os.path.join(ROOT, lay)) as fh:
        s = fh.read()
    for m in re.finditer(r"const Limbs& (t_[pq])_limbs\(\) \{\s*static const Limbs t = \{0x([0-9a-f]+)ULL", s):
        for sign, words in _MOVES:
            v = int(m.group(2), 16) + (1 if sign == "+" else -1)
            out.append(("layout: %s %s" % (m.group(1), words), lay, m.group(0),
                        m.group(0).replace("0x" + m.group(2), "0x%0*x" % (len(m.group(2)), v))))
    com = "orchard/circuit_commit.cpp"
    with open(os.path.join(ROOT, com)) as fh:
        s = fh.read()
    m = re.search(r"Fp shift\(unsigned bits\) \{ return ([^;]*); \}", s)
    if m:
        for sign, words in _MOVES:
            out.append(("commit: every shift 2^bits - t_p %s" % words, com, m.group(0),
                        m.group(0).replace(m.group(1), "(%s) %s Fp::one()" % (m.group(1), sign))))

    # The decoder of the public inputs: each read modulo p, so that x and x + p are one value.
    act = "orchard/circuit_action.cpp"
    with open(os.path.join(ROOT, act)) as fh:
        s = fh.read()
    for m in re.finditer(r"Fp::from_bytes\(in\.(\w+)\)", s):
        out.append(("action: the public input %s read modulo p" % m.group(1), act, m.group(0),
                    "std::optional<Fp>(Fp::from_bytes_reduced(in.%s))" % m.group(1)))
    helper = "std::optional<AffinePoint> point(const Bytes32& b) {"
    mod_p = ("std::optional<AffinePoint> point(const Bytes32& b);\n"
             "std::optional<AffinePoint> point_mod_p(Bytes32 b) {\n"
             "  const bool sign = (b[31] & 0x80) != 0;\n  b[31] &= 0x7f;\n"
             "  b = Fp::from_bytes_reduced(b).to_bytes();\n  if (sign) b[31] |= 0x80;\n"
             "  return point(b);\n}\n")
    if s.count(helper) == 1:
        for m in re.finditer(r"\bpoint\(in\.(\w+)\)", s):
            label = "action: the public point %s read with its x modulo p" % m.group(1)
            out.append((label, act, helper, mod_p + helper))
            out.append((label, act, m.group(0), "point_mod_p(in.%s)" % m.group(1)))
    return out


def bound_sites_left(changes):
    """The sites of t_p, t_q and the shifts in the gate files that no change of `changes` edits."""
    left = []
    for rel in GATE_FILES:
        with open(os.path.join(ROOT, rel)) as fh:
            s = fh.read()
        edited = []
        for _, r, text, _ in changes:
            if r == rel and s.count(text) == 1:
                i = s.find(text)
                edited.append((i, i + len(text)))
        for m in _BOUND_SITE.finditer(s):
            if not any(a <= m.start() < b for a, b in edited):
                left.append("%s:%d: %s" % (rel, s.count("\n", 0, m.start()) + 1,
                                           s[s.rfind("\n", 0, m.start()) + 1:s.find("\n", m.start())].strip()))
    return left


KINDS = [
    ("boolean check", BOOLEANS),
    ("lookup", LOOKUPS),
    ("gate term", GATE_TERMS),
    ("copy", NOTE_COMMIT + COMMIT_IVK + MERKLE + [m for m in COPIES if "constant" not in m[0] and "= 0" not in m[0]]),
    ("constant", [m for m in COPIES if "constant" in m[0] or "= 0" in m[0]]),
    ("polynomial", polynomial_drops()),
    ("copy site", copy_site_drops()),
    ("row range", row_range_cuts()),
    ("bound", bound_moves()),
]
# Kept for callers of the older copy-only list.
MUTATIONS = [m for _, ms in KINDS for m in ms]


# The families a hostile review of the circuit found unguarded: run first.
REVIEW = [
    "NoteCommit: piece a into the x(g_d) decomposition row re-witnessed",
    "NoteCommit: piece b into its gate row re-witnessed",
    "NoteCommit: piece d into its gate row re-witnessed",
    "NoteCommit: piece h into its gate row re-witnessed",
    "NoteCommit: the y-sign bit of g_d into the y check re-witnessed",
    "NoteCommit: the y-sign bit of pk_d into the y check re-witnessed",
    "CommitIvk: piece b into its canonicity row re-witnessed",
    "Merkle cond-swap: the swap bit's boolean check dropped",
    "range check: the last word not looked up",
    "variable-base: the step's bit boolean check dropped",
    "variable-base: the last bit's boolean check dropped",
]


def _argument_module():
    """argument_mutations.py beside this file, when present: its MUTATIONS (the zk/ argument and
    transcript changes) and HARMLESS (why each expected survivor cannot weaken the statement)."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "argument_mutations.py")
    if not os.path.exists(path):
        return None
    spec = importlib.util.spec_from_file_location("argument_mutations", path)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


def argument_mutations():
    mod = _argument_module()
    return list(getattr(mod, "MUTATIONS", [])) if mod else []


def harmless():
    mod = _argument_module()
    return dict(getattr(mod, "HARMLESS", {})) if mod else {}


def grouped(mutations):
    """(name, [(file, text, replacement), ...]): consecutive entries that share a name are one change,
    applied together (a transcript step moved on the prover's side and the verifier's)."""
    out = []
    for name, rel, text, repl in mutations:
        if out and out[-1][0] == name:
            out[-1][1].append((rel, text, repl))
        else:
            out.append((name, [(rel, text, repl)]))
    return out


FAST = ":".join([
    "ActionWiring.*", "ActionCircuit.*", "ActionCoverage.*", "CircuitEcc.*", "CircuitCommit.*", "CircuitNoteCommit.*",
    "CircuitPoseidon.*", "CircuitSinsemilla.*", "CircuitMerkle.*", "CircuitRange.*", "CircuitRows.*",
    "CircuitCommitIvk.*", "ActionStepRows.*", "ActionSelectorRows.*", "CircuitBounds.*",
])
# The pinned verifying-key digest and proof bytes: red for any change.
PINNED = ["ActionVerifyingKey.TheDataIsKeygensKeyWithThePinnedDigest",
          "ActionProof.OneSeedGivesTheSameBytesOnOneThreadAndAllAndThePinnedDigests"]
VK_FILE = "orchard/action_verifying_key.cpp"


def run(cmd, cwd, timeout=None, stdout=None):
    p = subprocess.run(cmd, cwd=cwd, stdout=stdout or subprocess.PIPE, stderr=subprocess.STDOUT if stdout is None
                       else subprocess.PIPE, text=True, timeout=timeout)
    return p.returncode, p.stdout if stdout is None else p.stderr


def every_failure(log):
    """Every failed test of a run without --gtest_fail_fast, or first_failure's answer when none is named."""
    names = []
    for line in log.splitlines():
        if line.startswith("[  FAILED  ]") and "listed below" not in line and " tests, " not in line \
                and " test, " not in line:
            name = line[len("[  FAILED  ] "):].split(" (")[0]
            if name not in names:
                names.append(name)
    return ", ".join(names) if names else first_failure(log)


def first_failure(log):
    for line in log.splitlines():
        if line.startswith("[  FAILED  ]") and "listed below" not in line and " tests, " not in line:
            return line[len("[  FAILED  ] "):].split(" (")[0]
    return "the test program exited with an error: " + " | ".join(log.strip().splitlines()[-2:])


class Tree:
    """One scratch copy of the tree and its build folder."""

    def __init__(self, root, jobs):
        self.src, self.build, self.jobs = root + "/src", root + "/build", jobs
        self.without = []
        self.every = False

    def prepare(self):
        os.makedirs(self.src, exist_ok=True)
        files = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, stdout=subprocess.PIPE, check=True).stdout
        for f in files.decode().split("\0"):
            if not f or not os.path.isfile(os.path.join(ROOT, f)):
                continue
            dst = os.path.join(self.src, f)
            os.makedirs(os.path.dirname(dst) or ".", exist_ok=True)
            with open(os.path.join(ROOT, f), "rb") as a:
                data = a.read()
            if not os.path.exists(dst) or open(dst, "rb").read() != data:
                with open(dst, "wb") as b:
                    b.write(data)
        if not os.path.exists(self.build + "/build.ninja"):
            code, out = run(["cmake", "-S", self.src, "-B", self.build, "-G", "Ninja", "-DZUV_DESKTOP=OFF",
                             "-DZUV_BENCH=OFF", "-DZUV_UNIT_TESTS=all",
                             "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG",
                             "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"], ROOT)
            if code:
                sys.exit(out)
        code, out = self.make("orchard_tests", "zk_tests", "zuv-action-verifying-key", jobs=4)
        if code:
            sys.exit(out[-3000:])

    def make(self, *targets, jobs=None):
        return run(["cmake", "--build", self.build, "-j", str(jobs or self.jobs), "--target", *targets], ROOT)

    def gtest(self, binary, positive, negative):
        negative = negative + self.without
        test_filter = positive + ("-" + ":".join(negative) if negative else "")
        fail_fast = [] if self.every else ["--gtest_fail_fast"]
        return run([self.build + "/" + binary] + fail_fast + ["--gtest_filter=" + test_filter], self.build)

    def regenerate_key(self):
        code, out = self.make("zuv-action-verifying-key")
        if code:
            return False, out
        with open(os.path.join(self.src, VK_FILE), "w") as fh:
            code, err = run([self.build + "/orchard/zuv-action-verifying-key"], self.build, stdout=fh)
        return code == 0, err

    def test(self, circuit, zk, fast_only):
        """(verdict, detail): "caught", "survived", "does not compile" or "key not built"."""
        if circuit:
            ok, out = self.regenerate_key()
            if not ok:
                return ("does not compile", out[-2000:]) if "error:" in out else ("caught", "keygen refuses: " + out.strip()[-300:])
        targets = ["orchard_tests"] + (["zk_tests"] if zk else [])
        code, out = self.make(*targets)
        if code:
            return "does not compile", out[-3000:]
        stages = [("wiring", "orchard/orchard_tests", "ActionWiring.*", []),
                  ("circuit", "orchard/orchard_tests", FAST, ["ActionWiring.*"])]
        if zk:
            stages.append(("zk", "zk/zk_tests", "*", []))
        if not fast_only:
            stages.append(("orchard", "orchard/orchard_tests", "*", FAST.split(":") + PINNED))
            if not zk:
                stages.append(("zk", "zk/zk_tests", "*", []))
        for stage, binary, positive, negative in stages:
            code, out = self.gtest(binary, positive, negative)
            if code:
                return "caught", "%s stage: %s" % (stage, (every_failure if self.every else first_failure)(out))
        return "survived", ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scratch", default=os.path.join(ROOT, "build-sweep"))
    ap.add_argument("--parallel", type=int, default=2)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--only", default="", help="comma-separated parts of change names")
    ap.add_argument("--kind", default="", help="comma-separated kinds (copy, constant, boolean check, gate term, "
                                               "lookup, polynomial, copy site, row range, bound, argument)")
    ap.add_argument("--fast", action="store_true", help="stop after the circuit tests")
    ap.add_argument("--list", action="store_true", help="list the changes and check each applies")
    ap.add_argument("--every", action="store_true",
                    help="run each stage whole and name every test that fails in it, not only the first")
    ap.add_argument("--without", default="", metavar="TESTS",
                    help="gtest patterns to leave out as well (e.g. ActionWiring.* to see what the rest catch alone)")
    args = ap.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))

    todo = [(kind, m) for kind, ms in KINDS for m in grouped(ms)] + \
        [("argument", m) for m in grouped(argument_mutations())]
    todo.sort(key=lambda t: 0 if t[1][0] in REVIEW else 1)  # stable: the rest keep their order
    missing_review = [n for n in REVIEW if not any(t[1][0] == n for t in todo)]
    if missing_review:
        sys.exit("no change named " + ", ".join(missing_review))
    if args.kind:
        todo = [t for t in todo if t[0] in args.kind.split(",")]
    if args.only:
        todo = [t for t in todo if any(o in t[1][0] for o in args.only.split(","))]
    bad = ["a site of t_p, t_q or a shift that no change moves: " + site
           for site in bound_sites_left([m for k, ms in KINDS if k == "bound" for m in ms])]
    for kind, (name, edits) in todo:
        for rel, text, _ in edits:
            with open(os.path.join(ROOT, rel)) as fh:
                n = fh.read().count(text)
            if n != 1:
                bad.append("%s: the text occurs %d times in %s" % (name, n, rel))
    if args.list:
        for kind, (name, edits) in todo:
            print("%-14s %-40s %s" % (kind, ",".join(sorted({e[0] for e in edits})), name))
        counts = {}
        for kind, _ in todo:
            counts[kind] = counts.get(kind, 0) + 1
        print("%d changes: %s" % (len(todo), ", ".join("%s %d" % kv for kv in counts.items())))
        print("\n".join(bad) or "every change applies")
        return
    if bad:
        sys.exit("\n".join(bad))

    trees = [Tree(os.path.join(args.scratch, "w%d" % i), args.jobs) for i in range(max(1, args.parallel))]
    for tree in trees:
        tree.without = [w for w in args.without.split(":") if w]
        tree.every = args.every
    t0 = time.time()
    for tree in trees:  # one after another: the first fills the compiler cache for the others
        tree.prepare()
        verdict, detail = tree.test(circuit=False, zk=False, fast_only=True)
        if verdict != "survived":
            sys.exit("the unchanged tree does not pass: " + detail[-3000:])
    print("scratch trees ready in %.0f s" % (time.time() - t0), flush=True)

    free = list(trees)
    lock = threading.Lock()
    results = []

    def one(item):
        kind, (name, edits) = item
        with lock:
            tree = free.pop()
        vk_path = os.path.join(tree.src, VK_FILE)
        originals = {}
        for rel, _, _ in edits:
            with open(os.path.join(tree.src, rel)) as fh:
                originals.setdefault(rel, fh.read())
        with open(vk_path) as fh:
            vk_original = fh.read()
        start = time.time()
        try:
            changed = dict(originals)
            for rel, text, repl in edits:
                changed[rel] = changed[rel].replace(text, repl)
            for rel, body in changed.items():
                with open(os.path.join(tree.src, rel), "w") as fh:
                    fh.write(body)
            circuit = any(rel.startswith("orchard/") for rel in changed)
            zk = any(rel.startswith("zk/") for rel in changed)
            verdict, detail = tree.test(circuit=circuit, zk=zk, fast_only=args.fast)
        finally:
            for rel, body in originals.items():
                with open(os.path.join(tree.src, rel), "w") as fh:
                    fh.write(body)
            with open(vk_path, "w") as fh:
                fh.write(vk_original)
            with lock:
                free.append(tree)
        line = "%-14s %-80s %-16s %s (%.0f s)" % (kind, name, verdict, detail.splitlines()[0] if detail else "",
                                               time.time() - start)
        with lock:
            results.append((kind, name, verdict, detail))
            print(line, flush=True)

    with concurrent.futures.ThreadPoolExecutor(max_workers=len(trees)) as pool:
        list(pool.map(one, todo))

    print("\nper kind: changes, caught, survived, not compiled")
    kinds = []
    for kind, _, _, _ in results:
        if kind not in kinds:
            kinds.append(kind)
    for kind in kinds:
        rs = [r for r in results if r[0] == kind]
        print("  %-14s %3d %3d %3d %3d" % (kind, len(rs), sum(r[2] == "caught" for r in rs),
                                          sum(r[2] == "survived" for r in rs),
                                          sum(r[2] == "does not compile" for r in rs)))
    print("caught, by the stage that caught them:")
    for kind in kinds:
        stages = {}
        for r in results:
            if r[0] == kind and r[2] == "caught":
                stage = r[3].split(" stage: ")[0] if " stage: " in r[3] else "keygen"
                stages[stage] = stages.get(stage, 0) + 1
        print("  %-14s %s" % (kind, ", ".join("%s %d" % kv for kv in stages.items()) or "-"))
    print("%d changes in %.0f min" % (len(results), (time.time() - t0) / 60))
    reasons = dict(harmless(), **ROW_HARMLESS)
    for kind, name, verdict, _ in results:
        if verdict != "caught":
            reason = reasons.get(name, "no reason known: add the test that catches it" if verdict == "survived" else "")
            print("  %s: [%s] %s%s" % (verdict, kind, name, ": " + reason if reason else ""))
    for tree in trees:  # leave each scratch build at the unchanged tree
        tree.make("orchard_tests", "zk_tests")


if __name__ == "__main__":
    main()
