// lamina-batch's runs that convert nothing: the catalogue and gallery of
// records written before (--from-records), and the gallery of a catalogue
// (--catalog FILE --gallery DIR without a cube).
#pragma once

#include <iosfwd>

#include "batch/batch_options.h"

namespace lamina {

// --from-records: the records under options.inputs go into the catalogue
// and the gallery asked for. An input that does not exist refuses the run
// before anything is written, as a typo must not replace a gallery with one
// of fewer cubes. The count of records read and a line per file that is no
// usable record go to `out`.
int run_from_records(const batch_options& options, std::ostream& out, std::ostream& err);

// The gallery of every cube of the catalogue options.catalog_file, which
// must exist: opening a missing one would make an empty catalogue and
// replace the gallery with an empty one.
int run_gallery_of_catalogue(const batch_options& options, std::ostream& err);

}  // namespace lamina
