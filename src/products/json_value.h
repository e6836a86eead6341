// JSON values as the records hold them: null, a boolean, a whole number, a
// number, a text, an array, or an object whose members keep their order.
//
// The JSON library parses and writes the text (its SAX parser and its own
// escaping and number formatting); the values themselves are kept here
// because the library's document allocates while it is destroyed, in a
// destructor, where a failed allocation ends the process (Debian's
// nlohmann-json 3.11). Destroying one of these never allocates, so a lack of
// memory fails a cube and never the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lamina {

class json_value {
 public:
  using array_type = std::vector<json_value>;
  using object_type = std::vector<std::pair<std::string, json_value>>;

  json_value() = default;  // null
  json_value(std::nullptr_t) {}
  json_value(bool value) : kind_(kind::boolean), boolean_(value) {}
  json_value(int value) : kind_(kind::integer), integer_(value) {}
  json_value(std::int64_t value) : kind_(kind::integer), integer_(value) {}
  json_value(std::uint64_t value);  // a number beyond the whole numbers' range becomes a real one
  json_value(double value) : kind_(kind::real), real_(value) {}
  json_value(std::string value) : kind_(kind::text), text_(std::move(value)) {}
  json_value(const char* value) : kind_(kind::text), text_(value) {}
  template <typename T>
  json_value(const std::optional<T>& value) {
    if (value) *this = json_value(*value);
  }

  static json_value array(array_type items = {});
  static json_value object(object_type members = {});

  bool is_null() const { return kind_ == kind::null; }
  bool is_boolean() const { return kind_ == kind::boolean; }
  bool is_integer() const { return kind_ == kind::integer; }
  bool is_number() const { return kind_ == kind::integer || kind_ == kind::real; }
  bool is_text() const { return kind_ == kind::text; }
  bool is_array() const { return kind_ == kind::array; }
  bool is_object() const { return kind_ == kind::object; }
  // Whether it is null, a boolean, a number or a text.
  bool is_plain() const { return !is_array() && !is_object(); }

  // The value; the type must be the one asked (check first): a value of
  // another type gives false, 0, an empty text or no items.
  bool boolean() const { return boolean_; }
  std::int64_t integer() const { return integer_; }
  double number() const { return is_integer() ? static_cast<double>(integer_) : real_; }
  const std::string& text() const { return text_; }
  const array_type& items() const { return items_; }
  const object_type& members() const { return members_; }

  // The member of that key, or null when there is none (or this is no
  // object).
  const json_value& operator[](std::string_view key) const;
  bool contains(std::string_view key) const;

  // Adds an item to an array, or sets a member of an object (replacing one
  // of the same key); returns it.
  json_value& push(json_value item);
  json_value& set(std::string key, json_value value);

  // Equal values; objects are equal with the same members in any order.
  bool operator==(const json_value& other) const;
  bool operator!=(const json_value& other) const { return !(*this == other); }

  // The text, indented by two spaces a level; NaN and infinities as null,
  // as JSON has no other way to write them. Texts must be valid UTF-8.
  std::string dump() const;

  // The value of a JSON text, or nothing when it is not JSON or nests
  // deeper than `max_depth` arrays and objects.
  static std::optional<json_value> parse(std::string_view text, int max_depth);

 private:
  // Plain members rather than a std::variant: copying one of these may run
  // out of memory, and the standard library's variant (GCC 12) leaves its
  // index unset when the copy of a recursive alternative throws.
  enum class kind { null, boolean, integer, real, text, array, object };
  void dump_to(std::string& out, int indent) const;

  kind kind_ = kind::null;
  bool boolean_ = false;
  std::int64_t integer_ = 0;
  double real_ = 0.0;
  std::string text_;
  array_type items_;
  object_type members_;
};

// A float32 as the double of its shortest decimal text, as records and
// Python show it: 0.35054, not 0.3505400121212006. Both ways without the
// locale, which a program that loads this one (Python) may have changed.
double shortest_decimal(float value);

}  // namespace lamina
