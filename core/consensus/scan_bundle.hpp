#pragma once
// Finding a wallet's own notes in a bundle by trial decryption with its full
// viewing key alone, so a watch-only wallet finds what the spending wallet
// finds. Outputs the wallet sent elsewhere are not found (the outgoing
// ciphertext is not consulted); change to its internal scope is.
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "core/records/records.hpp"
#include "orchard/action.hpp"
#include "orchard/keys.hpp"
#include "orchard/note.hpp"

namespace zuv {

// A wallet's note with the position its commitment holds in the note
// commitment tree: what a later spend needs.
struct PositionedNote {
  orchard::Note note;
  std::uint32_t position = 0;

  bool operator==(const PositionedNote&) const = default;
};
using FoundNote = PositionedNote;

// `first_position` is the tree position of the bundle's first commitment (the
// leaf count before this transaction); action i's note sits at first + i.
// Notes of value 0 are skipped. The bundle is decoded strictly first; its
// proof and signatures are not verified.
[[nodiscard]] Result<std::vector<PositionedNote>> scan_bundle(const WireBundle& bundle,
                                                              const orchard::FullViewingKey& fvk,
                                                              std::uint32_t first_position);

// The same on a bundle's actions decoded already (by the transaction check of
// a replay), which cannot fail. Each action is tried under both scopes; where
// both found a note of nonzero value, the internal scope's stands.
[[nodiscard]] std::vector<PositionedNote> scan_actions(std::span<const orchard::Action> actions,
                                                       const orchard::FullViewingKey& fvk,
                                                       std::uint32_t first_position);

}  // namespace zuv
