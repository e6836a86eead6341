/*
 * Finds the host's byte order at run time from a stored integer.
 */
#include "platform/byte_order.h"

#include <cstdint>
#include <cstring>

namespace lamina {

bool host_is_little_endian() {
  const std::uint16_t probe = 1;
  unsigned char first = 0;
  // The lowest-addressed byte of 0x0001: 1 on little-endian, 0 on big-endian.
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

}  // namespace lamina
