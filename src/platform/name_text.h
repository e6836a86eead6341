// File names are bytes: whatever a name holds, these give the forms in
// which it can be shown or stored where only text is allowed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lamina {

bool is_valid_utf8(std::string_view bytes);

// The name as UTF-8 text for a reader: each byte that is not part of valid
// UTF-8 becomes U+FFFD, the replacement character. Not reversible.
std::string readable_utf8(std::string_view bytes);

// The exact bytes as printable ASCII: every byte outside ' ' to '~', and
// '%' itself, written as '%' and two upper-case hexadecimal digits
// ("café" in Latin-1 is "caf%E9"). Reversible by unescaped_bytes.
std::string escaped_bytes(std::string_view bytes);

// The bytes an escaped_bytes text stands for, or nothing when it is not
// one (a '%' without two hexadecimal digits, a byte outside printable
// ASCII).
std::optional<std::string> unescaped_bytes(std::string_view text);

// The name for a console line: control characters (bytes below 32, and
// 127) written as \xHH, so that no byte of a name can move the cursor,
// change colours or end the line; everything else as it is.
std::string printable(std::string_view bytes);

}  // namespace lamina
