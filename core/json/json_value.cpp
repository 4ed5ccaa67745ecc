/*
 * Turns generic JSON values into compact JSON text and builds such values from chain records.
 * Writing walks the value's variant with one visitor, recursing through arrays and objects, and
 * doubles go through a local formatter that rebuilds the shortest round-trip digits into a fixed
 * layout. Records become objects through their field lists, with each member converted by
 * overloaded field_value calls chosen by its type. Operations also get a "type" member, and
 * vectors become arrays.
 */
#include "core/json/json_value.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

#include "core/json/json_writer.hpp"
#include "core/records/record_fields.hpp"

namespace zuv {

namespace {

// The shortest digits that read back to the same double, laid out the way
// JSON writers commonly do: a float always shows it is one ("0.0", "120.0"),
// plain decimals up to 16 integer digits and down to 0.00001, an exponent
// without "+" or leading zeros outside that ("1e17", "1.5e-7").
void write_json_double(std::string& out, double d) {
  char sci[40];
  // Scientific form gives the shortest digits that read back exactly, with one digit before the
  // point; 120.0 comes out as "1.2e+02".
  const auto res = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  std::string_view text(sci, static_cast<std::size_t>(res.ptr - sci));
  if (!text.empty() && text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  // from_chars refuses a leading '+' but takes '-', so only '+' is passed over; "1.2e+02" yields
  // exponent 2.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  // Both 0.0 and -0.0 give the digits "0"; the sign was already written, so -0.0 becomes "-0.0".
  if (digits == "0") {
    out.append("0.0");
    return;
  }
  const int length = static_cast<int>(digits.size());
  // For 120.0, digits "12" and exponent 2 give point 3, which is at least the length 2, so the
  // output is "12", one '0', then ".0": "120.0".
  const int point = exponent + 1;  // digits before the decimal point
  if (point >= length && point <= 16) {
    out.append(digits);
    out.append(static_cast<std::size_t>(point - length), '0');
    out.append(".0");
  } else if (point > 0 && point <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.append(std::to_string(point - 1));
  }
}

}  // namespace

JsonValue::JsonValue(const U128& n) {
  // A value whose high half is zero is stored as a plain uint64, so it is written and compared
  // like any other unsigned number.
  if (n.hi == 0) {
    v_ = n.lo;
  } else {
    v_ = n;
  }
}

JsonValue::Kind JsonValue::kind() const {
  // The indices follow the declaration order of v_'s alternatives; indices 2 to 5 are the four
  // numeric ones the writer handles. Reordering the variant breaks this mapping.
  switch (v_.index()) {
    case 0: return Kind::Null;
    case 1: return Kind::Bool;
    case 2:
    case 3:
    case 4:
    case 5: return Kind::Number;
    case 6: return Kind::String;
    case 7: return Kind::Array;
    default: return Kind::Object;
  }
}

JsonValue& JsonValue::set(std::string key, JsonValue value) & {
  // Calling set on a value that is not an object first replaces it with an empty object and drops
  // its old contents. A duplicate key overwrites the earlier member.
  if (!is_object()) v_ = Object{};
  std::get<Object>(v_).insert_or_assign(std::move(key), std::move(value));
  return *this;
}

const JsonValue* JsonValue::find(std::string_view key) const {
  const auto* obj = as_object();
  if (obj == nullptr) return nullptr;
  const auto it = obj->find(key);
  return it == obj->end() ? nullptr : &it->second;
}

JsonValue& JsonValue::push(JsonValue value) & {
  // In the same way, push on a non-array starts a fresh array.
  if (!is_array()) v_ = Array{};
  std::get<Array>(v_).push_back(std::move(value));
  return *this;
}

void JsonValue::write(std::string& out) const {
  struct Writer {
    std::string& out;
    void operator()(std::monostate) const { out.append("null"); }
    void operator()(bool b) const { out.append(b ? "true" : "false"); }
    void operator()(std::uint64_t n) const { write_json_u64(out, n); }
    void operator()(std::int64_t n) const { write_json_i64(out, n); }
    void operator()(const U128& n) const { out.append(n.to_string()); }
    void operator()(double d) const {
      // JSON has no NaN or infinity, so those doubles are written as null.
      if (!std::isfinite(d)) {
        out.append("null");
        return;
      }
      write_json_double(out, d);
    }
    void operator()(const std::string& s) const { write_json_string(out, s); }
    void operator()(const Array& a) const {
      out.push_back('[');
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i != 0) out.push_back(',');
        a[i].write(out);
      }
      out.push_back(']');
    }
    void operator()(const Object& o) const {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, v] : o) {
        if (!first) out.push_back(',');
        first = false;
        write_json_string(out, k);
        out.push_back(':');
        v.write(out);
      }
      out.push_back('}');
    }
  };
  std::visit(Writer{out}, v_);
}

std::string JsonValue::dump() const {
  std::string out;
  write(out);
  return out;
}

namespace {

// One record field as a generic value, by its type; records become objects
// through their field lists (core/records/record_fields.hpp).
JsonValue field_value(const std::string& text) { return JsonValue(text); }
JsonValue field_value(std::uint64_t value) { return JsonValue(value); }
JsonValue field_value(std::uint32_t value) { return JsonValue(value); }
JsonValue field_value(std::int64_t value) { return JsonValue(value); }
JsonValue field_value(const Operation& operation);
template <FieldRecord Record>
JsonValue field_value(const Record& record);
template <class T>
JsonValue field_value(const std::vector<T>& list);

template <FieldRecord Record>
void set_members(JsonValue& object, const Record& record) {
  for_each_field<Record>([&](const auto& f) { object.set(std::string(f.key), field_value(record.*f.member)); });
}

JsonValue field_value(const Operation& operation) {
  JsonValue v = JsonValue::object();
  // "type" is set before the variant's fields, so a field of the same name would overwrite it.
  v.set("type", operation.type());
  std::visit([&](const auto& variant) { set_members(v, variant); }, operation.value);
  return v;
}

template <FieldRecord Record>
JsonValue field_value(const Record& record) {
  JsonValue v = JsonValue::object();
  set_members(v, record);
  return v;
}

template <class T>
JsonValue field_value(const std::vector<T>& list) {
  JsonValue v = JsonValue::array();
  for (const auto& element : list) v.push(field_value(element));
  return v;
}

}  // namespace

// None of these conversions can fail here; each result is always a success.
Result<JsonValue> action_effects_to_json_value(const ActionEffects& action) { return field_value(action); }
Result<JsonValue> bundle_effects_to_json_value(const BundleEffects& effects) { return field_value(effects); }
Result<JsonValue> wire_bundle_to_json_value(const WireBundle& bundle) { return field_value(bundle); }
Result<JsonValue> operation_to_json_value(const Operation& operation) { return field_value(operation); }
Result<JsonValue> transaction_to_json_value(const Transaction& transaction) { return field_value(transaction); }
Result<JsonValue> block_to_json_value(const Block& block) { return field_value(block); }

Result<JsonValue> mempool_json_reply(std::span<const Transaction> transactions) {
  JsonValue out = JsonValue::array();
  // Each transaction becomes the same object that transaction_to_json_value gives, and an empty
  // span is written as "[]".
  for (const auto& t : transactions) out.push(field_value(t));
  return out;
}

}  // namespace zuv
