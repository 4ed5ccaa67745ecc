#include "orchard/sinsemilla.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "orchard/group_hash.hpp"
#include "orchard/sinsemilla_generators.hpp"

namespace zuv::orchard {

void BitString::append_u64(std::uint64_t v, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) append_bit(i < 64 && ((v >> i) & 1) != 0);
}

void BitString::append_le_bytes(std::span<const std::uint8_t> bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) append_bit(i / 8 < bytes.size() && ((bytes[i / 8] >> (i % 8)) & 1) != 0);
}

namespace {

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

// Per-domain points, filled on first use. Entries are never removed, so the
// references handed out stay valid for the life of the process.
struct DomainCache {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<const PallasPoint>, std::less<>> q;
  std::map<std::string, std::unique_ptr<const PallasFixedBase>, std::less<>> r;
};

DomainCache& cache() {
  static DomainCache c;
  return c;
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

}  // namespace

const PallasPoint& sinsemilla_s(std::uint32_t j) { return s_table().at(j); }

const PallasPoint& sinsemilla_q(std::string_view domain) {
  DomainCache& c = cache();
  std::lock_guard lock(c.mutex);
  auto it = c.q.find(domain);
  if (it == c.q.end()) {
    const PallasPoint q = group_hash(std::string_view("z.cash:SinsemillaQ"), domain);
    it = c.q.emplace(std::string(domain), std::make_unique<const PallasPoint>(q)).first;
  }
  return *it->second;
}

std::optional<PallasPoint> sinsemilla_hash_to_point(std::string_view domain, const BitString& msg) {
  const std::size_t n = (msg.size() + kSinsemillaK - 1) / kSinsemillaK;
  if (n > kSinsemillaMaxChunks) return std::nullopt;
  const auto& s = s_table();
  PallasPoint acc = sinsemilla_q(domain);
  for (std::size_t i = 0; i < n; ++i) {
    // Each chunk is 10 bits read as a little-endian integer; the message is zero-padded.
    std::uint32_t m = 0;
    for (std::size_t b = 0; b < kSinsemillaK; ++b) {
      const std::size_t at = i * kSinsemillaK + b;
      if (at < msg.size() && msg[at]) m |= 1u << b;
    }
    const auto t = incomplete_add(acc, s[m]);
    if (!t) return std::nullopt;
    const auto next = incomplete_add(*t, acc);
    if (!next) return std::nullopt;
    acc = *next;
  }
  return acc;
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
