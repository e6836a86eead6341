// The fields of a cube's record that the catalogue, the gallery and the
// Python module read back, declared once: the observation's fields
// (cube/label_fields.h) as the record's JSON values, and each band's entry.
// The record's writer and reader and the catalogue's tables loop over these
// tables; a record lacking a field means it has no value (null), and keys
// that no table names are ignored, so that records of earlier and later
// versions stay readable.
#pragma once

#include <string>

#include "cube/label_fields.h"
#include "products/band_statistics.h"
#include "products/json_value.h"

namespace lamina {

// A field's value as the record keeps it: a number, the text as UTF-8
// (bytes that are not shown as U+FFFD), or null when it has none.
json_value field_json(const label_field& field, const field_value& value);

// The label's fields of `group` as the record's object of that name.
json_value group_json(field_group group, const cube_label& label);

// Whether `value`, read back from a record, is null or of the field's kind.
bool fits_kind(field_kind kind, const json_value& value);

// One entry of a band in the record's "bands" list and its column in the
// catalogue's bands table. The first three come from the band's file and
// wavelengths; the others from its statistics over the swath.
struct band_field {
  const char* key;
  const char* column;
  field_kind kind;
  int band_statistics::*count;     // a count of positions, or null
  double band_statistics::*value;  // a statistic of the valid values (null without any), or null
  int catalogue_layout;            // the catalogue layout whose bands table first had its column
};

inline constexpr band_field BAND_FIELDS[] = {
    {"file", "file", field_kind::text, nullptr, nullptr, 1},
    {"wavelength", "wavelength", field_kind::number, nullptr, nullptr, 1},
    {"label_wavelength", "label_wavelength", field_kind::number, nullptr, nullptr, 1},
    {"valid", "valid", field_kind::whole, &band_statistics::valid, nullptr, 1},
    {"clipped", "clipped", field_kind::whole, &band_statistics::clipped, nullptr, 1},
    {"null", "null_count", field_kind::whole, &band_statistics::null, nullptr, 1},
    {"saturated", "saturated", field_kind::whole, &band_statistics::saturated, nullptr, 1},
    {"missing", "missing", field_kind::whole, &band_statistics::missing, nullptr, 1},
    {"not_finite", "not_finite", field_kind::whole, &band_statistics::not_finite, nullptr, 1},
    {"min", "min", field_kind::number, nullptr, &band_statistics::least, 1},
    {"max", "max", field_kind::number, nullptr, &band_statistics::greatest, 1},
    {"mean", "mean", field_kind::number, nullptr, &band_statistics::mean, 1},
    {"std", "std", field_kind::number, nullptr, &band_statistics::deviation, 1},
};

}  // namespace lamina
