/*
 * Converts bytes to Base64 text and back, working in groups of three bytes and four symbols packed
 * into the low 24 bits of an integer. Encoding pads a short last group with "=". Decoding first
 * scans the whole text for bad symbols, then checks length and padding count, so the group loop
 * can rely on valid input.
 */
#include "service/util/base64.hpp"

#include <cstdint>

namespace kivo {

namespace {

constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::unexpected<Error> invalid_symbol(unsigned char c, std::size_t offset) {
  return fail("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(offset) + ".");
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                      static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += k_alphabet[(v >> s) & 63];
  }
  // One or two bytes are left. The single byte "M" (0x4D) becomes 0x4D0000, whose top two sextets
  // are 19 and 16, giving "TQ=="; "Ma" gives "TWE=".
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += k_alphabet[(v >> 18) & 63];
    out += k_alphabet[(v >> 12) & 63];
    out += rest == 2 ? k_alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  // Symbols are checked before the length, so the first bad byte is named.
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      ++padding;
      continue;
    }
    // A symbol after any "=" is rejected too, so padding can only be a suffix.
    if (padding > 0 || symbol_value(c) < 0) return invalid_symbol(c, i);
  }
  if (text.size() % 4 != 0) return fail("Invalid input length.");
  // With the length a multiple of four, at most two "=" leave at least two symbols in the last
  // group, enough for its first byte.
  if (padding > 2) return fail("Invalid padding.");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t v = 0;
    int symbols = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      if (c == '=') break;
      v |= static_cast<std::uint32_t>(symbol_value(c)) << (18 - 6 * k);
      ++symbols;
    }
    out += static_cast<char>((v >> 16) & 0xFF);
    if (symbols >= 3) out += static_cast<char>((v >> 8) & 0xFF);
    if (symbols == 4) out += static_cast<char>(v & 0xFF);
    // Canonical form: the bits after the last whole byte are zero.
    if ((symbols == 2 && (v & 0xFFFF)) || (symbols == 3 && (v & 0xFF))) {
      // "TR==" fails here: R is 17, so v is 0x4D1000 and its low 16 bits are not zero. The error
      // names R, at offset 1.
      std::size_t last = i + static_cast<std::size_t>(symbols) - 1;
      return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) + ", offset " +
                  std::to_string(last) + ".");
    }
  }
  return out;
}

}  // namespace kivo
