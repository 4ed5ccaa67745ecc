/*
 * A byte-position JSON reader for chain records. It reads or skips strings, numbers, literals and
 * whole values from data_ at pos_. Field readers turn a wrong kind or an out-of-range number into
 * record-rule failures whose message describes the value found. Every failure goes through
 * fail_at, which turns a byte offset into a line counted from 1 and a column equal to the bytes
 * between that line's start and the offset. String reading returns a view of the input until the
 * first backslash, then builds the decoded text in a caller's scratch buffer; readers that only
 * describe or skip a string wipe that scratch. Each number is classed as an unsigned integer, a
 * negative integer or a floating-point value, and anything outside both integer ranges goes
 * through from_chars.
 */
#include "core/json/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <sodium.h>
#include <limits>
#include <system_error>
#include <utility>

#include "common/hex.hpp"
#include "common/utf8.hpp"

namespace zuv {

namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofString = "EOF while parsing a string";

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Encodes by range: one byte below 0x80, two below 0x800, three below 0x10000, else four; for
// example 0x1F600 gives F0 9F 98 80. The string reader refuses lone surrogates, so none reaches
// here.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void append_decimal(std::string& out, std::uint64_t v) {
  // 24 bytes hold any 64-bit value with its sign (at most 20 digits), so to_chars has room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_decimal(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Rough decimal magnitude of a number's text: the power of ten of its leading
// significant digit plus its exponent. Only its sign matters: it tells an
// overflow from an underflow when the conversion reports the value out of range.
long long decimal_magnitude(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  long long int_digits = 0;
  long long lead = 0;
  bool found = false;
  for (; i < t.size() && is_digit(t[i]); ++i) {
    if (!found && t[i] != '0') {
      found = true;
      lead = int_digits;
    }
    ++int_digits;
  }
  long long magnitude = 0;
  // Example "123.4e5": the lead digit is at index 0 of 3 integer digits, giving 2, and with
  // exponent 5 the sum is 7, on the overflow side. For "0.004e-400" the first nonzero digit is the
  // third fraction digit, giving -3, and the sum is -403.
  if (found) magnitude = int_digits - lead - 1;
  if (i < t.size() && t[i] == '.') {
    ++i;
    long long k = 0;
    for (; i < t.size() && is_digit(t[i]); ++i, ++k) {
      if (!found && t[i] != '0') {
        found = true;
        magnitude = -(k + 1);
      }
    }
  }
  // An all-zero mantissa returns the minimum value, which counts as underflow whatever the
  // exponent.
  if (!found) return std::numeric_limits<long long>::min();
  long long exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    for (; i < t.size() && is_digit(t[i]); ++i) {
      // Exponent digits past a billion are dropped, so a huge exponent cannot overflow the long
      // long; only the sign of the result is used.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (t[i] - '0');
    }
    if (neg) exponent = -exponent;
  }
  return magnitude + exponent;
}

}  // namespace

// Builds "<message> at line L column C"; the body refusals end with exactly this text.
std::string JsonReadError::text() const {
  std::string out = message;
  out += " at line ";
  append_decimal(out, line);
  out += " column ";
  append_decimal(out, column);
  return out;
}

std::string describe_string_value(std::string_view text) {
  std::string out = "string \"";
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char digits[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out.push_back(digits[c >> 4]);
          out.push_back(digits[c & 0x0F]);
          out += "}";
        } else {
          out.push_back(ch);
        }
    }
  }
  out += "\"";
  return out;
}

