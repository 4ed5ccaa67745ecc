#pragma once
// Montgomery arithmetic on four 64-bit limbs for the two Pasta moduli, inline
// so that field code compiles to straight-line instructions. Internal to
// pasta/fields.hpp: apart from Limbs, nothing here is part of its interface.
//
// Every routine is constant time: no branch and no memory index depends on
// an operand. On x86-64 the additions are written in assembly, and the
// multiplication uses MULX/ADCX/ADOX when the processor has them (checked
// once at start-up; the choice depends only on the machine); elsewhere
// portable C++ does the same work.
//
// Both moduli are 2^254 + c with c < 2^126: limb 2 is zero and limb 3 is
// 2^62, which the reduction uses, and twice the modulus fits in 256 bits,
// so a sum needs one conditional subtraction and the Montgomery loop no
// extra carry word.
#include <array>
#include <cstdint>

#include "common/sanitizers.hpp"
#include "common/u128.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZUV_PASTA_X86_ASM 1
#include <cpuid.h>
#else
#define ZUV_PASTA_X86_ASM 0
#endif

// The compiler would weigh the assembly by its length and call it; inlined,
// a product costs a fifth less.
#if defined(__GNUC__) || defined(__clang__)
#define ZUV_PASTA_INLINE __attribute__((always_inline)) inline
#define ZUV_PASTA_NOINLINE __attribute__((noinline))
#define ZUV_PASTA_HIDDEN __attribute__((visibility("hidden")))
#else
#define ZUV_PASTA_INLINE inline
#define ZUV_PASTA_NOINLINE
#define ZUV_PASTA_HIDDEN
#endif

