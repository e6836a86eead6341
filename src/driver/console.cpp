/*
 * Formats each message completely in memory, then either writes it to the stream or, when there is
 * none, appends it to the collected text.
 */
#include "driver/console.h"

#include <cstdarg>
#include <vector>

namespace lamina {

void console::print(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list count_args;
  // Measuring uses up its argument list, so it gets a copy.
  va_copy(count_args, args);
  const int length = std::vsnprintf(nullptr, 0, format, count_args);
  va_end(count_args);
  if (length > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    if (stream_ != nullptr) {
      std::fwrite(buffer.data(), 1, static_cast<std::size_t>(length), stream_);
    } else {
      text_.append(buffer.data(), static_cast<std::size_t>(length));
    }
  }
  va_end(args);
}

}  // namespace lamina
