#include "desktop/request.hpp"

#include <sodium.h>

#include <array>
#include <span>
#include <utility>
#include <vector>

#include "core/json/json_reader.hpp"
#include "core/json/record_reader.hpp"

namespace zuv::desktop {
namespace {

constexpr std::string_view kRefusalPrefix = "invalid args `request` for command `wallet_action`: ";

constexpr std::array<std::string_view, std::variant_size_v<Request>> kActions = {
    "session", "list", "lock", "create", "unlock", "configure", "account",
    "receive", "balance", "history", "send", "backup", "recovery"};

using Refusal = std::string;  // the reader's description, without a position

template <class T>
using Decoded = std::expected<T, Refusal>;

std::unexpected<Refusal> refuse(std::string message) { return std::unexpected(std::move(message)); }
std::unexpected<Refusal> refuse(const JsonReadError& error) { return std::unexpected(error.message); }

using Member = JsonMemberText;

// The members of the object that stands next, each value checked as JSON but
// not read. Anything but an object is refused as not being `expected`.
Decoded<std::vector<Member>> read_members(JsonTextReader& r, std::string_view expected) {
  int c = r.skip_white_space();
  if (c == JsonTextReader::end_of_document) return refuse("EOF while parsing a value");
  if (c != '{') return refuse(r.refuse_wrong_kind(expected));
  if (auto opened = r.open_nesting(); !opened) return refuse(opened.error());
  r.take();
  std::vector<Member> members;
  for (bool first = true;; first = false) {
    c = r.skip_white_space();
    if (c == JsonTextReader::end_of_document) return refuse("EOF while parsing an object");
    if (c == '}') {
      r.take();
      r.close_nesting();
      return members;
    }
    if (!first) {
      if (c != ',') return refuse(r.fail_at_byte("expected `,` or `}`"));
      r.take();
      c = r.skip_white_space();
      if (c == JsonTextReader::end_of_document) return refuse("EOF while parsing a value");
      if (c == '}') return refuse(r.fail_at_byte("trailing comma"));
    }
    if (c != '"') return refuse(r.fail_at_byte("key must be a string"));
    auto key = r.read_json_string();
    if (!key) return refuse(key.error());
    c = r.skip_white_space();
    if (c == JsonTextReader::end_of_document) return refuse("EOF while parsing an object");
    if (c != ':') return refuse(r.fail_at_byte("expected `:`"));
    r.take();
    r.skip_white_space();
    const std::size_t start = r.position();
    if (auto skipped = r.skip_value(); !skipped) return refuse(skipped.error());
    members.push_back(Member{std::move(*key), r.document().substr(start, r.position() - start)});
  }
}

// ---- one field value, read from its raw text -------------------------------

JsonTextReader value_reader(std::string_view value) {
  JsonTextReader r(value);
  r.hide_string_values();
  return r;
}

bool is_null(std::string_view value) { return value == "null"; }

Decoded<std::string> read_text(std::string_view value) {
  JsonTextReader r = value_reader(value);
  auto text = r.read_text_field();
  if (!text) return refuse(text.error());
  return std::move(*text);
}

// The decoded text goes into the wiping buffer directly; an escape-free
// string is copied from the argument text, otherwise through a scratch
// buffer that is big enough from the start (decoding only shrinks) and
// wiped afterwards.
Decoded<SecretBytes> read_secret(std::string_view value) {
  JsonTextReader r = value_reader(value);
  if (r.skip_white_space() != '"') return refuse(r.refuse_wrong_kind("a string"));
  std::string scratch;
  scratch.reserve(value.size());
  auto text = r.read_json_string_view(scratch);
  Decoded<SecretBytes> out = text ? Decoded<SecretBytes>(SecretBytes(*text)) : refuse(text.error());
  sodium_memzero(scratch.data(), scratch.capacity());
  return out;
}

Decoded<std::uint32_t> read_u32(std::string_view value) {
  JsonTextReader r = value_reader(value);
  auto n = r.read_unsigned32_field();
  if (!n) return refuse(n.error());
  return *n;
}

Decoded<std::uint64_t> read_u64(std::string_view value) {
  JsonTextReader r = value_reader(value);
  auto n = r.read_unsigned64_field();
  if (!n) return refuse(n.error());
  return *n;
}

Decoded<bool> read_bool(std::string_view value) {
  if (value == "true") return true;
  if (value == "false") return false;
  JsonTextReader r = value_reader(value);
  return refuse(r.refuse_wrong_kind("a boolean"));
}

// ---- the variants with fields ---------------------------------------------

// Walks the members other than "action" in their order: a key outside
// `keys` or given twice is refused; `read(i, value)` reads field i. Then every
// field not marked optional must have been given.
template <std::size_t N, class Read>
std::optional<Refusal> read_fields(const std::vector<Member>& members, const std::array<std::string_view, N>& keys,
                                   const std::array<bool, N>& optional, Read&& read) {
  std::array<bool, N> seen{};
  for (const Member& m : members) {
    if (m.key == "action") continue;
    std::size_t i = 0;
    while (i < N && keys[i] != m.key) ++i;
    if (i == N) return unknown_field_message(m.key, keys);
    if (seen[i]) return field_message("duplicate field", m.key);
    seen[i] = true;
    if (auto refused = read(i, m.value)) return refused;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i] && !optional[i]) return field_message("missing field", keys[i]);
  }
  return std::nullopt;
}