namespace zuv::pasta {

using Limbs = std::array<std::uint64_t, 4>;  // little-endian 64-bit words

namespace detail {

// ---- compile-time helpers on plain 256-bit integers ----

constexpr bool geq(const Limbs& a, const Limbs& b) {
  for (int i = 3; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return true;
}

constexpr Limbs sub_plain(const Limbs& a, const Limbs& b) {
  Limbs r{};
  std::uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t d = a[i] - b[i];
    const std::uint64_t bo = (a[i] < b[i]) || (d < borrow);
    r[i] = d - borrow;
    borrow = bo;
  }
  return r;
}

// 2^bits mod m, by doubling (m < 2^255 so a doubled residue fits in 256 bits).
constexpr Limbs pow2_mod(const Limbs& m, int bits) {
  Limbs r = {1, 0, 0, 0};
  for (int k = 0; k < bits; ++k) {
    Limbs d{};
    std::uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) {
      d[i] = (r[i] << 1) | carry;
      carry = r[i] >> 63;
    }
    r = geq(d, m) ? sub_plain(d, m) : d;
  }
  return r;
}

// -m^-1 mod 2^64 by Newton iteration (m is odd).
constexpr std::uint64_t neg_inv64(std::uint64_t m0) {
  std::uint64_t x = 1;
  for (int i = 0; i < 7; ++i) x *= 2 - m0 * x;
  return ~x + 1;
}

// The high word of -m^-1 mod 2^128, given its low word n0 = neg_inv64(m0):
// (m0 + m1 2^64)(n0 + n1 2^64) = -1 mod 2^128 with m0 n0 = (h + 1) 2^64 - 1
// gives n1 = (h + 1 + m1 n0) n0 mod 2^64.
constexpr std::uint64_t neg_inv128_hi(std::uint64_t m0, std::uint64_t m1) {
  const std::uint64_t n0 = neg_inv64(m0);
  // h = hi(m0 n0), from 32-bit halves.
  const std::uint64_t a0 = m0 & 0xffffffffULL, a1 = m0 >> 32, b0 = n0 & 0xffffffffULL, b1 = n0 >> 32;
  const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const std::uint64_t mid = (p00 >> 32) + (p01 & 0xffffffffULL) + (p10 & 0xffffffffULL);
  const std::uint64_t h = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
  return (h + 1 + m1 * n0) * n0;
}

constexpr bool is_neg_inv128(std::uint64_t m0, std::uint64_t m1, std::uint64_t n0, std::uint64_t n1) {
  __extension__ typedef unsigned __int128 wide;
  const wide m = (static_cast<wide>(m1) << 64) | m0, n = (static_cast<wide>(n1) << 64) | n0;
  return m * n + 1 == 0;
}

constexpr Limbs shr(const Limbs& a, int s) {  // 0 < s < 64
  Limbs r{};
  for (int i = 0; i < 4; ++i) {
    r[i] = a[i] >> s;
    if (i < 3) r[i] |= a[i + 1] << (64 - s);
  }
  return r;
}

template <class M>
struct Consts {
  static constexpr Limbs m = M::value;
  static constexpr std::uint64_t inv = neg_inv64(M::value[0]);
  static constexpr std::uint64_t inv_hi = neg_inv128_hi(M::value[0], M::value[1]);
  static_assert(is_neg_inv128(M::value[0], M::value[1], inv, inv_hi));
  static constexpr Limbs r1 = pow2_mod(M::value, 256);
  static constexpr Limbs r2 = pow2_mod(M::value, 512);
  static constexpr Limbs r3 = pow2_mod(M::value, 768);
  static constexpr Limbs m_minus_2 = sub_plain(M::value, Limbs{2, 0, 0, 0});
  static constexpr Limbs m_minus_1 = sub_plain(M::value, Limbs{1, 0, 0, 0});
  static constexpr Limbs half_m_minus_1 = shr(m_minus_1, 1);
  // m - 1 = 2^s * t with t odd; both Pasta fields have s = 32.
  static constexpr int s = 32;
  static constexpr Limbs t = shr(shr(m_minus_1, 16), 16);
  static constexpr Limbs t_minus_1_half = shr(t, 1);
  static_assert((t[0] & 1) == 1, "2-adicity must be 32");
  static_assert(((m_minus_1[0] >> 31) & 1) == 0 && (m_minus_1[0] & 0xffffffffULL) == 0);
  static_assert(m[2] == 0 && m[3] == (std::uint64_t{1} << 62), "the reduction assumes 2^254 + c, c < 2^128");
};

// A value the optimiser may not reason about: a mask made from a condition
// stays an operand of AND and OR instead of turning back into a branch.
ZUV_PASTA_INLINE std::uint64_t value_barrier(std::uint64_t v) {
#if defined(__GNUC__) || defined(__clang__)
  __asm__("" : "+r"(v));
#endif
  return v;
}

// ---- portable word operations ----

// lo(a + b * c + carry), with carry taking the high word.
inline std::uint64_t mac(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t& carry) {
#if defined(__SIZEOF_INT128__)
  __extension__ typedef unsigned __int128 wide;
  const wide s = static_cast<wide>(b) * c + a + carry;
  carry = static_cast<std::uint64_t>(s >> 64);
  return static_cast<std::uint64_t>(s);
#else
  const U128 p = U128::mul64(b, c);
  std::uint64_t lo = p.lo + a;
  std::uint64_t hi = p.hi + (lo < a);
  lo += carry;
  hi += (lo < carry);
  carry = hi;
  return lo;
#endif
}

// a + b + carry_in (0 or 1), with the carry out.
inline std::uint64_t adc(std::uint64_t a, std::uint64_t b, std::uint64_t& carry) {
  const std::uint64_t s = a + b;
  const std::uint64_t c1 = s < a;
  const std::uint64_t r = s + carry;
  carry = c1 | (r < s);
  return r;
}

// a - b - borrow_in (0 or 1), with the borrow out.
inline std::uint64_t sbb(std::uint64_t a, std::uint64_t b, std::uint64_t& borrow) {
  const std::uint64_t d = a - b;
  const std::uint64_t b1 = a < b;
  const std::uint64_t r = d - borrow;
  borrow = b1 | (d < borrow);
  return r;
}

// a - m if that does not go below zero, else a; for a < 2m.
template <class M>
inline Limbs reduce_once_portable(const Limbs& a) {
  constexpr Limbs m = M::value;
  std::uint64_t borrow = 0;
  Limbs d;
  for (int i = 0; i < 4; ++i) d[i] = sbb(a[i], m[i], borrow);
  const std::uint64_t keep_a = 0 - borrow;
  Limbs r;
  for (int i = 0; i < 4; ++i) r[i] = (a[i] & keep_a) | (d[i] & ~keep_a);
  return r;
}

// Montgomery product a * b / 2^256 mod m, for a < m and any 256-bit b:
// interleaved rows, each adding a * b_i and then a multiple of m that
// clears the low word. With a < m every intermediate stays below 2m.
template <class M>
ZUV_PASTA_NOINLINE Limbs mont_mul_portable(const Limbs& a, const Limbs& b) {
  constexpr Limbs m = M::value;
  constexpr std::uint64_t inv = Consts<M>::inv;
  std::uint64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0;
  for (int i = 0; i < 4; ++i) {
    std::uint64_t c = 0;
    const std::uint64_t s0 = mac(t0, a[0], b[i], c);
    const std::uint64_t k = s0 * inv;
    std::uint64_t c2 = 0;
    (void)mac(s0, k, m[0], c2);  // the low word becomes zero by the choice of k
    const std::uint64_t s1 = mac(t1, a[1], b[i], c);
    t0 = mac(s1, k, m[1], c2);
    const std::uint64_t s2 = mac(t2, a[2], b[i], c);
    t1 = mac(s2, k, m[2], c2);
    const std::uint64_t s3 = mac(t3, a[3], b[i], c);
    t2 = mac(s3, k, m[3], c2);
    t3 = c + c2;
  }
  return reduce_once_portable<M>(Limbs{t0, t1, t2, t3});
}

template <class M>
inline Limbs add_mod_portable(const Limbs& a, const Limbs& b) {
  std::uint64_t c = 0;
  Limbs s;
  for (int i = 0; i < 4; ++i) s[i] = adc(a[i], b[i], c);
  return reduce_once_portable<M>(s);  // a + b < 2m < 2^256: no carry out
}

template <class M>
inline Limbs sub_mod_portable(const Limbs& a, const Limbs& b) {
  constexpr Limbs m = M::value;
  std::uint64_t borrow = 0;
  Limbs d;
  for (int i = 0; i < 4; ++i) d[i] = sbb(a[i], b[i], borrow);
  const std::uint64_t mask = 0 - borrow;
  std::uint64_t c = 0;
  for (int i = 0; i < 4; ++i) d[i] = adc(d[i], m[i] & mask, c);
  return d;
}

// ---- x86-64 ----

#if ZUV_PASTA_X86_ASM

inline bool detect_mulx_adx() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const bool bmi2 = (b >> 8) & 1;
  const bool adx = (b >> 19) & 1;
  return bmi2 && adx;
}

