// The writer of each product, as the product table names them. Each makes
// its files through cube_products::put() and returns why it could not.
#pragma once

#include <optional>

#include "products/cube_products.h"

namespace lamina {

std::optional<cube_failure> write_band_images_product(cube_products& cube);  // images_writer.cpp
std::optional<cube_failure> write_fits_product(cube_products& cube);         // fits_writer.cpp
std::optional<cube_failure> write_composite(cube_products& cube);            // picture_writers.cpp
std::optional<cube_failure> write_contact_sheet(cube_products& cube);        // picture_writers.cpp
std::optional<cube_failure> write_spectrum(cube_products& cube);             // picture_writers.cpp
std::optional<cube_failure> write_record_product(cube_products& cube);       // cube_products.cpp

}  // namespace lamina