// Stores a decoded value or hands its refusal on.
template <class T>
std::optional<Refusal> store(Decoded<T>&& decoded, T& out) {
  if (!decoded) return std::move(decoded.error());
  out = std::move(*decoded);
  return std::nullopt;
}
template <class T>
std::optional<Refusal> store(Decoded<T>&& decoded, std::optional<T>& out) {
  if (!decoded) return std::move(decoded.error());
  out = std::move(*decoded);
  return std::nullopt;
}

Decoded<Request> finish(std::optional<Refusal> refused, Request request) {
  if (refused) return refuse(std::move(*refused));
  return request;
}

Decoded<Request> decode_create(const std::vector<Member>& members) {
  CreateRequest q;
  auto refused = read_fields<3>(members, {"name", "password", "words"}, {false, false, true},
                                [&](std::size_t i, std::string_view v) -> std::optional<Refusal> {
                                  if (i == 0) return store(read_text(v), q.name);
                                  if (i == 1) return store(read_secret(v), q.password);
                                  if (is_null(v)) return std::nullopt;
                                  return store(read_secret(v), q.words);
                                });
  return finish(std::move(refused), std::move(q));
}

Decoded<Request> decode_unlock(const std::vector<Member>& members) {
  UnlockRequest q;
  auto refused = read_fields<2>(members, {"path", "password"}, {false, false},
                                [&](std::size_t i, std::string_view v) -> std::optional<Refusal> {
                                  if (i == 0) return store(read_text(v), q.path);
                                  return store(read_secret(v), q.password);
                                });
  return finish(std::move(refused), std::move(q));
}

Decoded<Request> decode_configure(const std::vector<Member>& members) {
  ConfigureRequest q;
  auto refused = read_fields<2>(members, {"node", "token"}, {false, false},
                                [&](std::size_t i, std::string_view v) -> std::optional<Refusal> {
                                  if (i == 0) return store(read_text(v), q.node);
                                  return store(read_secret(v), q.token);
                                });
  return finish(std::move(refused), std::move(q));
}

Decoded<Request> decode_account(const std::vector<Member>& members) {
  AccountRequest q;
  auto refused = read_fields<1>(members, {"index"}, {false}, [&](std::size_t, std::string_view v) {
    return store(read_u32(v), q.index);
  });
  return finish(std::move(refused), q);
}

Decoded<Request> decode_receive(const std::vector<Member>& members) {
  ReceiveRequest q;
  auto refused = read_fields<2>(members, {"next", "amount_atoms"}, {false, true},
                                [&](std::size_t i, std::string_view v) -> std::optional<Refusal> {
                                  if (i == 0) return store(read_bool(v), q.next);
                                  if (is_null(v)) return std::nullopt;
                                  return store(read_u64(v), q.amount_atoms);
                                });
  return finish(std::move(refused), q);
}

