#pragma once
// The Fiat-Shamir transcript of a proof: BLAKE2b-512 with our own 16-byte
// personalisation over a stream of tagged elements. A Vesta point is
// absorbed as tag 1 and its 32-byte compressed form (the identity as 32 zero
// bytes), an Fp scalar as tag 2 and its 32 canonical little-endian bytes. A
// challenge absorbs tag 0 and is the 64-byte digest of everything so far,
// reduced modulo p, so consecutive challenges differ.
//
// TranscriptWriter appends each element it absorbs to the proof bytes;
// TranscriptReader takes the same elements from a proof, refusing
// non-canonical encodings, and `finish` refuses any nonzero byte left over
// (proofs are padded with zeros to a fixed length). "common" elements are
// absorbed on both sides without being written (keys, public inputs).
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "pasta/fields.hpp"
#include "pasta/pallas.hpp"

namespace zuv::zk {

using pasta::Fp;
using pasta::VestaAffine;
using pasta::VestaPoint;

namespace detail {
// Told of every element a transcript absorbs and every challenge it draws,
// on the thread that set it: the test-only recording of zk/testing/, and its
// changed challenges, which `squeezed` may hand back in place of the one
// drawn (a test's way to see that the caller uses all of it). Only the
// test-only library can set one (test_hooks.hpp): none in any program.
struct TranscriptTap {
  virtual ~TranscriptTap() = default;
  virtual void absorbed(bool point, std::span<const std::uint8_t, 32> bytes) = 0;
  virtual void squeezed(Fp& challenge) = 0;
};
}  // namespace detail

// The hash state both sides share.
class Transcript {
 public:
  Transcript();
  void absorb_point(const std::array<std::uint8_t, 32>& compressed);
  void absorb_scalar(const Fp& s);
  Fp squeeze_challenge();

 private:
  void absorb(std::uint8_t tag, std::span<const std::uint8_t> bytes);
  crypto_generichash_blake2b_state state_;
};

class TranscriptWriter {
 public:
  void common_point(const VestaPoint& p) { hash_.absorb_point(p.to_bytes()); }
  void common_scalar(const Fp& s) { hash_.absorb_scalar(s); }
  void write_point(const VestaPoint& p);
  void write_point(const VestaAffine& p);
  void write_scalar(const Fp& s);
  Fp squeeze_challenge() { return hash_.squeeze_challenge(); }

  // The proof so far.
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  // The proof padded with zeros to `length`; refused when longer already.
  Result<std::vector<std::uint8_t>> finish(std::size_t length) const;

  // A saved state to return to, so a prover can draw new blinding when a
  // challenge is refused and write that part of the proof again.
  struct Checkpoint {
    Transcript hash;
    std::size_t length;
  };
  Checkpoint checkpoint() const { return Checkpoint{hash_, bytes_.size()}; }
  void rewind(const Checkpoint& c);

 private:
  Transcript hash_;
  std::vector<std::uint8_t> bytes_;
};

class TranscriptReader {
 public:
  explicit TranscriptReader(std::span<const std::uint8_t> proof) : proof_(proof) {}
  void common_point(const VestaPoint& p) { hash_.absorb_point(p.to_bytes()); }
  void common_scalar(const Fp& s) { hash_.absorb_scalar(s); }
  // Refuses: fewer than 32 bytes left; x >= q; an x with no point on the
  // curve; the sign bit set on x = 0 (32 zero bytes are the identity).
  Result<VestaPoint> read_point();
  // Decodes the points in the given 32-byte slots (byte offset / 32) ahead
  // of time, all at once on the worker pool (each decoding takes a square
  // root); read_point then takes a slot's point, or its refusal, from there.
  // A verifier that knows the proof's layout calls this first.
  void predecode_points(std::span<const std::size_t> slots);
  // Refuses fewer than 32 bytes left and a value >= p.
  Result<Fp> read_scalar();
  Fp squeeze_challenge() { return hash_.squeeze_challenge(); }
  // Refuses any nonzero byte after the elements read.
  Result<void> finish() const;

  std::size_t consumed() const { return pos_; }

 private:
  Result<std::span<const std::uint8_t, 32>> take32(const char* what);

  Transcript hash_;
  std::span<const std::uint8_t> proof_;
  std::size_t pos_ = 0;
  std::vector<std::optional<VestaPoint>> predecoded_;  // by slot
  std::vector<bool> is_predecoded_;
};

}  // namespace zuv::zk
