// A static page to browse a converted archive: DIR/index.html, one card per
// cube of the run in the order of the cube list, with its colour composite
// (loaded lazily), its name, a summary of its label, its outcome, and links
// to its contact sheet, spectrum, image folder, FITS file and record where
// they exist. Plain HTML and CSS with relative links: it works opened from
// the file system and needs no network and no script.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "batch/catalogue.h"
#include "platform/file_failure.h"

namespace lamina {

// Writes gallery_dir/index.html: nothing when it is in place, else why not.
std::optional<file_failure> write_gallery(const std::vector<catalogue_entry>& entries,
                                          const std::string& gallery_dir);

}  // namespace lamina