std::string describe_float_value(double value) {
  // The shortest digits that read back to the same value, laid out in plain
  // positional form for everyday magnitudes and with an exponent beyond them.
  char buf[64];
  // Scientific form with no precision gives the shortest round-trip digits. For 150.0 it gives
  // "1.5e+02": the digits are "15" and the exponent 2, and the final branch pads this to "150.0".
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out = "floating point `";
  std::size_t i = 0;
  if (sci[i] == '-') {
    out.push_back('-');
    ++i;
  }
  const std::size_t e_at = sci.find('e');
  if (e_at == std::string_view::npos) {  // inf or nan cannot come from a document
    out.append(sci.substr(i));
    out += "`";
    return out;
  }
  std::string digits;
  for (std::size_t k = i; k < e_at; ++k) {
    if (sci[k] != '.') digits.push_back(sci[k]);
  }
  int exponent = 0;
  // The '+' is stepped over before parsing, while a '-' is left for from_chars to read as the
  // exponent's sign.
  std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  const int n = static_cast<int>(digits.size());
  // Exponents from -7 to 20 stay positional: 1e-7 prints as 0.0000001, 1e-8 as 1e-8, and 1e21 as
  // 1e21.
  if (exponent >= 21 || exponent < -7) {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    out.push_back('e');
    out += std::to_string(exponent);
  } else if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else if (n > exponent + 1) {
    out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(exponent + 1), std::string::npos);
  } else {
    out += digits;
    out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
    out += ".0";  // whole values keep a visible fraction so they never read as integers
  }
  out += "`";
  return out;
}

std::string describe_number(const JsonNumber& number) {
  std::string out;
  switch (number.number_class) {
    case JsonNumberClass::unsigned_integer:
      out = "integer `";
      append_decimal(out, number.unsigned_value);
      out += "`";
      return out;
    case JsonNumberClass::negative_integer:
      out = "integer `";
      append_decimal(out, number.negative_value);
      out += "`";
      return out;
    case JsonNumberClass::floating_point:
      return describe_float_value(number.float_value);
  }
  std::unreachable();
}

// Clamps the point to the input size, then counts newlines before it with memchr. The column is
// the number of bytes, not characters, after the last newline, so a point just after a newline has
// column 0.
JsonReadError JsonTextReader::fail_at(std::size_t point, std::string message, JsonErrorKind kind) const {
  point = std::min(point, size_);
  JsonReadError e;
  e.kind = kind;
  e.message = std::move(message);
  const char* begin = data_;
  const char* stop = data_ + point;
  std::uint64_t line = 1;
  const char* line_start = begin;
  for (const char* p = begin; p < stop;) {
    const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(stop - p));
    if (hit == nullptr) break;
    ++line;
    p = static_cast<const char*>(hit) + 1;
    line_start = p;
  }
  e.line = line;
  e.column = static_cast<std::uint64_t>(stop - line_start);
  return e;
}

JsonReadError JsonTextReader::fail_at_byte(std::string message, JsonErrorKind kind) const {
  return fail_at(pos_ < size_ ? pos_ + 1 : size_, std::move(message), kind);
}

JsonReadError JsonTextReader::fail_here(std::string message, JsonErrorKind kind) const {
  return fail_at(pos_, std::move(message), kind);
}

JsonResult<std::uint32_t> JsonTextReader::read_hex4() {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= size_) return std::unexpected(fail_here(std::string(kEofString)));
    const int d = hex_digit_value(static_cast<char>(peek()));
    if (d < 0) return std::unexpected(fail_at_byte("invalid escape"));
    v = v << 4 | static_cast<std::uint32_t>(d);
    ++pos_;
  }
  return v;
}

JsonStatus JsonTextReader::pass_utf8_sequence() {
  // pos_ moves by the step's length before the outcome is checked, so error positions are taken
  // after the bytes the step consumed.
  const Utf8Step step = utf8_step(reinterpret_cast<const unsigned char*>(data_) + pos_, size_ - pos_);
  pos_ += step.length;
  switch (step.outcome) {
    case Utf8Step::Outcome::valid: return {};
    case Utf8Step::Outcome::truncated: return std::unexpected(fail_here(std::string(kEofString)));
    case Utf8Step::Outcome::invalid: return std::unexpected(fail_at_byte("invalid unicode code point"));
  }
  std::unreachable();
}

std::size_t JsonTextReader::encoded_rest(std::size_t from) const {
  std::size_t i = from;
  while (i < size_ && data_[i] != '"') i += data_[i] == '\\' ? 2 : 1;
  return std::min(i, size_);
}

