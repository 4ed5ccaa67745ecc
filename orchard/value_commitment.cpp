/*
 * Builds the two fixed bases lazily and derives value commitments and the binding verification key
 * from them, turning signed values into scalars before multiplying.
 */
#include "orchard/value_commitment.hpp"

#include "orchard/group_hash.hpp"

namespace zuv::orchard {

using pasta::Fq;
using pasta::PallasFixedBase;
using pasta::PallasPoint;

const PallasFixedBase& value_commit_v_base() {
  // Function-local static: the group hash runs once, on first call, and later calls return the
  // same base.
  static const PallasFixedBase v(group_hash("z.cash:Orchard-cv", "v"));
  return v;
}

const PallasFixedBase& value_commit_r_base() {
  static const PallasFixedBase r(group_hash("z.cash:Orchard-cv", "r"));
  return r;
}

Fq value_to_scalar(std::int64_t v) { return Fq::from_i64(v); }

PallasPoint value_commit(const Fq& v, const Fq& rcv) {
  return value_commit_v_base().mul(v) + value_commit_r_base().mul(rcv);
}

PallasPoint value_commit(std::int64_t v, const Fq& rcv) { return value_commit(value_to_scalar(v), rcv); }

PallasPoint binding_verification_key(std::span<const PallasPoint> cv_nets, std::int64_t value_balance) {
  PallasPoint sum;
  for (const auto& cv : cv_nets) sum += cv;
  // The sum is [sum of v]V + [sum of rcv]R, so subtracting [balance]V with no R term leaves [sum
  // of rcv]R when the values net to the balance.
  return sum - value_commit_v_base().mul(value_to_scalar(value_balance));
}

}  // namespace zuv::orchard