// Read before its initialisation (by another file's static initialiser) it
// is false, which only means the portable path.
inline const bool has_mulx_adx = detect_mulx_adx();

// Hidden, so that position-independent code reaches the constants relative
// to the instruction pointer rather than through the GOT, where each memory
// operand would need an address register the product does not have.
template <class M>
struct ZUV_PASTA_HIDDEN AsmConsts {
  static constexpr std::uint64_t inv = Consts<M>::inv;
  static constexpr std::uint64_t inv_hi = Consts<M>::inv_hi;
  static constexpr std::uint64_t m0 = M::value[0];
  static constexpr std::uint64_t m1 = M::value[1];
  static constexpr std::uint64_t m3 = M::value[3];
  static constexpr std::uint64_t ones = ~std::uint64_t{0};
};

// r - m in place of r = (r0, r1, r2, r3) unless that borrows, for r < 2m,
// through the scratch registers d0..d3. The operands are asm operand texts.
#define ZUV_SUBTRACT_M_UNLESS_BORROW(r0, r1, r2, r3, d0, d1, d2, d3) \
  "movq " r0 ", " d0 "\n\t"                                          \
  "subq %[m0], " d0 "\n\t"                                           \
  "movq " r1 ", " d1 "\n\t"                                          \
  "sbbq %[m1], " d1 "\n\t"                                           \
  "movq " r2 ", " d2 "\n\t"                                          \
  "sbbq $0, " d2 "\n\t"                                              \
  "movq " r3 ", " d3 "\n\t"                                          \
  "sbbq %[m3], " d3 "\n\t"                                           \
  "cmovncq " d0 ", " r0 "\n\t"                                       \
  "cmovncq " d1 ", " r1 "\n\t"                                       \
  "cmovncq " d2 ", " r2 "\n\t"                                       \
  "cmovncq " d3 ", " r3 "\n\t"

