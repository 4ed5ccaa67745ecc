#include "orchard/sinsemilla.hpp"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "orchard/group_hash.hpp"
#include "orchard/sinsemilla_generators.hpp"

namespace zuv::orchard {

using pasta::Fp;
using pasta::Fq;
using pasta::Limbs;
using pasta::PallasAffine;
using pasta::PallasFixedBase;
using pasta::PallasPoint;

void BitString::append_u64(std::uint64_t v, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) append_bit(i < 64 && ((v >> i) & 1) != 0);
}

void BitString::append_le_bytes(std::span<const std::uint8_t> bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) append_bit(i / 8 < bytes.size() && ((bytes[i / 8] >> (i % 8)) & 1) != 0);
}

namespace sinsemilla_detail {

bool double_and_add(JacobianSum& acc, const PallasAffine& s) {
  // s on acc's Z: (x Z^2, y Z^3, Z).
  const Fp zz = acc.z.square();
  const Fp sx = s.x * zz;
  const Fp sy = s.y * (zz * acc.z);
  // t = acc + s; acc restated on t's Z as (u, v).
  const Fp h = sx - acc.x;
  if (h.is_zero()) return false;  // acc = +-s
  const Fp hh = h.square();
  const Fp u = acc.x * hh;
  const Fp w = sx * hh;
  const Fp r = sy - acc.y;
  const Fp v = acc.y * (w - u);
  const Fp tx = r.square() - u - w;
  const Fp ty = r * (u - tx) - v;
  const Fp z = acc.z * h;
  // acc <- t + acc, both on z.
  const Fp h2 = u - tx;
  if (h2.is_zero()) return false;  // t = +-acc
  const Fp hh2 = h2.square();
  const Fp u2 = tx * hh2;
  const Fp w2 = u * hh2;
  const Fp r2 = v - ty;
  acc.x = r2.square() - u2 - w2;
  acc.y = r2 * (u2 - acc.x) - ty * (w2 - u2);
  acc.z = z * h2;
  return true;
}

}  // namespace sinsemilla_detail

namespace {

using sinsemilla_detail::JacobianSum;

const std::vector<PallasPoint>& s_table() {
  static const std::vector<PallasPoint> table = [] {
    std::vector<PallasPoint> t;
    t.reserve(sinsemilla_detail::kGeneratorCount);
    for (const auto& xy : sinsemilla_detail::kGenerators) {
      t.push_back(PallasPoint::from_affine_unchecked(Fp::from_limbs_reduced(xy[0]), Fp::from_limbs_reduced(xy[1])));
    }
    return t;
  }();
  return table;
}

// The same generators as affine points, the operand the hash adds.
const std::vector<PallasAffine>& s_affine() {
  static const std::vector<PallasAffine> table = [] {
    std::vector<PallasAffine> t;
    t.reserve(sinsemilla_detail::kGeneratorCount);
    for (const auto& p : s_table()) t.push_back(PallasAffine::from_xy_unchecked(p.X(), p.Y()));  // Z = 1
    return t;
  }();
  return table;
}

// Per-domain points, filled on first use. Entries are never removed, so the
// references handed out stay valid for the life of the process.
struct DomainQ {
  PallasPoint point;
  PallasAffine affine;
};

struct DomainCache {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<const DomainQ>, std::less<>> q;
  std::map<std::string, std::unique_ptr<const PallasFixedBase>, std::less<>> r;
};

DomainCache& cache() {
  static DomainCache c;
  return c;
}

const DomainQ& domain_q(std::string_view domain) {
  DomainCache& c = cache();
  std::lock_guard lock(c.mutex);
  auto it = c.q.find(domain);
  if (it == c.q.end()) {
    const PallasPoint q = group_hash(std::string_view("z.cash:SinsemillaQ"), domain);
    it = c.q.emplace(std::string(domain), std::make_unique<const DomainQ>(DomainQ{q, q.to_affine()})).first;
  }
  return *it->second;
}

const PallasFixedBase& commit_r_base(std::string_view domain) {
  DomainCache& c = cache();
  std::lock_guard lock(c.mutex);
  auto it = c.r.find(domain);
  if (it == c.r.end()) {
    const std::string name = std::string(domain) + "-r";
    it = c.r.emplace(std::string(domain), std::make_unique<const PallasFixedBase>(group_hash(name, ""))).first;
  }
  return *it->second;
}

// Incomplete addition: nothing when either side is the identity or the two
// x-coordinates agree (P = Q or P = -Q).
std::optional<PallasPoint> incomplete_add(const PallasPoint& a, const PallasPoint& b) {
  if (a.is_identity() || b.is_identity()) return std::nullopt;
  if (a.X() * b.Z() == b.X() * a.Z()) return std::nullopt;
  return a + b;
}

// Q followed by one double-and-add per chunk value; `chunk(i)` gives the
// i-th 10-bit value. Nothing on an exceptional case.
template <class Chunk>
std::optional<JacobianSum> hash_chunks(const PallasAffine& q, std::size_t n, Chunk&& chunk) {
  const auto& s = s_affine();
  JacobianSum acc{q.x, q.y, Fp::one()};
  for (std::size_t i = 0; i < n; ++i) {
    if (!sinsemilla_detail::double_and_add(acc, s[chunk(i)])) return std::nullopt;
  }
  return acc;
}

}  // namespace