Decoded<Request> decode_send(const std::vector<Member>& members) {
  SendRequest q;
  auto refused = read_fields<4>(members, {"mode", "recipient", "amount_atoms", "fee_atoms"},
                                {false, false, false, false},
                                [&](std::size_t i, std::string_view v) -> std::optional<Refusal> {
                                  switch (i) {
                                    case 0: return store(read_text(v), q.mode);
                                    case 1: return store(read_text(v), q.recipient);
                                    case 2: return store(read_u64(v), q.amount_atoms);
                                    default: return store(read_u64(v), q.fee_atoms);
                                  }
                                });
  return finish(std::move(refused), std::move(q));
}

Decoded<Request> decode_backup(const std::vector<Member>& members) {
  BackupRequest q;
  auto refused = read_fields<1>(members, {"destination"}, {false}, [&](std::size_t, std::string_view v) {
    return store(read_text(v), q.destination);
  });
  return finish(std::move(refused), std::move(q));
}

Decoded<Request> decode_recovery(const std::vector<Member>& members) {
  RecoveryRequest q;
  auto refused = read_fields<1>(members, {"password"}, {false}, [&](std::size_t, std::string_view v) {
    return store(read_secret(v), q.password);
  });
  return finish(std::move(refused), std::move(q));
}

// ---- the request object ----------------------------------------------------

Decoded<std::size_t> read_action(std::string_view value) {
  JsonTextReader r = value_reader(value);
  if (r.skip_white_space() != '"') return refuse(r.refuse_wrong_kind("variant identifier"));
  std::string scratch;
  auto name = r.read_json_string_view(scratch);
  if (!name) return refuse(name.error());
  for (std::size_t i = 0; i < kActions.size(); ++i) {
    if (kActions[i] == *name) return i;
  }
  // The unknown name itself is not repeated: a refusal shows no string value.
  std::string m = "unknown variant, expected one of ";
  for (std::size_t i = 0; i < kActions.size(); ++i) {
    if (i > 0) m += ", ";
    m += "`";
    m += kActions[i];
    m += "`";
  }
  return refuse(std::move(m));
}

Decoded<Request> decode_request_object(std::string_view text) {
  JsonTextReader r(text);
  r.hide_string_values();
  auto members = read_members(r, "internally tagged enum Request");
  if (!members) return std::unexpected(std::move(members.error()));

  const Member* action = nullptr;
  for (const Member& m : *members) {
    if (m.key != "action") continue;
    if (action != nullptr) return refuse("duplicate field `action`");
    action = &m;
  }
  if (action == nullptr) return refuse("missing field `action`");
  auto which = read_action(action->value);
  if (!which) return std::unexpected(std::move(which.error()));

  switch (*which) {
    // The variants without fields pass over any other member unread.
    case 0: return SessionRequest{};
    case 1: return ListRequest{};
    case 2: return LockRequest{};
    case 3: return decode_create(*members);
    case 4: return decode_unlock(*members);
    case 5: return decode_configure(*members);
    case 6: return decode_account(*members);
    case 7: return decode_receive(*members);
    case 8: return BalanceRequest{};
    case 9: return HistoryRequest{};
    case 10: return decode_send(*members);
    case 11: return decode_backup(*members);
    default: return decode_recovery(*members);
  }
}

Decoded<Request> decode_arguments(std::string_view arguments) {
  auto members = read_object_members(arguments);
  if (!members) return std::unexpected(std::move(members.error()));
  const Member* request = nullptr;
  for (const Member& m : *members) {
    if (m.key != "request") continue;
    if (request != nullptr) return refuse("duplicate field `request`");
    request = &m;
  }
  if (request == nullptr) return refuse("missing field `request`");
  return decode_request_object(request->value);
}

}  // namespace

std::expected<std::vector<JsonMemberText>, std::string> read_object_members(std::string_view document) {
  JsonTextReader r(document);
  r.hide_string_values();
  auto members = read_members(r, "a map");
  if (!members) return std::unexpected(std::move(members.error()));
  if (auto end = r.expect_end(); !end) return std::unexpected(std::move(end.error().message));
  return members;
}

std::string_view action_name(const Request& request) { return kActions[request.index()]; }

std::expected<Request, std::string> decode_request(std::string_view arguments_json) {
  auto decoded = decode_arguments(arguments_json);
  if (!decoded) return std::unexpected(std::string(kRefusalPrefix) + decoded.error());
  return std::move(*decoded);
}

}  // namespace zuv::desktop