JsonResult<std::string_view> JsonTextReader::read_json_string_view(std::string& scratch) {
  ++pos_;  // the opening quote
  std::size_t run_start = pos_;
  bool decoded = false;
  for (;;) {
    // A plain run ends at a quote, a backslash, a control byte or a non-ASCII
    // byte (which needs UTF-8 checking).
    pos_ = scan_->string_stop(data_, pos_, size_);
    if (pos_ >= size_) return std::unexpected(fail_here(std::string(kEofString)));
    const unsigned char c = peek();
    if (c == '"') {
      std::string_view result;
      if (decoded) {
        // The last plain run joins the decoded text, and the view then points into scratch, so the
        // caller must keep scratch alive while using it.
        scratch.append(data_ + run_start, pos_ - run_start);
        result = scratch;
      } else {
        // When no escape was met, the view points straight into the input and scratch is left
        // unused.
        result = std::string_view(data_ + run_start, pos_ - run_start);
      }
      ++pos_;
      return result;
    }
    if (c < 0x20) {
      return std::unexpected(fail_at_byte("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c >= 0x80) {
      if (auto ok = pass_utf8_sequence(); !ok) return std::unexpected(std::move(ok.error()));
      continue;
    }
    // A backslash: from here on the text is assembled in scratch, given room
    // for the rest of the string at once (decoding only shrinks it), so it
    // never grows and leaves no partial copy of a secret in freed memory.
    if (!decoded) {
      scratch.clear();
      scratch.reserve(encoded_rest(pos_) - run_start);
      decoded = true;
    }
    scratch.append(data_ + run_start, pos_ - run_start);
    ++pos_;
    if (pos_ >= size_) return std::unexpected(fail_here(std::string(kEofString)));
    const unsigned char e = peek();
    switch (e) {
      case '"': scratch.push_back('"'); ++pos_; break;
      case '\\': scratch.push_back('\\'); ++pos_; break;
      case '/': scratch.push_back('/'); ++pos_; break;
      case 'b': scratch.push_back('\b'); ++pos_; break;
      case 'f': scratch.push_back('\f'); ++pos_; break;
      case 'n': scratch.push_back('\n'); ++pos_; break;
      case 'r': scratch.push_back('\r'); ++pos_; break;
      case 't': scratch.push_back('\t'); ++pos_; break;
      case 'u': {
        ++pos_;
        auto first = read_hex4();
        if (!first) return std::unexpected(std::move(first.error()));
        std::uint32_t cp = *first;
        // A low surrogate (DC00 to DFFF) cannot start a pair and is refused; the position given is
        // after its four digits.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return std::unexpected(fail_here("lone leading surrogate in hex escape"));
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ >= size_) return std::unexpected(fail_here(std::string(kEofString)));
          if (peek() != '\\') return std::unexpected(fail_at_byte("unexpected end of hex escape"));
          ++pos_;
          if (pos_ >= size_) return std::unexpected(fail_here(std::string(kEofString)));
          if (peek() != 'u') return std::unexpected(fail_at_byte("unexpected end of hex escape"));
          ++pos_;
          auto second = read_hex4();
          if (!second) return std::unexpected(std::move(second.error()));
          if (*second < 0xDC00 || *second > 0xDFFF) {
            return std::unexpected(fail_here("lone leading surrogate in hex escape"));
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
        }
        append_utf8(scratch, cp);
        break;
      }
      default:
        return std::unexpected(fail_at_byte("invalid escape"));
    }
    run_start = pos_;
  }
}

JsonResult<std::string> JsonTextReader::read_json_string() {
  std::string scratch;
  auto view = read_json_string_view(scratch);
  if (!view) return std::unexpected(std::move(view.error()));
  // A matching data pointer means the view lies in scratch, so scratch itself is returned instead
  // of building a second string.
  if (view->data() == scratch.data()) return scratch;
  return std::string(*view);
}

JsonResult<JsonNumber> JsonTextReader::read_json_number() {
  const std::size_t start = pos_;
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= size_) return std::unexpected(fail_here(std::string(kEofValue)));
  std::uint64_t magnitude = 0;
  bool overflow = false;
  if (peek() == '0') {
    ++pos_;
    // Leading zeros are refused: "01" fails at the '1'.
    if (pos_ < size_ && is_digit(peek())) return std::unexpected(fail_at_byte("invalid number"));
  } else if (is_digit(peek())) {
    while (pos_ < size_ && is_digit(peek())) {
      const std::uint64_t d = static_cast<std::uint64_t>(peek() - '0');
      // Stops accumulating once another digit would pass 2^64-1 but keeps consuming digits; the
      // overflow flag then sends the literal down the floating-point path.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        overflow = true;
      } else {
        magnitude = magnitude * 10 + d;
      }
      ++pos_;
    }
  } else {
    return std::unexpected(fail_at_byte("invalid number"));
  }
  bool is_float = false;
  if (pos_ < size_ && peek() == '.') {
    is_float = true;
    ++pos_;
    // A fraction needs at least one digit: "1." at the end of input is an EOF error, and "1.e5" is
    // an invalid number.
    if (pos_ >= size_) return std::unexpected(fail_here(std::string(kEofValue)));
    if (!is_digit(peek())) return std::unexpected(fail_at_byte("invalid number"));
    while (pos_ < size_ && is_digit(peek())) ++pos_;
  }
  if (pos_ < size_ && (peek() == 'e' || peek() == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < size_ && (peek() == '+' || peek() == '-')) ++pos_;
    // The exponent's sign is optional, but a digit is required: "1e" hits the end of input, and
    // "1e+x" is refused at the x.
    if (pos_ >= size_) return std::unexpected(fail_here(std::string(kEofValue)));
    if (!is_digit(peek())) return std::unexpected(fail_at_byte("invalid number"));
    while (pos_ < size_ && is_digit(peek())) ++pos_;
  }

  JsonNumber n;
  if (!is_float && !overflow) {
    if (!negative) {
      n.number_class = JsonNumberClass::unsigned_integer;
      n.unsigned_value = magnitude;
      return n;
    }
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    // "-0" has magnitude 0 and becomes the float -0.0. A magnitude of 2^63 is stored as the int64
    // minimum directly, because negating it as an int64 would overflow.
    if (magnitude != 0 && magnitude <= kMinMagnitude) {
      n.number_class = JsonNumberClass::negative_integer;
      n.negative_value = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                    : -static_cast<std::int64_t>(magnitude);
      return n;
    }
  }
  // Everything else is floating-point: fractions, exponents, -0 and integers
  // outside both integer ranges.
  const std::string_view text(data_ + start, pos_ - start);
  double value = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports out of range both for values too large and too small, and decimal_magnitude
  // tells the two apart: 1e400 is refused, while 1e-400 reads as zero with the literal's sign.
  if (r.ec == std::errc::result_out_of_range) {
    if (decimal_magnitude(text) >= 0) return std::unexpected(fail_here("number out of range"));
    value = negative ? -0.0 : 0.0;  // underflow reads as zero
  } else if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
    return std::unexpected(fail_here("invalid number"));
  }
  n.number_class = JsonNumberClass::floating_point;
  n.float_value = value;
  return n;
}

