#pragma once
// A generic JSON document for replies and reports. Objects keep their members
// in ascending byte order of key (a prefix before its extensions) and print
// that way; inserting a present key replaces its value. Printing is compact and
// uses the same string escapes and integer digits as the records' compact text.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "common/u128.hpp"
#include "core/records/records.hpp"

namespace zuv {

class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  using Object = std::map<std::string, JsonValue, std::less<>>;

  enum class Kind { Null, Bool, Number, String, Array, Object };

  JsonValue() = default;  // null
  JsonValue(std::nullptr_t) {}                                  // NOLINT: null
  JsonValue(bool b) : v_(b) {}                                  // NOLINT
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  JsonValue(T n) : v_(static_cast<std::uint64_t>(n)) {}  // NOLINT
  // Values of zero or more are held as unsigned numbers.
  template <std::signed_integral T>
  JsonValue(T n) : v_(from_signed(n)) {}  // NOLINT
  JsonValue(const U128& n);             // NOLINT
  JsonValue(double d) : v_(d) {}        // NOLINT; a non-finite value prints as null
  JsonValue(const char* s) : v_(std::string(s)) {}           // NOLINT
  JsonValue(std::string_view s) : v_(std::string(s)) {}      // NOLINT
  JsonValue(std::string s) : v_(std::move(s)) {}             // NOLINT
  JsonValue(Array a) : v_(std::move(a)) {}                   // NOLINT
  JsonValue(Object o) : v_(std::move(o)) {}                  // NOLINT

  [[nodiscard]] static JsonValue array() { return JsonValue(Array{}); }
  [[nodiscard]] static JsonValue object() { return JsonValue(Object{}); }

  [[nodiscard]] Kind kind() const;
  [[nodiscard]] bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
  [[nodiscard]] bool is_object() const { return std::holds_alternative<Object>(v_); }
  [[nodiscard]] bool is_array() const { return std::holds_alternative<Array>(v_); }
  [[nodiscard]] bool is_string() const { return std::holds_alternative<std::string>(v_); }

  // Object members: insert or replace; chains. A value that is not an object
  // becomes an empty object first.
  JsonValue& set(std::string key, JsonValue value) &;
  JsonValue&& set(std::string key, JsonValue value) && { return std::move(set(std::move(key), std::move(value))); }
  // The member's value, or null when absent or not an object.
  [[nodiscard]] const JsonValue* find(std::string_view key) const;
  // Array elements: append; chains. A value that is not an array becomes an empty array first.
  JsonValue& push(JsonValue value) &;
  JsonValue&& push(JsonValue value) && { return std::move(push(std::move(value))); }

  // Accessors; nullptr when the value is of another kind.
  [[nodiscard]] const bool* as_bool() const { return std::get_if<bool>(&v_); }
  [[nodiscard]] const std::uint64_t* as_u64() const { return std::get_if<std::uint64_t>(&v_); }
  [[nodiscard]] const std::int64_t* as_negative() const { return std::get_if<std::int64_t>(&v_); }
  [[nodiscard]] const U128* as_u128() const { return std::get_if<U128>(&v_); }
  [[nodiscard]] const double* as_double() const { return std::get_if<double>(&v_); }
  [[nodiscard]] const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  [[nodiscard]] const Array* as_array() const { return std::get_if<Array>(&v_); }
  [[nodiscard]] const Object* as_object() const { return std::get_if<Object>(&v_); }
  [[nodiscard]] Array* as_array() { return std::get_if<Array>(&v_); }
  [[nodiscard]] Object* as_object() { return std::get_if<Object>(&v_); }

  // Compact text appended to `out`.
  void write(std::string& out) const;
  [[nodiscard]] std::string dump() const;

  bool operator==(const JsonValue&) const = default;

 private:
  // Numbers: unsigned 64-bit, negative signed 64-bit, unsigned 128-bit past 2^64 - 1, float.
  using Storage = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, U128, double, std::string, Array, Object>;

  template <std::signed_integral T>
  static Storage from_signed(T n) {
    if (n >= 0) return static_cast<std::uint64_t>(n);
    return static_cast<std::int64_t>(n);
  }

  Storage v_;
};

// Records as generic values, members in key order. No record makes these fail;
// the result type is kept so list conversions can pass an element's error on.
[[nodiscard]] Result<JsonValue> action_effects_to_json_value(const ActionEffects& action);
[[nodiscard]] Result<JsonValue> bundle_effects_to_json_value(const BundleEffects& effects);
[[nodiscard]] Result<JsonValue> wire_bundle_to_json_value(const WireBundle& bundle);
[[nodiscard]] Result<JsonValue> operation_to_json_value(const Operation& operation);
[[nodiscard]] Result<JsonValue> transaction_to_json_value(const Transaction& transaction);
[[nodiscard]] Result<JsonValue> block_to_json_value(const Block& block);

// The array of `transaction_to_json_value` results in order; the first error
// drops the elements converted so far. Also the node's mempool reply.
[[nodiscard]] Result<JsonValue> mempool_json_reply(std::span<const Transaction> transactions);

}  // namespace zuv
