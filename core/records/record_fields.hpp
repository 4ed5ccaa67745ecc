#pragma once
// Each record's fields, listed once: the key it is written and read under and
// the member that holds it, in declared order. The compact writer, the
// generic JSON value, the record reader and the wallet file's pretty form all
// walk these lists, so adding a field is one line here (and one member in
// records.hpp). The operation is the one record that is not a plain list: its
// "type" tag picks the variant, and each variant has its own list.
#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/records/records.hpp"

namespace zuv {

template <class Record, class Value>
struct Field {
  using value_type = Value;
  std::string_view key;
  Value Record::*member;
};

template <class Record, class Value>
constexpr Field<Record, Value> field(std::string_view key, Value Record::*member) {
  return {key, member};
}

// Specialised once per record: `name`, as refusals name the record, and
// `fields`, a tuple of Field in declared order.
template <class Record>
struct RecordFields;

template <>
struct RecordFields<ActionEffects> {
  static constexpr std::string_view name = "ActionEffects";
  static constexpr auto fields = std::make_tuple(
      field("nullifier", &ActionEffects::nullifier), field("rk", &ActionEffects::rk),
      field("commitment", &ActionEffects::commitment), field("epk", &ActionEffects::epk),
      field("ciphertext", &ActionEffects::ciphertext),
      field("outgoing_ciphertext", &ActionEffects::outgoing_ciphertext),
      field("value_commitment", &ActionEffects::value_commitment));
};

template <>
struct RecordFields<BundleEffects> {
  static constexpr std::string_view name = "BundleEffects";
  static constexpr auto fields =
      std::make_tuple(field("anchor", &BundleEffects::anchor), field("value_balance", &BundleEffects::value_balance),
                      field("actions", &BundleEffects::actions));
};

template <>
struct RecordFields<WireBundle> {
  static constexpr std::string_view name = "WireBundle";
  static constexpr auto fields =
      std::make_tuple(field("effects", &WireBundle::effects), field("proof", &WireBundle::proof),
                      field("binding_signature", &WireBundle::binding_signature),
                      field("spend_signatures", &WireBundle::spend_signatures));
};

// The variants of an operation, after its "type" tag (see OPERATION_TAGS).
template <>
struct RecordFields<ShieldOperation> {
  static constexpr std::string_view name = "Shield";
  static constexpr auto fields =
      std::make_tuple(field("public_key", &ShieldOperation::public_key), field("nonce", &ShieldOperation::nonce),
                      field("amount", &ShieldOperation::amount));
};

template <>
struct RecordFields<PrivateOperation> {
  static constexpr std::string_view name = "Private";
  static constexpr auto fields = std::tuple<>();
};

template <>
struct RecordFields<UnshieldOperation> {
  static constexpr std::string_view name = "Unshield";
  static constexpr auto fields =
      std::make_tuple(field("recipient", &UnshieldOperation::recipient), field("amount", &UnshieldOperation::amount));
};

template <>
struct RecordFields<Transaction> {
  static constexpr std::string_view name = "Transaction";
  static constexpr auto fields =
      std::make_tuple(field("network", &Transaction::network), field("operation", &Transaction::operation),
                      field("fee", &Transaction::fee), field("salt", &Transaction::salt),
                      field("bundle", &Transaction::bundle),
                      field("transparent_signature", &Transaction::transparent_signature));
};

template <>
struct RecordFields<Block> {
  static constexpr std::string_view name = "Block";
  static constexpr auto fields = std::make_tuple(
      field("network", &Block::network), field("version", &Block::version), field("height", &Block::height),
      field("parent", &Block::parent), field("timestamp", &Block::timestamp), field("difficulty", &Block::difficulty),
      field("nonce", &Block::nonce), field("miner", &Block::miner), field("reward", &Block::reward),
      field("transactions", &Block::transactions));
};

template <>
struct RecordFields<Vault> {
  static constexpr std::string_view name = "Vault";
  static constexpr auto fields =
      std::make_tuple(field("version", &Vault::version), field("network", &Vault::network),
                      field("address", &Vault::address), field("salt", &Vault::salt), field("nonce", &Vault::nonce),
                      field("ciphertext", &Vault::ciphertext));
};

// A record with a field list (every record but Operation itself).
template <class T>
concept FieldRecord = requires { RecordFields<T>::fields; };

template <FieldRecord Record>
inline constexpr std::size_t field_count =
    std::tuple_size_v<std::remove_cvref_t<decltype(RecordFields<Record>::fields)>>;

// The keys in declared order.
template <FieldRecord Record>
inline constexpr auto field_keys =
    std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
               RecordFields<Record>::fields);

// `visit(field)` for each field in declared order.
template <FieldRecord Record, class Visit>
constexpr void for_each_field(Visit&& visit) {
  std::apply([&](const auto&... f) { (visit(f), ...); }, RecordFields<Record>::fields);
}

// `visit(field)` for field number `i` (below field_count), giving its result.
template <FieldRecord Record, std::size_t I = 0, class Visit>
constexpr auto visit_field(std::size_t i, Visit&& visit) {
  if constexpr (I + 1 < field_count<Record>) {
    if (i != I) return visit_field<Record, I + 1>(i, visit);
  }
  return visit(std::get<I>(RecordFields<Record>::fields));
}

}  // namespace zuv
