#include "core/json_value.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

#include "core/json_writer.hpp"

namespace zuv {

namespace {

// The shortest digits that read back to the same double, laid out the way
// JSON writers commonly do: a float always shows it is one ("0.0", "120.0"),
// plain decimals up to 16 integer digits and down to 0.00001, an exponent
// without "+" or leading zeros outside that ("1e17", "1.5e-7").
void write_json_double(std::string& out, double d) {
  char sci[40];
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
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  if (digits == "0") {
    out.append("0.0");
    return;
  }
  const int length = static_cast<int>(digits.size());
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
  if (n.hi == 0) {
    v_ = n.lo;
  } else {
    v_ = n;
  }
}

JsonValue::Kind JsonValue::kind() const {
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

Result<JsonValue> action_effects_to_json_value(const ActionEffects& a) {
  JsonValue v = JsonValue::object();
  v.set("nullifier", a.nullifier)
      .set("rk", a.rk)
      .set("commitment", a.commitment)
      .set("epk", a.epk)
      .set("ciphertext", a.ciphertext)
      .set("outgoing_ciphertext", a.outgoing_ciphertext)
      .set("value_commitment", a.value_commitment);
  return v;
}

Result<JsonValue> bundle_effects_to_json_value(const BundleEffects& e) {
  JsonValue actions = JsonValue::array();
  for (const auto& a : e.actions) {
    auto converted = action_effects_to_json_value(a);
    if (!converted) return fail(std::move(converted.error()));
    actions.push(std::move(*converted));
  }
  JsonValue v = JsonValue::object();
  v.set("anchor", e.anchor).set("value_balance", e.value_balance).set("actions", std::move(actions));
  return v;
}

Result<JsonValue> wire_bundle_to_json_value(const WireBundle& b) {
  auto effects = bundle_effects_to_json_value(b.effects);
  if (!effects) return effects;
  JsonValue signatures = JsonValue::array();
  for (const auto& s : b.spend_signatures) signatures.push(s);
  JsonValue v = JsonValue::object();
  v.set("effects", std::move(*effects))
      .set("proof", b.proof)
      .set("binding_signature", b.binding_signature)
      .set("spend_signatures", std::move(signatures));
  return v;
}

Result<JsonValue> operation_to_json_value(const Operation& op) {
  JsonValue v = JsonValue::object();
  v.set("type", op.type());
  if (const auto* s = op.shield()) {
    v.set("public_key", s->public_key).set("nonce", s->nonce).set("amount", s->amount);
  } else if (const auto* u = op.unshield()) {
    v.set("recipient", u->recipient).set("amount", u->amount);
  }
  return v;
}

Result<JsonValue> transaction_to_json_value(const Transaction& t) {
  auto operation = operation_to_json_value(t.operation);
  if (!operation) return operation;
  auto bundle = wire_bundle_to_json_value(t.bundle);
  if (!bundle) return bundle;
  JsonValue v = JsonValue::object();
  v.set("network", t.network)
      .set("operation", std::move(*operation))
      .set("fee", t.fee)
      .set("salt", t.salt)
      .set("bundle", std::move(*bundle))
      .set("transparent_signature", t.transparent_signature);
  return v;
}

Result<JsonValue> mempool_json_reply(std::span<const Transaction> transactions) {
  JsonValue out = JsonValue::array();
  for (const auto& t : transactions) {
    auto converted = transaction_to_json_value(t);
    if (!converted) return converted;  // what was converted so far goes with `out`
    out.push(std::move(*converted));
  }
  return out;
}

Result<JsonValue> block_to_json_value(const Block& b) {
  auto transactions = mempool_json_reply(b.transactions);
  if (!transactions) return transactions;
  JsonValue v = JsonValue::object();
  v.set("network", b.network)
      .set("version", b.version)
      .set("height", b.height)
      .set("parent", b.parent)
      .set("timestamp", b.timestamp)
      .set("difficulty", b.difficulty)
      .set("nonce", b.nonce)
      .set("miner", b.miner)
      .set("reward", b.reward)
      .set("transactions", std::move(*transactions));
  return v;
}

}  // namespace zuv
