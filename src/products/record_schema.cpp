/*
 * Turns label fields into the values a cube's record holds, and checks values read back against
 * the same field kinds. group_json walks LABEL_FIELDS and lets field_json convert each value;
 * fits_kind accepts what field_json gives, null included.
 */
#include "products/record_schema.h"

#include "platform/name_text.h"

namespace lamina {

json_value field_json(const label_field& field, const field_value& value) {
  if (!value.present) return json_value();
  switch (field.kind) {
    case field_kind::whole:
      return json_value(value.whole);
    case field_kind::number:
      return json_value(shortest_decimal(value.number));
    case field_kind::text:
    case field_kind::time:
      break;
  }
  return json_value(readable_utf8(value.text));
}

json_value group_json(field_group group, const cube_label& label) {
  json_value values = json_value::object();
  for (const label_field& field : LABEL_FIELDS) {
    // A field without a value still gets its key, set to null.
    if (field.group == group) values.set(field.key, field_json(field, value_of(field, label)));
  }
  return values;
}

bool fits_kind(field_kind kind, const json_value& value) {
  if (value.is_null()) return true;
  switch (kind) {
    case field_kind::whole:
      return value.is_integer();
    case field_kind::number:
      // A whole number fits here too, while a real one does not fit a whole field.
      return value.is_number();
    case field_kind::text:
    case field_kind::time:
      break;
  }
  return value.is_text();
}

}  // namespace lamina