JsonStatus JsonTextReader::read_json_word(std::string_view word) {
  for (char w : word) {
    if (pos_ >= size_) return std::unexpected(fail_here("expected ident"));
    if (peek() != static_cast<unsigned char>(w)) return std::unexpected(fail_at_byte("expected ident"));
    ++pos_;
  }
  return {};
}

// Reads just enough of the next value to describe it in an "invalid type" message. Scalars are
// consumed whole; for '[' and '{' nothing is consumed and only "sequence" or "map" is returned.
JsonResult<std::string> JsonTextReader::describe_next_value() {
  const int c = skip_white_space();
  if (c == end_of_document) return std::unexpected(fail_here(std::string(kEofValue)));
  auto ident = [&](std::string_view word) { return read_json_word(word); };
  switch (c) {
    case 'n':
      if (auto ok = ident("null"); !ok) return std::unexpected(std::move(ok.error()));
      return std::string("null");
    case 't':
      if (auto ok = ident("true"); !ok) return std::unexpected(std::move(ok.error()));
      return std::string("boolean `true`");
    case 'f':
      if (auto ok = ident("false"); !ok) return std::unexpected(std::move(ok.error()));
      return std::string("boolean `false`");
    case '"': {
      std::string scratch;
      auto s = read_json_string_view(scratch);
      std::string described;
      // With hide_strings_ set, the string's contents stay out of the message. Scratch is wiped
      // either way, since it may hold decoded text.
      if (s) described = hide_strings_ ? std::string("string") : describe_string_value(*s);
      sodium_memzero(scratch.data(), scratch.capacity());
      if (!s) return std::unexpected(std::move(s.error()));
      return described;
    }
    case '[':
      return std::string("sequence");
    case '{':
      return std::string("map");
    default:
      if (c == '-' || is_digit(c)) {
        auto n = read_json_number();
        if (!n) return std::unexpected(std::move(n.error()));
        return describe_number(*n);
      }
      return std::unexpected(fail_at_byte("expected value"));
  }
}

