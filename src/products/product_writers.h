// The writer of each product, as the product table names them. Each makes
// its files through cube.files().put() and returns why it could not.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "products/cube_products.h"

namespace lamina {

std::optional<cube_failure> write_band_images_product(cube_products& cube);  // images_writer.cpp
std::optional<cube_failure> write_fits_product(cube_products& cube);         // fits_writer.cpp
std::optional<cube_failure> write_composite(cube_products& cube);            // picture_writers.cpp
std::optional<cube_failure> write_contact_sheet(cube_products& cube);        // picture_writers.cpp
std::optional<cube_failure> write_spectrum(cube_products& cube);             // picture_writers.cpp
std::optional<cube_failure> write_envi_product(cube_products& cube);         // envi_writer.cpp
std::optional<cube_failure> write_viewer_data(cube_products& cube);          // viewer_writer.cpp

// Writes the cube's record as converted, naming every product file written
// (record_writer.cpp).
std::optional<cube_failure> write_record(cube_products& cube);

// The record of `cube` with `outcome` and `messages`: its products' files as
// written, or for a record "in progress" every file it may leave, those of
// the products asked for and the `earlier` conversion's
// (record_writer.cpp).
json_value record_of(cube_products& cube, const std::string& outcome, std::vector<std::string> messages,
                     const std::set<std::string>& earlier);

}  // namespace lamina
