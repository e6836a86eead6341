// The byte order of the machine the tool runs on, against which the byte
// orders of the files it reads and writes are told.
#pragma once

namespace lamina {

bool host_is_little_endian();

}  // namespace lamina
