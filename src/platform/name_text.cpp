/*
 * Converts names byte by byte in a single pass, each function building a new string and leaving
 * its input alone. The two UTF-8 functions step through the bytes by utf8_length, whose 0 means
 * "not valid here" and must never be used as a step, or the loop would not advance. The escaping
 * functions look at single bytes and know nothing of UTF-8.
 */
#include "platform/name_text.h"

namespace lamina {
namespace {

constexpr char HEX[] = "0123456789ABCDEF";

// The length of the valid UTF-8 sequence at `at`, or 0 when the byte there
// starts none (overlong forms, surrogates and values above U+10FFFF are not
// valid).
std::size_t utf8_length(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char first = byte(at);
  if (first < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    // Only the second byte's range depends on the first: E0 A0 80 is U+0800, the least value that
    // needs three bytes, so E0 9F is refused.
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Checked before any later byte is read, so a sequence cut off by the end is invalid.
  if (at + length > bytes.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = utf8_length(bytes, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string readable_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = utf8_length(bytes, at);
    if (length == 0) {
      text += "\xEF\xBF\xBD";  // U+FFFD
      // Moves on by one byte only, so valid text right after a broken sequence is kept: E2 82 41
      // gives two U+FFFD and then "A".
      ++at;
    } else {
      text.append(bytes.substr(at, length));
      at += length;
    }
  }
  return text;
}

std::string escaped_bytes(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    // Unsigned, since a negative char would fail the range test correctly but then index HEX below
    // its start.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= ' ' && byte <= '~' && c != '%') {
      text += c;
    } else {
      text += '%';
      text += HEX[byte >> 4];
      text += HEX[byte & 0xF];
    }
  }
  return text;
}

std::optional<std::string> unescaped_bytes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < ' ' || byte > '~') return std::nullopt;
    if (text[at] != '%') {
      bytes += text[at];
      continue;
    }
    // A digit past the end counts as -1, so "caf%E" is refused like a wrong digit.
    const int high = at + 1 < text.size() ? hex_value(text[at + 1]) : -1;
    const int low = at + 2 < text.size() ? hex_value(text[at + 2]) : -1;
    if (high < 0 || low < 0) return std::nullopt;
    // "E9" gives 14 and 9, so 14 * 16 + 9 = 233.
    bytes += static_cast<char>(high << 4 | low);
    at += 2;
  }
  return bytes;
}

std::string printable(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 names readable.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      text += "\\x";
      text += HEX[byte >> 4];
      text += HEX[byte & 0xF];
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace lamina
