// The steps lamina-batch's runs share: refusing the run, checking that a
// folder can be written, and opening and writing the catalogue and the
// gallery, each failure said in one line on the error stream.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/catalogue.h"

namespace lamina {

// Refuses the run with one line on `err`; returns the status of a refused
// run, 2.
int refuse_run(std::ostream& err, const std::string& why);

// Whether files can be written into `folder` (the `role` folder, created if
// missing), else why the run is refused: a temporary file is made there and
// removed again. Ok for no folder.
status writable_folder(const std::string& folder, const char* role);

// Whether the gallery may go into `folder` (a folder of its own, see
// gallery_folder_usable) and files can be written there; ok for no folder.
status gallery_folder_ready(const std::string& folder, bool overwrite);

// Opens the catalogue of --catalog, or says why it cannot.
status open_catalogue(const std::string& path, std::unique_ptr<catalogue>& opened,
                      const std::atomic<bool>* stop = nullptr);

// Waits until what was added to `catalogue` (the file `path`) is written;
// false when it cannot be.
bool catalogue_written(catalogue& catalogue, const std::string& path, std::ostream& err);

// Writes the gallery of `entries` into `folder`, with the spectral viewer
// on the pages of cubes that have its data when `viewer`; false when it
// cannot be written.
bool gallery_written(const std::vector<catalogue_entry>& entries, const std::string& folder, bool viewer,
                     std::ostream& err);

}  // namespace lamina