// Operand-scanning Montgomery multiplication in 128-bit steps: two rows of
// a * b_i, then one reduction that clears two words at once, twice. A
// 64-bit step would make four multiplications by -m^-1 wait on each other;
// here there are two, which is most of the product's latency.
//
// Rows use two carry chains (CF via ADCX, OF via ADOX) over words w0..w4
// and end with `hi` set to zero by a MOV, which leaves the flags alone.
#define ZUV_MUL_ROW(off, w0, w1, w2, w3, w4)          \
  "xorl %k[lo], %k[lo]\n\t"                           \
  ZUV_MUL_ROW_CARRY_IN(off, w0, w1, w2, w3, w4)

// The same row without clearing the flags first: CF must be clear, and a
// carry left in OF is added into w1. A row leaves both flags clear: its top
// word, hi(a3 b_i) < 2^62 plus two carries, cannot overflow.
#define ZUV_MUL_ROW_CARRY_IN(off, w0, w1, w2, w3, w4) \
  "movq " #off "(%[b]), %%rdx\n\t"                    \
  "mulxq 0(%[a]), %[lo], %[hi]\n\t"                   \
  "adcxq %[lo], %[" #w0 "]\n\t"                       \
  "adoxq %[hi], %[" #w1 "]\n\t"                       \
  "mulxq 8(%[a]), %[lo], %[hi]\n\t"                   \
  "adcxq %[lo], %[" #w1 "]\n\t"                       \
  "adoxq %[hi], %[" #w2 "]\n\t"                       \
  "mulxq 16(%[a]), %[lo], %[hi]\n\t"                  \
  "adcxq %[lo], %[" #w2 "]\n\t"                       \
  "adoxq %[hi], %[" #w3 "]\n\t"                       \
  "mulxq 24(%[a]), %[lo], %[" #w4 "]\n\t"             \
  "adcxq %[lo], %[" #w3 "]\n\t"                       \
  "movl $0, %k[hi]\n\t"                               \
  "adoxq %[hi], %[" #w4 "]\n\t"                       \
  "adcxq %[hi], %[" #w4 "]\n\t"

