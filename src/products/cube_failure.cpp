/*
 * Puts a cube_failure into one line of text, chosen by its kind. Where a file is involved, the
 * system's reason is joined to a verb taken from the step that failed and, for a product, to the
 * noun the product table gives it. A refusal, a clash of names and an unforeseen error take their
 * words from the detail instead.
 */
#include "products/cube_failure.h"

namespace lamina {
namespace {

// A failed rename reads as "cannot create", like a failed creation; the return after the switch
// also answers for a value outside the enumerators.
const char* verb_of(file_step step) {
  switch (step) {
    case file_step::opening:
      return "open";
    case file_step::reading:
      return "read";
    case file_step::writing:
      return "write";
    case file_step::creating:
    case file_step::renaming:
      break;
  }
  return "create";
}

}  // namespace

std::string failure_text(const cube_failure& failure) {
  const std::string reason = failure_reason(failure.file);
  switch (failure.kind) {
    case failure_kind::cube_file:
      return std::string("cannot ") + verb_of(failure.file.step) + ": " + reason;
    case failure_kind::label_refused:
      return "label refused: " + failure.detail;
    case failure_kind::name_taken:
      return "its band images would overwrite those of " + failure.detail;
    case failure_kind::folder:
      return "cannot create the folder " + failure.file.path + ": " + reason;
    case failure_kind::product_file:
      return std::string("cannot ") + verb_of(failure.file.step) + " its " + info_of(failure.what).noun +
             " " + failure.file.path + ": " + reason;
    case failure_kind::not_ours:
      return std::string("cannot replace its ") + info_of(failure.what).noun + " " + failure.file.path +
             ": a file that lamina-batch did not write";
    case failure_kind::record_file:
      return std::string("cannot ") + verb_of(failure.file.step) + " its record " + failure.file.path + ": " +
             reason;
    case failure_kind::record_not_ours:
      return "cannot replace its record " + failure.file.path + ": a file that lamina-batch did not write";
    case failure_kind::out_of_memory:
      return "out of memory";
    case failure_kind::stopped:
      return "stopped before it was converted";
    // Leaves the switch for the last return, which hands back the error's own words without a
    // prefix.
    case failure_kind::unexpected:
      break;
  }
  return failure.detail;
}

}  // namespace lamina
