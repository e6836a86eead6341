/*
 * Turns one table entry and a parsed label into a field_value, and gives the strings for kinds and
 * groups. value_of and raw_value share item_value and differ only in its `raw` flag, so a new item
 * needs just one case there. Identity texts leave the switch and are fetched through the entry's
 * member pointer.
 */
#include "cube/label_fields.h"

namespace lamina {
namespace {

field_value whole(std::int64_t value) {
  field_value out;
  out.present = true;
  out.whole = value;
  return out;
}

// The value is stored even when not applicable, so callers must test `present` before using it.
field_value number(float value, bool applicable) {
  field_value out;
  out.present = applicable;
  out.number = value;
  return out;
}

// A text, not present where it is empty or, unless `raw`, where it says N/A.
field_value text(std::string value, bool raw) {
  field_value out;
  out.present = !value.empty() && (raw || value != "N/A");
  out.text = std::move(value);
  return out;
}

// The item's value; `raw` keeps what the rule of not applicable drops.
field_value item_value(const label_field& field, const cube_label& label, bool raw) {
  switch (field.item) {
    case label_item::swath_width:
      return whole(label.swath_width);
    case label_item::swath_height:
      return whole(label.swath_height);
    // Offsets index the frame from 0 but are reported from 1: a stored 0 gives 1. The sum is done
    // in 64 bits.
    case label_item::x_offset:
      return whole(std::int64_t{label.x_offset} + 1);
    case label_item::z_offset:
      return whole(std::int64_t{label.z_offset} + 1);
    case label_item::sampling_mode_vis:
      return text(unquoted(label.sampling_mode_vis), raw);
    case label_item::sampling_mode_ir:
      return text(unquoted(label.sampling_mode_ir), raw);
    case label_item::background_mode_vis:
      return text(unquoted(label.background_mode_vis), raw);
    case label_item::background_mode_ir:
      return text(unquoted(label.background_mode_ir), raw);
    case label_item::exposure_vis:
      // An exposure of -999 is absent unless `raw`; 0 counts as present, and a NaN fails the
      // comparison.
      return number(label.exposure_vis, raw || label.exposure_vis >= 0.0f);
    case label_item::exposure_ir:
      return number(label.exposure_ir, raw || label.exposure_ir >= 0.0f);
    case label_item::identity:
      break;
  }
  // Only identity entries may get here: the others hold a null member pointer, which must not be
  // dereferenced.
  const std::string& given = label.identity.*field.identity;
  // The N/A and empty tests apply to the converted time, not to the label's text.
  if (field.kind == field_kind::time && !raw) return text(iso_calendar_time(given), false);
  return text(given, raw);
}

}  // namespace

field_value value_of(const label_field& field, const cube_label& label) {
  return item_value(field, label, false);
}

field_value raw_value(const label_field& field, const cube_label& label) {
  return item_value(field, label, true);
}

const char* sql_type(field_kind kind) {
  switch (kind) {
    case field_kind::whole:
      return "INTEGER";
    case field_kind::number:
      return "REAL";
    case field_kind::text:
    case field_kind::time:
      break;
  }
  return "TEXT";
}

const char* group_name(field_group group) { return group == field_group::label ? "label" : "identity"; }

}  // namespace lamina