// Adds k m to the six words w0..w5, with k = (w0 + w1 2^64) (-m^-1) mod
// 2^128, which clears w0 and w1. k0 = lo(w0 inv) comes straight out of the
// multiplication into RDX; k1 = hi(w0 inv) + lo(w0 inv_hi) + lo(w1 inv).
// Word 0 needs no product: w0 + lo(k0 c0) is 0 or 2^64, so only its carry,
// w0 != 0, is taken (adding all ones to w0, after TEST has cleared CF and
// OF), and w0's register then keeps k1, summed by LEA to spare the flags.
// With m = c0 + c1 2^64 + 2^62 2^192 the other eleven partial products go by
// column:
//   CF: k0c1 lo @1, k1c1 lo, hi @2, @3, k1 2^62 lo, hi @4, @5
//   OF: k0c0 hi @1, k0c1 hi @2, k0 2^62 lo, hi @3, @4, zero @5
//   then OF again: k1c0 lo, hi @1, @2
// The sum stays below 2^384, so no chain carries out of w5: the second OF
// pass starts from a clear flag and CF is clear at the end. That pass leaves
// its carry in OF for word 3, which the next row adds (or, after the last
// reduction, zeros carry up to w5). Keeping k1 in w0's register holds the
// product to eleven registers: with twelve, a build with a frame pointer and
// sanitizers had too few left, and an optimised one took minutes to compile.
#define ZUV_MUL_REDUCE2(w0, w1, w2, w3, w4, w5)       \
  "movq %[" #w0 "], %%rdx\n\t"                        \
  "mulxq %[inv], %%rdx, %[hi]\n\t"                    \
  "movq %[" #w0 "], %[lo]\n\t"                        \
  "imulq %[inv_hi], %[lo]\n\t"                        \
  "addq %[lo], %[hi]\n\t"                             \
  "movq %[" #w1 "], %[lo]\n\t"                        \
  "imulq %[inv], %[lo]\n\t"                           \
  "testq %[" #w0 "], %[" #w0 "]\n\t"                  \
  "adcxq %[ones], %[" #w0 "]\n\t"                     \
  "leaq (%[hi], %[lo]), %[" #w0 "]\n\t"               \
  "mulxq %[m0], %[lo], %[hi]\n\t"                     \
  "adoxq %[hi], %[" #w1 "]\n\t"                       \
  "mulxq %[m1], %[lo], %[hi]\n\t"                     \
  "adcxq %[lo], %[" #w1 "]\n\t"                       \
  "adoxq %[hi], %[" #w2 "]\n\t"                       \
  "mulxq %[m3], %[lo], %[hi]\n\t"                     \
  "adoxq %[lo], %[" #w3 "]\n\t"                       \
  "adoxq %[hi], %[" #w4 "]\n\t"                       \
  "movl $0, %k[lo]\n\t"                               \
  "adoxq %[lo], %[" #w5 "]\n\t"                       \
  "movq %[" #w0 "], %%rdx\n\t"                        \
  "mulxq %[m1], %[lo], %[hi]\n\t"                     \
  "adcxq %[lo], %[" #w2 "]\n\t"                       \
  "adcxq %[hi], %[" #w3 "]\n\t"                       \
  "mulxq %[m3], %[lo], %[hi]\n\t"                     \
  "adcxq %[lo], %[" #w4 "]\n\t"                       \
  "adcxq %[hi], %[" #w5 "]\n\t"                       \
  "mulxq %[m0], %[lo], %[hi]\n\t"                     \
  "adoxq %[lo], %[" #w1 "]\n\t"                       \
  "adoxq %[hi], %[" #w2 "]\n\t"

// The last reduction passes its carry on to the top word itself.
#define ZUV_MUL_REDUCE2_LAST(w0, w1, w2, w3, w4, w5)  \
  ZUV_MUL_REDUCE2(w0, w1, w2, w3, w4, w5)             \
  "movl $0, %k[lo]\n\t"                               \
  "adoxq %[lo], %[" #w3 "]\n\t"                       \
  "adoxq %[lo], %[" #w4 "]\n\t"                       \
  "adoxq %[lo], %[" #w5 "]\n\t"

// The asm reads the operands through two pointers. Declared as memory
// operands of the statement as well, they tell the compiler what it reads,
// and nothing else in memory has to be reloaded after a product (measured:
// 13.2 -> 12.6 ns per product over arrays, where a "memory" clobber made the
// loop reload its pointers). An AddressSanitizer build has no registers to
// spare for their addresses and takes the clobber.
#define ZUV_MUL_READS_DECLARED (!ZUV_ADDRESS_SANITIZER)

