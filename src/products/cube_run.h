// One cube made into its products: the conversion, then each product the
// run asks for, in the order of the product table, then its record. What
// every program that makes products (lamina-batch, the Python module) calls
// for each cube.
//
// A cube's products are one set, from one conversion. Before it writes any
// product the cube's record is written "in progress", naming every file it
// may leave, so that a run killed half-way leaves its files known as its
// own. A conversion that fails takes back what it wrote and removes the
// files of the cube's earlier conversion, leaving only its record; one that
// succeeds removes the earlier files it did not write again. Which names a
// conversion may take is the file ledger's rule (file_ledger.h). A stop
// request (product_resources) starts no cube and gives up one whose file
// is still read for its digest; a request to abandon also ends the cube in
// hand between its steps, as a failure ("stopped").
//
// Runs may convert the same cube into the same place at once (runs sharing
// a folder): each takes the cube's lock (platform/file_lock.h) before it
// reads the cube's earlier record and holds it until its final record is in
// place, so that they take turns, each going by the record the one before
// left. The lock file is "<record's name>.lock" in the folder
// ".lamina_locks" beside the record, empty, never replaced and never
// removed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "conversion/convert.h"
#include "products/cube_failure.h"
#include "products/cube_products.h"
#include "products/json_value.h"
#include "products/product_table.h"

namespace lamina {

enum class cube_outcome {
  not_started,    // the run was stopped first
  converted,      // no WARNING and no calibration ERROR
  with_problems,  // converted, its products kept, but a WARNING or a calibration stage's ERROR
  skipped,        // --skip-existing: its record and products verify
  failed,
};

// What became of one cube.
struct cube_result {
  cube_outcome outcome = cube_outcome::not_started;
  conversion_result conversion;         // what the conversion told, as far as it got
  std::optional<cube_failure> failure;  // why it failed
  // Information lines of this layer, such as why an earlier record could
  // not be used.
  std::vector<std::string> notes;
  json_value record;  // the record written (for a skipped cube, the one verified); null when none
};

// Makes `job`'s cube into its products with `threads` threads, in the
// blocks of `memory` (a worker's, kept from its earlier cubes) where given.
cube_result make_products(const cube_job& job, const product_settings& settings, product_resources& shared,
                          unsigned threads, cube_memory* memory = nullptr);

}  // namespace lamina
