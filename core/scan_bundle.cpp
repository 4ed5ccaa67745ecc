#include "core/scan_bundle.hpp"

#include <map>

#include "core/bundle_wire.hpp"
#include "orchard/note_encryption.hpp"

namespace zuv {

Result<std::vector<PositionedNote>> scan_bundle(const WireBundle& wire, const orchard::FullViewingKey& fvk,
                                                std::uint32_t first_position) {
  const auto bundle = decode_bundle(wire);
  if (!bundle) return fail(bundle.error());

  std::map<std::size_t, PositionedNote> found;
  for (const auto scope : {orchard::Scope::External, orchard::Scope::Internal}) {
    const orchard::IncomingViewingKey ivk = fvk.ivk(scope);
    const auto& actions = bundle->actions();
    for (std::size_t i = 0; i < actions.size(); ++i) {
      auto decrypted = orchard::try_note_decryption(ivk, actions[i]);
      if (!decrypted || decrypted->note.value == 0) continue;
      found.insert_or_assign(i, PositionedNote{std::move(decrypted->note),
                                               first_position + static_cast<std::uint32_t>(i)});
    }
  }

  std::vector<PositionedNote> notes;
  notes.reserve(found.size());
  for (auto& [index, note] : found) notes.push_back(std::move(note));
  return notes;
}

}  // namespace zuv