template <class M>
ZUV_PASTA_INLINE Limbs mont_mul_mulx(const Limbs& a, const Limbs& b) {
  const std::uint64_t* pa = a.data();
  const std::uint64_t* pb = b.data();
  std::uint64_t w0, w1, w2, w3, w4, w5, lo, hi;
  __asm__(
      // The first row starts from zero, so it is written, not added.
      "movq 0(%[b]), %%rdx\n\t"
      "mulxq 0(%[a]), %[w0], %[w1]\n\t"
      "mulxq 8(%[a]), %[lo], %[w2]\n\t"
      "addq %[lo], %[w1]\n\t"
      "mulxq 16(%[a]), %[lo], %[w3]\n\t"
      "adcq %[lo], %[w2]\n\t"
      "mulxq 24(%[a]), %[lo], %[w4]\n\t"
      "adcq %[lo], %[w3]\n\t"
      "adcq $0, %[w4]\n\t"
      ZUV_MUL_ROW(8, w1, w2, w3, w4, w5)
      ZUV_MUL_REDUCE2(w0, w1, w2, w3, w4, w5)
      // w0 and w1 are free now and become the two new top words; the row
      // takes the reduction's carry into w3.
      ZUV_MUL_ROW_CARRY_IN(16, w2, w3, w4, w5, w0)
      // The row before left both flags clear.
      ZUV_MUL_ROW_CARRY_IN(24, w3, w4, w5, w0, w1)
      ZUV_MUL_REDUCE2_LAST(w2, w3, w4, w5, w0, w1)
      // The result (w4, w5, w0, w1) is below 2m.
      ZUV_SUBTRACT_M_UNLESS_BORROW("%[w4]", "%[w5]", "%[w0]", "%[w1]", "%[w2]", "%[lo]", "%[hi]", "%%rdx")
      : [w0] "=&r"(w0), [w1] "=&r"(w1), [w2] "=&r"(w2), [w3] "=&r"(w3), [w4] "=&r"(w4), [w5] "=&r"(w5),
        [lo] "=&r"(lo), [hi] "=&r"(hi)
      // Constants come from memory but m1, which a dependent chain of
      // products wants in a register (measured: 16.3 -> 17.3 ns from
      // memory). A register each for inv and m0 costs loops around the
      // product their counters (12.5 -> 12.2 ns per product over arrays).
      // "rm" lets a build short of registers (no optimisation, a frame
      // pointer, sanitizers) fall back to memory.
      : [a] "r"(pa), [b] "r"(pb), [inv] "m"(AsmConsts<M>::inv), [inv_hi] "m"(AsmConsts<M>::inv_hi),
        [m0] "m"(AsmConsts<M>::m0), [m1] "rm"(AsmConsts<M>::m1), [m3] "m"(AsmConsts<M>::m3),
        [ones] "m"(AsmConsts<M>::ones)
#if ZUV_MUL_READS_DECLARED
        , [am] "m"(*reinterpret_cast<const std::uint64_t(*)[4]>(pa)),
        [bm] "m"(*reinterpret_cast<const std::uint64_t(*)[4]>(pb))
      : "rdx", "cc");
#else
      : "rdx", "cc", "memory");
#endif
  return Limbs{w4, w5, w0, w1};
}

#undef ZUV_MUL_ROW
#undef ZUV_MUL_ROW_CARRY_IN
#undef ZUV_MUL_REDUCE2
#undef ZUV_MUL_REDUCE2_LAST
#undef ZUV_MUL_READS_DECLARED

// a + b, minus m unless that borrows (a, b < m).
template <class M>
ZUV_PASTA_INLINE Limbs add_mod_asm(const Limbs& a, const Limbs& b) {
  std::uint64_t s0 = a[0], s1 = a[1], s2 = a[2], s3 = a[3], d0, d1, d2, d3;
  __asm__(
      "addq %[b0], %[s0]\n\t"
      "adcq %[b1], %[s1]\n\t"
      "adcq %[b2], %[s2]\n\t"
      "adcq %[b3], %[s3]\n\t"
      ZUV_SUBTRACT_M_UNLESS_BORROW("%[s0]", "%[s1]", "%[s2]", "%[s3]", "%[d0]", "%[d1]", "%[d2]", "%[d3]")
      : [s0] "+&r"(s0), [s1] "+&r"(s1), [s2] "+&r"(s2), [s3] "+&r"(s3), [d0] "=&r"(d0), [d1] "=&r"(d1),
        [d2] "=&r"(d2), [d3] "=&r"(d3)
      : [b0] "rm"(b[0]), [b1] "rm"(b[1]), [b2] "rm"(b[2]), [b3] "rm"(b[3]), [m0] "m"(AsmConsts<M>::m0),
        [m1] "m"(AsmConsts<M>::m1), [m3] "m"(AsmConsts<M>::m3)
      : "cc");
  return Limbs{s0, s1, s2, s3};
}

