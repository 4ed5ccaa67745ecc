#pragma once
// The strict JSON text reader beneath every reader of chain records. It walks
// one document at the record readers' request (string runs and white space
// many bytes at a time, see core/json/json_scan.hpp), keeps the nesting budget,
// and turns every refusal into one JsonReadError with a fixed message and the
// line and column where it was met. Its messages reach users, so the
// wording is part of the system's behaviour.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/json/json_scan.hpp"

namespace zuv {

// Record-rule failures are the value-level ones ("missing field", "invalid
// type", ...); everything else is a fault of the JSON text itself. The node
// answers the first kind with 422 and the second with 400. The code that
// finds a failure says which kind it is.
enum class JsonErrorKind : std::uint8_t { record_rule, json_text };

struct JsonReadError {
  JsonErrorKind kind = JsonErrorKind::json_text;
  std::string message;  // without position
  std::uint64_t line = 1;
  std::uint64_t column = 0;

  // "<message> at line L column C", the form callers pass on.
  [[nodiscard]] std::string text() const;
  bool operator==(const JsonReadError&) const = default;
};

template <class T>
using JsonResult = std::expected<T, JsonReadError>;
using JsonStatus = std::expected<void, JsonReadError>;

// Where a document came from. A stored row came as text, everything else as
// untrusted bytes; strings are checked for valid UTF-8 in both cases, since a
// stored row can be tampered with too, and valid data reads the same either way.
enum class JsonSource : std::uint8_t { bytes, text };

enum class JsonNumberClass : std::uint8_t { unsigned_integer, negative_integer, floating_point };

struct JsonNumber {
  JsonNumberClass number_class = JsonNumberClass::unsigned_integer;
  std::uint64_t unsigned_value = 0;  // unsigned_integer
  std::int64_t negative_value = 0;   // negative_integer (always below zero)
  double float_value = 0;            // floating_point
};

// Descriptions of unexpected values, shared with the buffered operation reader
// so a value gets the same words whether it was read directly or buffered.
std::string describe_string_value(std::string_view text);  // string "..."
std::string describe_float_value(double value);             // floating point `F`
std::string describe_number(const JsonNumber& number);      // integer `n` or floating point `F`

class JsonTextReader {
 public:
  static constexpr int end_of_document = -1;
  static constexpr std::uint8_t initial_nesting_budget = 128;

  explicit JsonTextReader(std::string_view document, JsonSource source = JsonSource::bytes)
      : data_(document.data()), size_(document.size()), scan_(&current_json_scanner()), source_(source) {}

  // Passes over spaces, tabs, line feeds and carriage returns; returns the
  // next byte (not taken) or end_of_document.
  int skip_white_space() {
    if (pos_ >= size_) return end_of_document;
    const unsigned char c = static_cast<unsigned char>(data_[pos_]);
    // Compact documents have no white space at all: answer those inline.
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    pos_ = scan_->white_space_end(data_, pos_ + 1, size_);
    return pos_ < size_ ? static_cast<unsigned char>(data_[pos_]) : end_of_document;
  }

  [[nodiscard]] bool at_end() const { return pos_ >= size_; }
  // The next byte; only when not at_end().
  [[nodiscard]] unsigned char peek() const { return static_cast<unsigned char>(data_[pos_]); }
  void take() { ++pos_; }
  [[nodiscard]] std::size_t position() const { return pos_; }
  [[nodiscard]] JsonSource source() const { return source_; }
  [[nodiscard]] std::string_view document() const { return {data_, size_}; }

  // The reader stands on an opening double quote. The decoded text.
  JsonResult<std::string> read_json_string();
  // The same, without copying when the string holds no escape: the view points
  // into the document, or into `scratch` when something had to be decoded.
  JsonResult<std::string_view> read_json_string_view(std::string& scratch);

  // The reader stands on a minus sign or a digit.
  JsonResult<JsonNumber> read_json_number();
  // The reader stands on the first letter of null, true or false; the word
  // must follow in full, else "expected ident".
  JsonStatus read_json_word(std::string_view word);

  // Field readers: the reader stands before the value (white space allowed).
  JsonResult<std::string> read_text_field();
  JsonResult<std::uint32_t> read_unsigned32_field();
  JsonResult<std::uint64_t> read_unsigned64_field();
  JsonResult<std::int64_t> read_signed64_field();

  // Always a failure: "invalid type: U, expected E" with U describing the value
  // that stands next, or the JSON-text failure met while reading it.
  JsonReadError refuse_wrong_kind(std::string_view expected);

  // One unit of the nesting budget per open object or array; the reader
  // stands on the opening byte.
  JsonStatus open_nesting() {
    if (budget_ == 1) return std::unexpected(fail_at_byte("recursion limit exceeded"));
    --budget_;
    return {};
  }
  void close_nesting() { ++budget_; }

  // Success when only white space remains, else "trailing characters".
  JsonStatus expect_end();

  // Passes over one whole value (white space before it allowed), checking it
  // as strictly as reading it would, within the nesting budget. Decoded string
  // text goes only through a buffer that is wiped afterwards, since a skipped
  // value may hold a secret.
  JsonStatus skip_value();

  // From now on an unexpected string is described as just "string", never
  // with its text: for documents whose strings may be secrets.
  void hide_string_values() { hide_strings_ = true; }

  // A failure found on looking at the next byte: placed just past it (or at
  // the end of the document when there is none).
  [[nodiscard]] JsonReadError fail_at_byte(std::string message,
                                           JsonErrorKind kind = JsonErrorKind::json_text) const;
  // A failure found after reading an item: placed where the reader stands.
  [[nodiscard]] JsonReadError fail_here(std::string message, JsonErrorKind kind = JsonErrorKind::json_text) const;
  // A failure placed at a byte offset of the document.
  [[nodiscard]] JsonReadError fail_at(std::size_t point, std::string message,
                                      JsonErrorKind kind = JsonErrorKind::json_text) const;

 private:
  enum class IntegerWidth : std::uint8_t { u32, u64, i64 };
  JsonResult<std::uint64_t> read_integer_field(IntegerWidth width);
  // Reads four hex digits of a \u escape (the reader stands on the first).
  JsonResult<std::uint32_t> read_hex4();
  // Checks one UTF-8 sequence starting at the reader (first byte >= 0x80) and
  // passes over it.
  JsonStatus pass_utf8_sequence();
  JsonResult<std::string> describe_next_value();
  // Where the string that the reader is inside ends (its closing quote, or
  // the end of the document), looking from `from`.
  [[nodiscard]] std::size_t encoded_rest(std::size_t from) const;

  const char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  const JsonScanner* scan_;
  std::uint8_t budget_ = initial_nesting_budget;
  JsonSource source_;
  bool hide_strings_ = false;
};

}  // namespace zuv
