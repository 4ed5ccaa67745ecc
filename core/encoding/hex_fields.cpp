/*
 * Instantiates decode_hex_exact for the four field sizes, so each accepts only text of exactly
 * twice that many lowercase hex digits.
 */
#include "core/encoding/hex_fields.hpp"

namespace zuv {

Result<std::array<std::uint8_t, 32>> decode_hex_32(std::string_view text) { return decode_hex_exact<32>(text); }
Result<std::array<std::uint8_t, 64>> decode_hex_64(std::string_view text) { return decode_hex_exact<64>(text); }
Result<std::array<std::uint8_t, 80>> decode_hex_80(std::string_view text) { return decode_hex_exact<80>(text); }
Result<std::array<std::uint8_t, 580>> decode_hex_580(std::string_view text) { return decode_hex_exact<580>(text); }

}  // namespace zuv
