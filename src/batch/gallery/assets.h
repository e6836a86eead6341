// The gallery's fixed files: its two pages, its style sheet and its script,
// the same for every archive. Each is a file of its own beside this header
// (src/batch/gallery/); CMakeLists.txt writes them into a generated source
// as raw string literals, so that lamina-batch writes the repository's
// files byte for byte.
#pragma once

#include <cstddef>
#include <string_view>

namespace lamina {

struct gallery_asset {
  const char* name;  // its file name in the gallery's folder
  std::string_view text;
};

extern const gallery_asset GALLERY_ASSETS[];
// The spectral viewer's script, written only for a gallery with --viewer.
constexpr const char* GALLERY_VIEWER_SCRIPT = "viewer.js";
extern const std::size_t GALLERY_ASSET_COUNT;

}  // namespace lamina