// a - b, plus m when that borrowed.
template <class M>
ZUV_PASTA_INLINE Limbs sub_mod_asm(const Limbs& a, const Limbs& b) {
  std::uint64_t d0 = a[0], d1 = a[1], d2 = a[2], d3 = a[3], mask, t0, t1;
  __asm__(
      "subq %[b0], %[d0]\n\t"
      "sbbq %[b1], %[d1]\n\t"
      "sbbq %[b2], %[d2]\n\t"
      "sbbq %[b3], %[d3]\n\t"
      "sbbq %[mask], %[mask]\n\t"  // all ones after a borrow
      "movq %[m0], %[t0]\n\t"
      "andq %[mask], %[t0]\n\t"
      "movq %[m1], %[t1]\n\t"
      "andq %[mask], %[t1]\n\t"
      "andq %[m3], %[mask]\n\t"
      "addq %[t0], %[d0]\n\t"
      "adcq %[t1], %[d1]\n\t"
      "adcq $0, %[d2]\n\t"
      "adcq %[mask], %[d3]\n\t"
      : [d0] "+&r"(d0), [d1] "+&r"(d1), [d2] "+&r"(d2), [d3] "+&r"(d3), [mask] "=&r"(mask), [t0] "=&r"(t0),
        [t1] "=&r"(t1)
      : [b0] "rm"(b[0]), [b1] "rm"(b[1]), [b2] "rm"(b[2]), [b3] "rm"(b[3]), [m0] "m"(AsmConsts<M>::m0),
        [m1] "m"(AsmConsts<M>::m1), [m3] "m"(AsmConsts<M>::m3)
      : "cc");
  return Limbs{d0, d1, d2, d3};
}

#undef ZUV_SUBTRACT_M_UNLESS_BORROW

#endif  // ZUV_PASTA_X86_ASM

// ---- the operations fields.hpp uses ----

// a b / 2^256 mod m for a < m and any 256-bit b. Portable multiplication
// stays out of line: a machine without MULX/ADX pays a call, the others keep
// their code small.
//
// The fallback's result comes back in memory; where the two paths join, GCC
// would then pack the four words into vector registers and store them 16
// bytes at a time, the assembly's words included, which puts two register
// moves and a shuffle between one product and the next (measured: 18.1 ->
// 16.2 ns per product in a dependent chain). Taking the fallback's words
// through general registers here makes both paths look alike, and the words
// are stored one by one.
template <class M>
ZUV_PASTA_INLINE Limbs mont_mul(const Limbs& a, const Limbs& b) {
#if ZUV_PASTA_X86_ASM
  if (has_mulx_adx) return mont_mul_mulx<M>(a, b);
  Limbs r = mont_mul_portable<M>(a, b);
  __asm__("" : "+r"(r[0]), "+r"(r[1]), "+r"(r[2]), "+r"(r[3]));
  return r;
#else
  return mont_mul_portable<M>(a, b);
#endif
}

template <class M>
ZUV_PASTA_INLINE Limbs add_mod(const Limbs& a, const Limbs& b) {
#if ZUV_PASTA_X86_ASM
  return add_mod_asm<M>(a, b);
#else
  return add_mod_portable<M>(a, b);
#endif
}

template <class M>
ZUV_PASTA_INLINE Limbs sub_mod(const Limbs& a, const Limbs& b) {
#if ZUV_PASTA_X86_ASM
  return sub_mod_asm<M>(a, b);
#else
  return sub_mod_portable<M>(a, b);
#endif
}

}  // namespace detail
}  // namespace zuv::pasta