// When the value itself is malformed, its own parse error is returned in place of the type
// message. A type refusal is a record_rule failure, which becomes a 422.
JsonReadError JsonTextReader::refuse_wrong_kind(std::string_view expected) {
  auto described = describe_next_value();
  if (!described) return std::move(described.error());
  std::string message = "invalid type: ";
  message += *described;
  message += ", expected ";
  message += expected;
  // The position is where describe_next_value stopped, after the scalar it read or on the bracket
  // it did not consume.
  return fail_here(std::move(message), JsonErrorKind::record_rule);
}

JsonResult<std::string> JsonTextReader::read_text_field() {
  const int c = skip_white_space();
  if (c == end_of_document) return std::unexpected(fail_here(std::string(kEofValue)));
  // Any other kind is described and refused as a type error; for example 5 gives "invalid type:
  // integer `5`, expected a string".
  if (c != '"') return std::unexpected(refuse_wrong_kind("a string"));
  return read_json_string();
}

JsonResult<std::uint64_t> JsonTextReader::read_integer_field(IntegerWidth width) {
  const std::string_view expected = width == IntegerWidth::u32   ? "u32"
                                    : width == IntegerWidth::u64 ? "u64"
                                                                 : "i64";
  const int c = skip_white_space();
  if (c == end_of_document) return std::unexpected(fail_here(std::string(kEofValue)));
  if (c != '-' && !is_digit(c)) return std::unexpected(refuse_wrong_kind(expected));
  auto n = read_json_number();
  if (!n) return std::unexpected(std::move(n.error()));
  auto out_of_range = [&]() {
    std::string m = "invalid value: ";
    m += describe_number(*n);
    m += ", expected ";
    m += expected;
    return std::unexpected(fail_here(std::move(m), JsonErrorKind::record_rule));
  };
  // Range checks per width: 4294967296 is out of range for u32, 9223372036854775808 for i64, and
  // any negative integer for u32 and u64. A float is a wrong type rather than a wrong value, so
  // 1.0 for a u64 gives "invalid type".
  switch (n->number_class) {
    case JsonNumberClass::unsigned_integer:
      if (width == IntegerWidth::u32 && n->unsigned_value > std::numeric_limits<std::uint32_t>::max()) {
        return out_of_range();
      }
      if (width == IntegerWidth::i64 &&
          n->unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return out_of_range();
      }
      return n->unsigned_value;
    case JsonNumberClass::negative_integer:
      if (width != IntegerWidth::i64) return out_of_range();
      // The i64 value passes through uint64 as its two's-complement bits, and read_signed64_field
      // casts it back, so -1 becomes 18446744073709551615 here and -1 again there.
      return static_cast<std::uint64_t>(n->negative_value);
    case JsonNumberClass::floating_point: {
      std::string m = "invalid type: ";
      m += describe_float_value(n->float_value);
      m += ", expected ";
      m += expected;
      return std::unexpected(fail_here(std::move(m), JsonErrorKind::record_rule));
    }
  }
  std::unreachable();
}

