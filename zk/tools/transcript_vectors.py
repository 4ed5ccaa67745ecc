#!/usr/bin/env python3
"""Known answers for the proof's transcript, computed from the description of
its bytes in zk/README.md ("The transcript's bytes") with Python's own BLAKE2b
and its own Vesta arithmetic, independently of zk/transcript.cpp:

    python3 zk/tools/transcript_vectors.py > zk/tests/data/transcript_vectors.txt

zk/tests/transcript_vectors_test.cpp replays every case through the
transcript and compares each absorbed encoding and each challenge, byte for
byte. The cases absorb scalars at the edges (0, p - 1) and with only a high
or a middle byte set, points with either sign and the identity, and draw
challenges alone, in a row and between elements; a challenge's 32 bytes pin
its width (a challenge cut to 16, 64 or 128 bits, or taken from half the
digest, gives other bytes).
"""
import hashlib

# The scalar field of Vesta (the circuit's field) and its base field.
P = 0x40000000000000000000000000000000224698fc094cf91b992d30ed00000001
Q = 0x40000000000000000000000000000000224698fc0994a8dd8c46eb2100000001
B = 5  # Vesta: y^2 = x^3 + 5 over F_q
G = (Q - 1, 2)  # the generator (-1, 2)

PERSONAL = b"zuv-transcript-1"
TAG_CHALLENGE, TAG_POINT, TAG_SCALAR = 0, 1, 2


def le32(v):
    return v.to_bytes(32, "little")


def on_curve(pt):
    x, y = pt
    return (y * y - x * x * x - B) % Q == 0


def add(a, b):
    """Affine addition on Vesta; None is the identity."""
    if a is None:
        return b
    if b is None:
        return a
    (x1, y1), (x2, y2) = a, b
    if x1 == x2:
        if (y1 + y2) % Q == 0:
            return None
        lam = 3 * x1 * x1 * pow(2 * y1, -1, Q) % Q
    else:
        lam = (y2 - y1) * pow(x2 - x1, -1, Q) % Q
    x3 = (lam * lam - x1 - x2) % Q
    return x3, (lam * (x1 - x3) - y1) % Q


def mul(k, pt):
    k %= P
    acc = None
    for bit in bin(k)[2:]:
        acc = add(acc, acc)
        if bit == "1":
            acc = add(acc, pt)
    return acc


def point_bytes(pt):
    """x little-endian with y's parity in bit 255; the identity as 32 zero bytes."""
    if pt is None:
        return bytes(32)
    x, y = pt
    out = bytearray(le32(x))
    out[31] |= (y & 1) << 7
    return bytes(out)


class Transcript:
    def __init__(self):
        self.h = hashlib.blake2b(digest_size=64, person=PERSONAL)

    def scalar(self, v):
        assert 0 <= v < P
        self.h.update(bytes([TAG_SCALAR]) + le32(v))
        return le32(v)

    def point(self, pt):
        b = point_bytes(pt)
        self.h.update(bytes([TAG_POINT]) + b)
        return b

    def challenge(self):
        self.h.update(bytes([TAG_CHALLENGE]))
        digest = self.h.copy().digest()
        return le32(int.from_bytes(digest, "little") % P)


# Each case: ("scalar", label, value) | ("point", k) for [k]G | ("challenge",).
S = lambda label, v: ("scalar", label, v)  # noqa: E731
PT = lambda k: ("point", k)  # noqa: E731
C = ("challenge",)

CASES = [
    ("fresh", [C, C, C]),
    ("scalars", [
        S("0", 0), C,
        S("1", 1), C,
        S("p-1", P - 1), C,
        S("2^64", 1 << 64), C,
        S("2^128", 1 << 128), C,
        S("2^248", 1 << 248), C,
        S("2^254-1", (1 << 254) - 1), C,
        S("p-2^128", P - (1 << 128)), C,
        S("0x5a..a5", int.from_bytes(bytes([0x5a] * 16 + [0xa5] * 15 + [0x3b]), "little")), C,
    ]),
    ("points", [
        PT(0), C,
        PT(1), C,
        PT(-1), C,
        PT(2), C,
        PT(3), C,
        PT(1000003), C,
        PT(-1000003), C,
        PT(1 << 40), C,
    ]),
    ("no challenge between elements", [
        S("0", 0), PT(0), S("p-1", P - 1), PT(7), PT(-7), S("2^248", 1 << 248), S("2^128", 1 << 128), C, C,
    ]),
    # The same 32 bytes as a scalar and as a point: only the tag tells them apart.
    ("zero as a point", [PT(0), C]),
    ("zero as a scalar", [S("0", 0), C]),
    ("like a proof", [
        S("digest", int.from_bytes(hashlib.blake2b(b"a key").digest(), "little") % P), S("instances", 2),
        S("inputs", 2), S("input", 3), S("input", P - 3), S("inputs", 2), S("input", 1 << 200), S("input", 0),
        PT(11), PT(12), C,
        PT(13), PT(-14), C, C,
        PT(15), C,
        S("eval", 0x1234), S("eval", P - 0x1234), S("eval", (1 << 253) + 99), C, C,
        PT(16), C,
        S("c", 5), S("f", 6),
    ]),
]


def main():
    assert on_curve(G) and mul(P, G) is None and mul(P - 1, G) == (G[0], Q - G[1])
    lines = [
        "# Known answers for zk/transcript.*, written by zk/tools/transcript_vectors.py",
        "# from zk/README.md's description of the transcript's bytes. Each case starts",
        "# a fresh transcript; its lines, in order:",
        "#   scalar <label> <the 32 bytes absorbed after tag 2, hex>",
        "#   point <k> <the 32 bytes absorbed after tag 1, hex>: [k]G, G = (-1, 2) on Vesta, k = 0 the identity",
        "#   challenge <the challenge's 32 canonical little-endian bytes, hex>",
    ]
    for name, steps in CASES:
        t = Transcript()
        lines.append("case " + name)
        for step in steps:
            if step[0] == "scalar":
                lines.append("scalar %s %s" % (step[1], t.scalar(step[2]).hex()))
            elif step[0] == "point":
                pt = mul(step[1], G)
                assert pt is None or on_curve(pt)
                lines.append("point %d %s" % (step[1], t.point(pt).hex()))
            else:
                lines.append("challenge " + t.challenge().hex())
    print("\n".join(lines))


if __name__ == "__main__":
    main()
