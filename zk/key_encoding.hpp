#pragma once
// A verifying key as bytes, so a circuit's key can be a constant of the
// program instead of a keygen in every process. The bytes hold what keygen
// computes (k, the fixed and permutation commitments) and the digest; the
// constraint system after selector combining comes from the circuit itself.
//
// Layout: "zuv-vk1", k, the number of fixed and of permutation commitments
// (u32 little-endian each), then each commitment as one flag byte (1: the
// identity) and x, y canonical little-endian (uncompressed, so loading costs
// no square roots), then the 64-byte digest.
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "zk/keygen.hpp"

namespace zuv::zk {

std::vector<std::uint8_t> encode_verifying_key(const VerifyingKey& vk);

// The key of `bytes` for the combined system `cs`. Refuses a wrong length or
// tag, counts that do not fit cs, a point off the curve, and a digest that is
// not the one of the decoded key (so a stale constant or a changed circuit
// is caught on loading, at the cost of one hash of the key).
Result<VerifyingKey> decode_verifying_key(std::span<const std::uint8_t> bytes, ConstraintSystem cs);

}  // namespace zuv::zk
