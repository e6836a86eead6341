// The tool's version, set once by the build (the project version in
// CMakeLists.txt).
#pragma once

namespace lamina {

constexpr const char* VERSION = LAMINA_VERSION;

}  // namespace lamina