const PallasPoint& sinsemilla_s(std::uint32_t j) { return s_table().at(j); }

const PallasPoint& sinsemilla_q(std::string_view domain) { return domain_q(domain).point; }

std::optional<PallasPoint> sinsemilla_hash_to_point(std::string_view domain, const BitString& msg) {
  const std::size_t n = (msg.size() + kSinsemillaK - 1) / kSinsemillaK;
  if (n > kSinsemillaMaxChunks) return std::nullopt;
  const auto bits = msg.bits();
  const auto sum = hash_chunks(domain_q(domain).affine, n, [&](std::size_t i) {
    // Each chunk is 10 bits read as a little-endian integer; the message is zero-padded.
    std::uint32_t m = 0;
    for (std::size_t b = 0; b < kSinsemillaK; ++b) {
      const std::size_t at = i * kSinsemillaK + b;
      if (at < bits.size() && bits[at] != 0) m |= 1u << b;
    }
    return m;
  });
  if (!sum) return std::nullopt;
  // (X/Z^2, Y/Z^3) is (XZ : Y : Z^3) in homogeneous coordinates.
  return PallasPoint::from_projective_unchecked(sum->x * sum->z, sum->y, sum->z.square() * sum->z);
}

std::optional<Fp> sinsemilla_merkle_hash(unsigned height, const Fp& left, const Fp& right) {
  static const PallasAffine q = domain_q("z.cash:Orchard-MerkleCRH").affine;
  // The 520-bit message as nine words: height in bits 0..9, left from bit
  // 10, right from bit 265. Canonical values are below 2^255, so their low
  // 255 bits are the whole value.
  std::array<std::uint64_t, 9> w{};
  w[0] = height & 0x3ff;
  auto place = [&w](const Limbs& v, unsigned at) {
    const unsigned word = at / 64, shift = at % 64;
    for (unsigned i = 0; i < 4; ++i) {
      w[word + i] |= v[i] << shift;
      if (shift != 0) w[word + i + 1] |= v[i] >> (64 - shift);
    }
  };
  place(left.to_limbs(), 10);
  place(right.to_limbs(), 265);
  const auto sum = hash_chunks(q, 52, [&w](std::size_t i) {
    const std::size_t bit = 10 * i, word = bit / 64, shift = bit % 64;
    std::uint64_t v = w[word] >> shift;
    if (shift > 54) v |= w[word + 1] << (64 - shift);
    return static_cast<std::uint32_t>(v & 0x3ff);
  });
  if (!sum) return std::nullopt;
  return sum->x * sum->z.square().inverse_vartime();
}

std::optional<Fp> sinsemilla_hash(std::string_view domain, const BitString& msg) {
  const auto p = sinsemilla_hash_to_point(domain, msg);
  if (!p) return std::nullopt;
  return p->extract();
}

std::optional<PallasPoint> sinsemilla_commit(const Fq& r, std::string_view domain, const BitString& msg) {
  const auto h = sinsemilla_hash_to_point(std::string(domain) + "-M", msg);
  if (!h) return std::nullopt;
  return incomplete_add(*h, commit_r_base(domain).mul(r));
}

std::optional<Fp> sinsemilla_short_commit(const Fq& r, std::string_view domain, const BitString& msg) {
  const auto p = sinsemilla_commit(r, domain, msg);
  if (!p) return std::nullopt;
  return p->extract();
}

}  // namespace zuv::orchard