JsonResult<std::uint32_t> JsonTextReader::read_unsigned32_field() {
  auto v = read_integer_field(IntegerWidth::u32);
  if (!v) return std::unexpected(std::move(v.error()));
  return static_cast<std::uint32_t>(*v);
}

JsonResult<std::uint64_t> JsonTextReader::read_unsigned64_field() { return read_integer_field(IntegerWidth::u64); }

JsonResult<std::int64_t> JsonTextReader::read_signed64_field() {
  auto v = read_integer_field(IntegerWidth::i64);
  if (!v) return std::unexpected(std::move(v.error()));
  return static_cast<std::int64_t>(*v);
}

JsonStatus JsonTextReader::expect_end() {
  // Only white space may remain; anything else is refused at its first byte.
  if (skip_white_space() != end_of_document) return std::unexpected(fail_at_byte("trailing characters"));
  return {};
}

// Checks and discards one value, giving the same messages as the readers. Nested containers pass
// through open_nesting and close_nesting just as values that are read do.
JsonStatus JsonTextReader::skip_value() {
  const int c = skip_white_space();
  if (c == end_of_document) return std::unexpected(fail_here(std::string(kEofValue)));
  switch (c) {
    case 'n': return read_json_word("null");
    case 't': return read_json_word("true");
    case 'f': return read_json_word("false");
    case '"': {
      std::string scratch;
      auto s = read_json_string_view(scratch);
      sodium_memzero(scratch.data(), scratch.capacity());
      if (!s) return std::unexpected(std::move(s.error()));
      return {};
    }
    case '[':
    case '{': {
      const bool object = c == '{';
      const unsigned char close = object ? '}' : ']';
      if (auto opened = open_nesting(); !opened) return opened;
      take();
      for (bool first = true;; first = false) {
        int next = skip_white_space();
        if (next == end_of_document) {
          return std::unexpected(fail_here(object ? "EOF while parsing an object" : "EOF while parsing a list"));
        }
        if (next == close) {
          take();
          close_nesting();
          return {};
        }
        if (!first) {
          // After the first member a comma is required, and a comma followed directly by the
          // closing bracket is refused as a trailing comma.
          if (next != ',') return std::unexpected(fail_at_byte(object ? "expected `,` or `}`" : "expected `,` or `]`"));
          take();
          next = skip_white_space();
          if (next == end_of_document) return std::unexpected(fail_here(std::string(kEofValue)));
          if (next == close) return std::unexpected(fail_at_byte("trailing comma"));
        }
        if (object) {
          if (next != '"') return std::unexpected(fail_at_byte("key must be a string"));
          std::string scratch;
          auto key = read_json_string_view(scratch);
          // Keys are checked for form and then wiped, not kept, so a repeated key is not noticed
          // while skipping.
          sodium_memzero(scratch.data(), scratch.capacity());
          if (!key) return std::unexpected(std::move(key.error()));
          const int colon = skip_white_space();
          if (colon == end_of_document) return std::unexpected(fail_here("EOF while parsing an object"));
          if (colon != ':') return std::unexpected(fail_at_byte("expected `:`"));
          take();
        }
        // Recursion handles nested values; a failure deep inside returns up through every level
        // unchanged.
        if (auto skipped = skip_value(); !skipped) return skipped;
      }
    }
    default:
      if (c == '-' || is_digit(c)) {
        auto n = read_json_number();
        if (!n) return std::unexpected(std::move(n.error()));
        return {};
      }
      return std::unexpected(fail_at_byte("expected value"));
  }
}

}  // namespace zuv
