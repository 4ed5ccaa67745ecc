#pragma once
// The records that carry the chain between every part of the system. Plain
// values: public fields in declared order (the order the compact JSON form
// writes), deep copies, field-by-field equality. The JSON forms walk each
// record's field list in core/records/record_fields.hpp: a new field goes there too.
// Byte strings stay lowercase hex text; nothing here checks them, the
// consensus rules decode them strictly.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zuv {

// One Orchard action's public data; every field is hex text.
struct ActionEffects {
  std::string nullifier;            // 64 digits
  std::string rk;                   // 64 digits
  std::string commitment;           // 64 digits
  std::string epk;                  // 64 digits
  std::string ciphertext;           // 1160 digits
  std::string outgoing_ciphertext;  // 160 digits
  std::string value_commitment;     // 64 digits

  bool operator==(const ActionEffects&) const = default;
};

// What a bundle does to the shielded pool; signed together with the operation.
struct BundleEffects {
  std::string anchor;             // 64 digits
  std::int64_t value_balance = 0;  // positive: value leaves the pool
  std::vector<ActionEffects> actions;

  bool operator==(const BundleEffects&) const = default;
};

// A proven and signed Orchard bundle in transport form.
struct WireBundle {
  BundleEffects effects;
  std::string proof;                          // 5440 + 4544 * n digits
  std::string binding_signature;              // 128 digits
  std::vector<std::string> spend_signatures;  // 128 digits each, one per action

  bool operator==(const WireBundle&) const = default;
};

// Value moves from a transparent account into the pool.
struct ShieldOperation {
  std::string public_key;  // 64 digits, Ed25519 key of the paying account
  std::uint64_t nonce = 0;
  std::uint64_t amount = 0;

  bool operator==(const ShieldOperation&) const = default;
};

// A transfer inside the pool; carries nothing.
struct PrivateOperation {
  bool operator==(const PrivateOperation&) const = default;
};

// Value leaves the pool to a transparent address.
struct UnshieldOperation {
  std::string recipient;  // v2 transparent address
  std::uint64_t amount = 0;

  bool operator==(const UnshieldOperation&) const = default;
};

// The "type" tag of each alternative of Operation, in declared order.
inline constexpr std::array<std::string_view, 3> OPERATION_TAGS = {"shield", "private", "unshield"};

// Tagged by "type" in JSON. The alternatives keep their declared order:
// shield, private, unshield.
struct Operation {
  using Shield = ShieldOperation;
  using Private = PrivateOperation;
  using Unshield = UnshieldOperation;
  using Variant = std::variant<Shield, Private, Unshield>;

  Variant value;

  Operation() : value(Private{}) {}
  Operation(Shield s) : value(std::move(s)) {}      // NOLINT: an operation is any of its variants
  Operation(Private p) : value(p) {}                // NOLINT
  Operation(Unshield u) : value(std::move(u)) {}    // NOLINT

  // The JSON tag: "shield", "private" or "unshield".
  [[nodiscard]] std::string_view type() const;

  [[nodiscard]] bool is_shield() const { return std::holds_alternative<Shield>(value); }
  [[nodiscard]] bool is_private() const { return std::holds_alternative<Private>(value); }
  [[nodiscard]] bool is_unshield() const { return std::holds_alternative<Unshield>(value); }
  // The variant's fields, or null when the operation is another variant.
  [[nodiscard]] const Shield* shield() const { return std::get_if<Shield>(&value); }
  [[nodiscard]] const Unshield* unshield() const { return std::get_if<Unshield>(&value); }
  [[nodiscard]] Shield* shield() { return std::get_if<Shield>(&value); }
  [[nodiscard]] Unshield* unshield() { return std::get_if<Unshield>(&value); }

  bool operator==(const Operation&) const = default;
};

inline std::string_view Operation::type() const { return OPERATION_TAGS[value.index()]; }

struct Transaction {
  std::string network;
  Operation operation;
  std::uint64_t fee = 0;
  std::string salt;  // 64 digits
  WireBundle bundle;
  std::string transparent_signature;  // 128 digits for a shield operation, else empty

  bool operator==(const Transaction&) const = default;
};

struct Block {
  std::string network;
  std::uint32_t version = 0;
  std::uint64_t height = 0;
  std::string parent;  // id of the parent block; 64 zeros in the genesis block
  std::uint64_t timestamp = 0;
  std::uint64_t difficulty = 0;
  std::uint64_t nonce = 0;
  std::string miner;  // v2 transparent address; empty in the genesis block
  std::uint64_t reward = 0;
  std::vector<Transaction> transactions;

  bool operator==(const Block&) const = default;
};

// The JSON record of a wallet file (written pretty, in this order).
struct Vault {
  std::uint32_t version = 0;
  std::string network;
  std::string address;
  std::string salt;        // hex, either case when read
  std::string nonce;       // hex, either case when read
  std::string ciphertext;  // hex, either case when read

  bool operator==(const Vault&) const = default;
};

}  // namespace zuv
