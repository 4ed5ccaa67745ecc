/*
 * Keeps one BLAKE2b-512 state, fed with tagged 32-byte elements, and draws challenges from it.
 * TranscriptWriter and TranscriptReader each own such a state and pass the same elements through
 * it: the writer appends their bytes to a proof, and the reader takes them from a proof at the
 * cursor pos_. Both absorb identical tags and bytes in identical order, so both draw identical
 * challenges. A test tap, when set, sees each absorbed element and each drawn challenge.
 * predecode_points fills a slot table that read_point then consults instead of decoding.
 */
#include "zk/transcript.hpp"

#include <cstring>
#include <optional>
#include <string>

#include "common/parallel.hpp"
#include "zk/test_hooks.hpp"

namespace zuv::zk {
namespace {

constexpr char kPersonal[crypto_generichash_blake2b_PERSONALBYTES + 1] = "zuv-transcript-1";
constexpr std::uint8_t kTagChallenge = 0;
constexpr std::uint8_t kTagPoint = 1;
constexpr std::uint8_t kTagScalar = 2;

}  // namespace

Transcript::Transcript() {
  // The personalisation must be exactly the 16 bytes BLAKE2b takes, and the -1 leaves out the
  // terminating NUL.
  static_assert(sizeof kPersonal - 1 == crypto_generichash_blake2b_PERSONALBYTES);
  // There is no key and no salt, and the 64-byte output length is fixed here at init.
  crypto_generichash_blake2b_init_salt_personal(&state_, nullptr, 0, 64, nullptr,
                                                reinterpret_cast<const unsigned char*>(kPersonal));
}

void Transcript::absorb(std::uint8_t tag, std::span<const std::uint8_t> bytes) {
  crypto_generichash_blake2b_update(&state_, &tag, 1);
  // A challenge absorbs only its tag, so nothing follows the tag in that case.
  if (!bytes.empty()) crypto_generichash_blake2b_update(&state_, bytes.data(), bytes.size());
}

void Transcript::absorb_point(const std::array<std::uint8_t, 32>& compressed) {
  if (auto* tap = detail::hooks_in_use().tap) tap->absorbed(true, compressed);
  absorb(kTagPoint, compressed);
}

void Transcript::absorb_scalar(const Fp& s) {
  const auto b = s.to_bytes();
  if (auto* tap = detail::hooks_in_use().tap) tap->absorbed(false, b);
  absorb(kTagScalar, b);
}

Fp Transcript::squeeze_challenge() {
  // The tag goes into the live state, so each later challenge hashes more bytes than the one
  // before and comes out different. Finalising a copy leaves the live state open for further
  // absorbs.
  absorb(kTagChallenge, {});
  crypto_generichash_blake2b_state copy = state_;
  std::array<std::uint8_t, 64> out{};
  crypto_generichash_blake2b_final(&copy, out.data(), out.size());
  Fp c = Fp::from_wide(out);
  // The tap takes the challenge by reference and may replace it before it is returned.
  if (auto* tap = detail::hooks_in_use().tap) tap->squeezed(c);
  return c;
}

void TranscriptWriter::write_point(const VestaPoint& p) {
  const auto b = p.to_bytes();
  hash_.absorb_point(b);
  bytes_.insert(bytes_.end(), b.begin(), b.end());
}

void TranscriptWriter::write_point(const VestaAffine& p) {
  const auto b = p.to_bytes();
  hash_.absorb_point(b);
  bytes_.insert(bytes_.end(), b.begin(), b.end());
}

void TranscriptWriter::write_scalar(const Fp& s) {
  const auto b = s.to_bytes();
  hash_.absorb_scalar(s);
  bytes_.insert(bytes_.end(), b.begin(), b.end());
}

Result<std::vector<std::uint8_t>> TranscriptWriter::finish(std::size_t length) const {
  // A proof exactly `length` bytes long passes without padding. For example, 96 bytes finished to
  // 128 gain 32 zero bytes.
  if (bytes_.size() > length) {
    return fail("proof of " + std::to_string(bytes_.size()) + " bytes does not fit in " + std::to_string(length));
  }
  std::vector<std::uint8_t> out = bytes_;
  out.resize(length, 0);
  return out;
}

void TranscriptWriter::rewind(const Checkpoint& c) {
  // The hash is restored from the saved copy and the bytes are cut back to the saved length, so
  // both forget everything written after the checkpoint.
  hash_ = c.hash;
  bytes_.resize(c.length);
}

Result<std::span<const std::uint8_t, 32>> TranscriptReader::take32(const char* what) {
  // pos_ advances by 32 only when at least 32 bytes remain, so it never passes the proof's size
  // and this subtraction cannot wrap.
  if (proof_.size() - pos_ < 32) return fail(std::string("proof ends before a ") + what);
  const auto s = proof_.subspan(pos_).first<32>();
  pos_ += 32;
  return s;
}

Result<VestaPoint> TranscriptReader::read_point() {
  const std::size_t slot = pos_ / 32;
  // Slot and alignment are read before take32 moves pos_. A slot holding a refusal (nullopt) still
  // counts as known, so that refusal comes from the table.
  const bool known = pos_ % 32 == 0 && slot < is_predecoded_.size() && is_predecoded_[slot];
  auto bytes = take32("point");
  if (!bytes) return fail(bytes.error());
  const auto p = known ? predecoded_[slot] : VestaPoint::from_bytes_vartime(*bytes);
  if (!p) return fail("non-canonical point in proof");
  std::array<std::uint8_t, 32> b;
  std::memcpy(b.data(), bytes->data(), 32);
  // The bytes taken from the proof are absorbed, matching what the writer absorbed.
  hash_.absorb_point(b);
  return *p;
}

void TranscriptReader::predecode_points(std::span<const std::size_t> slots) {
  const std::size_t total = proof_.size() / 32;
  // Each call resets the table. A trailing partial slot is not counted, and requested slots past
  // the end are dropped below.
  predecoded_.assign(total, std::nullopt);
  is_predecoded_.assign(total, false);
  std::vector<std::size_t> valid;
  for (auto s : slots)
    if (s < total) valid.push_back(s);
  std::vector<std::optional<VestaPoint>> decoded(valid.size());
  parallel_for(
      valid.size(),
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
          decoded[i] = VestaPoint::from_bytes_vartime(proof_.subspan(32 * valid[i]).first<32>());
      },
      4);
  // Results are copied in serially after the parallel decode, so each worker writes only its own
  // entries of `decoded`.
  for (std::size_t i = 0; i < valid.size(); ++i) {
    predecoded_[valid[i]] = decoded[i];
    is_predecoded_[valid[i]] = true;
  }
}

Result<Fp> TranscriptReader::read_scalar() {
  auto bytes = take32("scalar");
  if (!bytes) return fail(bytes.error());
  const auto s = Fp::from_bytes(*bytes);
  if (!s) return fail("non-canonical scalar in proof");
  hash_.absorb_scalar(*s);
  return *s;
}

Result<void> TranscriptReader::finish() const {
  // Checking starts at pos_, so any element left unread fails here unless all of its bytes are
  // zero.
  for (std::size_t i = pos_; i < proof_.size(); ++i) {
    if (proof_[i] != 0) return fail("nonzero byte after the proof at offset " + std::to_string(i));
  }
  return {};
}

}  // namespace zuv::zk
