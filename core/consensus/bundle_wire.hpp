#pragma once
// Conversion between a bundle's transport record (hex texts, a signed value
// balance) and the Orchard bundle that verification, proving and trial
// decryption work on. Decoding is the one gate every received bundle passes:
// it refuses anything but the strict, canonical encoding of 2 to 8 actions.
// It does not verify the proof or the signatures.
#include <optional>
#include <string>
#include <utility>

#include "common/error.hpp"
#include "core/records/records.hpp"
#include "orchard/builder.hpp"
#include "orchard/bundle.hpp"

namespace zuv {

inline constexpr std::string_view INVALID_CRYPTOGRAPHIC_ENCODING = "invalid cryptographic encoding";

// The value of a decoded point or field element, or `message` when the
// encoding was refused.
template <class T>
[[nodiscard]] Result<T> decoded_or_error(std::optional<T> decoded, std::string_view message) {
  if (!decoded) return fail(std::string(message));
  return std::move(*decoded);
}

// One action with its spend signature text; the checks run field by field in
// wire order, so the first faulty field names the error.
[[nodiscard]] Result<orchard::Action> decode_action(const ActionEffects& effects, std::string_view spend_signature);

// Counts, proof text, value balance cap, then each action, then the anchor
// and the binding signature. Every flag of the decoded bundle is enabled.
[[nodiscard]] Result<orchard::Bundle> decode_bundle(const WireBundle& wire);

[[nodiscard]] WireBundle encode_wire_bundle(const orchard::Bundle& bundle);

// The public effects of a bundle, signed or not; what the signature digest covers.
[[nodiscard]] BundleEffects bundle_effects(const orchard::Bundle& bundle);
[[nodiscard]] BundleEffects bundle_effects(const orchard::UnauthorizedBundle& bundle);

}  // namespace zuv
