/*
 * Trial-decrypts each action's output under the wallet's external and internal incoming keys. It
 * keeps one note per action, tagged with its tree position.
 */
#include "core/consensus/scan_bundle.hpp"

#include "core/consensus/bundle_wire.hpp"
#include "orchard/note_encryption.hpp"

namespace zuv {

Result<std::vector<PositionedNote>> scan_bundle(const WireBundle& wire, const orchard::FullViewingKey& fvk,
                                                std::uint32_t first_position) {
  const auto bundle = decode_bundle(wire);
  if (!bundle) return fail(bundle.error());
  return scan_actions(bundle->actions(), fvk, first_position);
}

std::vector<PositionedNote> scan_actions(std::span<const orchard::Action> actions, const orchard::FullViewingKey& fvk,
                                         std::uint32_t first_position) {
  // Index 0 is external and 1 is internal; each holds the results for action i at 2*i + k.
  const orchard::IncomingViewingKey keys[2] = {fvk.ivk(orchard::Scope::External), fvk.ivk(orchard::Scope::Internal)};
  auto each = orchard::try_note_decryption_each(keys, actions);
  std::vector<PositionedNote> notes;
  for (std::size_t i = 0; i < actions.size(); ++i) {
    // The external scope first, then the internal one, a later find of
    // nonzero value replacing an earlier one.
    std::optional<orchard::DecryptedNote>* kept = nullptr;
    for (std::size_t k = 0; k < 2; ++k) {
      auto& d = each[2 * i + k];
      // Zero-value finds are passed over, so an action whose only decryption has value 0 yields
      // nothing.
      if (d && d->note.value != 0) kept = &d;
    }
    // Position example: first_position 40 and action 2 give 42.
    if (kept) notes.push_back(PositionedNote{std::move((*kept)->note), first_position + static_cast<std::uint32_t>(i)});
  }
  return notes;
}

}  // namespace zuv
