// What a cube's label says of its swath, its modes and exposures (the
// record's "label" object) and of the observation (its "identity" object),
// each field declared once: the record's writer and reader, the catalogue's
// columns, the Python module's label dict and the FITS header's identity
// cards loop over this table. A new field is an entry here (and, for an
// identity text, a member of cube_identity).
//
// One rule for "not applicable": where the label gives no value, or says
// N/A, or an exposure below 0 (-999 for a channel switched off), the field
// has none: null in the record and the catalogue, None in Python, no card
// in the FITS header. The label's own value stays available (raw_value).
#pragma once

#include <cstdint>
#include <string>

#include "cube/cube_label.h"

namespace lamina {

enum class field_group { label, identity };
enum class field_kind {
  whole,   // a whole number
  number,  // a float32 as the label gives it
  text,    // the label's bytes, without the quotes around them
  time,    // ISO 8601 calendar form, from the label's day-of-year or calendar form
};

// One field's value for one cube.
struct field_value {
  bool present = false;  // false: not applicable, or not given
  std::int64_t whole = 0;
  float number = 0.0f;
  std::string text;
};

enum class label_item {
  swath_width,
  swath_height,
  x_offset,
  z_offset,
  sampling_mode_vis,
  sampling_mode_ir,
  background_mode_vis,
  background_mode_ir,
  exposure_vis,
  exposure_ir,
  identity,  // a text of cube_identity
};

struct label_field {
  field_group group;
  const char* key;  // in the record's object, the catalogue's column and the Python module's dict
  field_kind kind;
  const char* keyword;       // the label keyword it comes from ("EXPOSURE_DURATION 2": its second item)
  const char* fits_keyword;  // its FITS identity card, or null
  // The catalogue layout whose cubes table first had this field's column.
  int catalogue_layout;
  label_item item;
  std::string cube_identity::*identity;  // for label_item::identity
};

// Every field, in the record's order.
inline constexpr label_field LABEL_FIELDS[] = {
    {field_group::label, "swath_width", field_kind::whole, "CORE_ITEMS 1", nullptr, 1,
     label_item::swath_width, nullptr},
    {field_group::label, "swath_height", field_kind::whole, "CORE_ITEMS 3", nullptr, 1,
     label_item::swath_height, nullptr},
    {field_group::label, "x_offset", field_kind::whole, "X_OFFSET", nullptr, 1, label_item::x_offset,
     nullptr},
    {field_group::label, "z_offset", field_kind::whole, "Z_OFFSET", nullptr, 1, label_item::z_offset,
     nullptr},
    {field_group::label, "sampling_mode_vis", field_kind::text, "SAMPLING_MODE_ID 2", nullptr, 1,
     label_item::sampling_mode_vis, nullptr},
    {field_group::label, "sampling_mode_ir", field_kind::text, "SAMPLING_MODE_ID 1", nullptr, 1,
     label_item::sampling_mode_ir, nullptr},
    {field_group::label, "background_mode_vis", field_kind::text, "BACKGROUND_SAMPLING_MODE_ID 2", nullptr, 1,
     label_item::background_mode_vis, nullptr},
    {field_group::label, "background_mode_ir", field_kind::text, "BACKGROUND_SAMPLING_MODE_ID 1", nullptr, 1,
     label_item::background_mode_ir, nullptr},
    {field_group::label, "exposure_vis", field_kind::number, "EXPOSURE_DURATION 2", nullptr, 1,
     label_item::exposure_vis, nullptr},
    {field_group::label, "exposure_ir", field_kind::number, "EXPOSURE_DURATION 1", nullptr, 1,
     label_item::exposure_ir, nullptr},
    {field_group::identity, "target_name", field_kind::text, "TARGET_NAME", "OBJECT", 1, label_item::identity,
     &cube_identity::target_name},
    {field_group::identity, "start_time", field_kind::time, "START_TIME", "DATE-OBS", 1, label_item::identity,
     &cube_identity::start_time},
    {field_group::identity, "stop_time", field_kind::time, "STOP_TIME", "DATE-END", 1, label_item::identity,
     &cube_identity::stop_time},
    {field_group::identity, "observation_id", field_kind::text, "OBSERVATION_ID", "OBS_ID", 1,
     label_item::identity, &cube_identity::observation_id},
    {field_group::identity, "product_id", field_kind::text, "PRODUCT_ID", "PRODUCT", 1, label_item::identity,
     &cube_identity::product_id},
    {field_group::identity, "spacecraft_clock_start_count", field_kind::text, "SPACECRAFT_CLOCK_START_COUNT",
     "SCLK", 1, label_item::identity, &cube_identity::spacecraft_clock_start_count},
    {field_group::identity, "instrument_id", field_kind::text, "INSTRUMENT_ID", "INSTRUME", 1,
     label_item::identity, &cube_identity::instrument_id},
    {field_group::identity, "instrument_host_name", field_kind::text, "INSTRUMENT_HOST_NAME", "TELESCOP", 1,
     label_item::identity, &cube_identity::instrument_host_name},
    {field_group::identity, "mission_name", field_kind::text, "MISSION_NAME", "MISSION", 1,
     label_item::identity, &cube_identity::mission_name},
    {field_group::identity, "target_desc", field_kind::text, "TARGET_DESC", "TARGDESC", 2,
     label_item::identity, &cube_identity::target_desc},
};

// The field's value by the rule above.
field_value value_of(const label_field& field, const cube_label& label);

// The label's own value: every number as given (an exposure of -999
// included), a text without its quotes even where it says N/A, a time as
// the label writes it. Not present only where the label gives no text.
field_value raw_value(const label_field& field, const cube_label& label);

// The field's type as the catalogue declares its column.
const char* sql_type(field_kind kind);

// The group's name as the record's object: "label" or "identity".
const char* group_name(field_group group);

}  // namespace lamina
