// Why a cube failed, as a value that the place which knows it fills in once,
// and the failure in the words the records and lamina-batch's FAILED lines
// give it.
#pragma once

#include <string>

#include "platform/file_failure.h"
#include "products/product_table.h"

namespace lamina {

enum class failure_kind {
  cube_file,        // the cube cannot be opened or read (file)
  label_refused,    // its label cannot be converted (detail: why)
  name_taken,       // its images would take another cube's names (detail: that cube)
  folder,           // its own output folder cannot be made (file)
  product_file,     // a file of a product cannot be made (what, file)
  not_ours,         // a file stands in a product's place that this program did not write (what, file.path)
  record_file,      // the cube's record cannot be written (file)
  record_not_ours,  // a file stands in the record's place that is no record of this program (file.path)
  out_of_memory,
  stopped,     // given up half-way at a request to stop everything at once (the Python module's Ctrl-C)
  unexpected,  // an error no step foresaw (detail: its words)
};

// Why a cube failed, as a value; the programs put it into words.
struct cube_failure {
  failure_kind kind = failure_kind::cube_file;
  product what = product::count;  // the product, for product_file and not_ours
  file_failure file;              // the file and the system's reason, where one is involved
  std::string detail;             // the label's refusal, the other cube, or an error's words
};

// The failure in words, for the records and for lamina-batch's FAILED lines,
// without the cube's own path: "cannot open: No such file or directory",
// "label refused: ...", "cannot create its FITS file out/a.fits: Is a
// directory", "out of memory".
std::string failure_text(const cube_failure& failure);

}  // namespace lamina
