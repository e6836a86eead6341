/*
 * Keeps JSON values in plain members and leaves the syntax, escaping and number formatting to the
 * nlohmann library. Parsing runs the library's event parser into a builder, which places each
 * value directly into the array or object being read; dumping walks the finished tree recursively.
 * Lookups give a reference to one shared null when there is nothing to find, so they can be
 * chained without checks.
 */
#include "products/json_value.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace lamina {
namespace {

// A static, because operator[] returns a reference that must outlive the call.
const json_value& null_value() {
  static const json_value null;
  return null;
}

// A text as JSON writes it, quoted and escaped by the library.
void append_text(std::string& out, const std::string& text) {
  // A lone string value: destroying it frees its text and allocates nothing.
  out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Builds the values as the library's parser reports them, one event at a
// time, and stops at the first array or object that nests too deep.
class value_builder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // The depth counts open containers: with a limit of 2, [[1]] is read and [[[1]]] stops at its
  // third bracket.
  explicit value_builder(int max_depth) : max_depth_(max_depth) {}

  std::optional<json_value> result;

  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(std::int64_t{value}); }
  // The parser reports whole numbers without a minus sign here, so 5 arrives unsigned; the
  // constructor makes it an ordinary integer when it fits in 63 bits.
  bool number_unsigned(number_unsigned_t value) override { return put(std::uint64_t{value}); }
  bool number_float(number_float_t value, const string_t&) override { return put(value); }
  bool string(string_t& value) override { return put(std::move(value)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(json_value::object()); }
  bool key(string_t& key) override {
    // One key is enough at any depth: the value that follows uses it up in place() before an inner
    // object can report a key of its own.
    key_ = std::move(key);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json_value::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Puts a value into the array or object being read, or makes it the
  // result; returns the place it now has.
  json_value* place(json_value value) {
    if (open_.empty()) {
      result = std::move(value);
      return &*result;
    }
    // The pointers in open_ stay valid because only the innermost container grows. Adding to a
    // parent may move its earlier children, but those are closed by then and no longer in open_.
    json_value& parent = *open_.back();
    return parent.is_array() ? &parent.push(std::move(value)) : &parent.set(key_, std::move(value));
  }
  bool put(json_value value) {
    place(std::move(value));
    return true;
  }
  bool open(json_value container) {
    // Returning false makes the library stop, and parse() then returns nothing, whatever was built
    // so far.
    if (static_cast<int>(open_.size()) >= max_depth_) return false;
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  int max_depth_;
  std::vector<json_value*> open_;  // the arrays and objects being read, innermost last
  std::string key_;
};

}  // namespace

json_value::json_value(std::uint64_t value) {
  // 9223372036854775807 is the last value kept exactly; 9223372036854775808 becomes a double,
  // which has only 53 bits of precision.
  if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    kind_ = kind::integer;
    integer_ = static_cast<std::int64_t>(value);
  } else {
    kind_ = kind::real;
    real_ = static_cast<double>(value);
  }
}

json_value json_value::array(array_type items) {
  json_value value;
  value.kind_ = kind::array;
  value.items_ = std::move(items);
  return value;
}

// Takes the members as given, without looking for repeated keys; a lookup finds the first of them.
json_value json_value::object(object_type members) {
  json_value value;
  value.kind_ = kind::object;
  value.members_ = std::move(members);
  return value;
}

// A linear search in member order. A missing key and a member that is null look the same here;
// contains() tells them apart.
const json_value& json_value::operator[](std::string_view key) const {
  if (!is_object()) return null_value();
  for (const auto& [name, value] : members()) {
    if (name == key) return value;
  }
  return null_value();
}

bool json_value::contains(std::string_view key) const {
  if (!is_object()) return false;
  for (const auto& member : members()) {
    if (member.first == key) return true;
  }
  return false;
}

// The value must already be an array: its kind is not changed, so items pushed to a null would not
// be dumped. The reference returned holds only until the next push, which may move the items.
json_value& json_value::push(json_value item) {
  items_.push_back(std::move(item));
  return items_.back();
}

// A replaced member keeps its position. When a parsed text repeats a key, the last value therefore
// wins, in the place of the first. As with push(), the kind must already be right.
json_value& json_value::set(std::string key, json_value value) {
  for (auto& member : members_) {
    if (member.first == key) return member.second = std::move(value);
  }
  members_.emplace_back(std::move(key), std::move(value));
  return members_.back().second;
}

bool json_value::operator==(const json_value& other) const {
  if (is_object() && other.is_object()) {
    if (members().size() != other.members().size()) return false;
    for (const auto& [key, value] : members()) {
      if (!other.contains(key) || other[key] != value) return false;
    }
    return true;
  }
  // Comes before the comparison of kinds, so that 1 equals 1.0. Two integers are compared exactly;
  // through doubles, 9007199254740993 and 9007199254740992 would count as equal. A NaN is unequal
  // even to itself.
  if (is_number() && other.is_number()) {
    return is_integer() && other.is_integer() ? integer_ == other.integer_ : number() == other.number();
  }
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case kind::boolean:
      return boolean_ == other.boolean_;
    case kind::text:
      return text_ == other.text_;
    case kind::array:
      return items_ == other.items_;
    default:
      return true;  // null (numbers and objects above)
  }
}

std::string json_value::dump() const {
  std::string out;
  dump_to(out, 0);
  return out;
}

// `indent` is the column of the line on which the value starts. The opening bracket follows on
// that line, perhaps after a key, items stand two columns deeper, and the closing bracket returns
// to `indent`.
void json_value::dump_to(std::string& out, int indent) const {
  const auto new_line = [&out](int spaces) {
    out += '\n';
    out.append(static_cast<std::size_t>(spaces), ' ');
  };
  if (is_null()) {
    out += "null";
  } else if (is_boolean()) {
    out += boolean() ? "true" : "false";
  } else if (is_integer()) {
    out += std::to_string(integer());
  } else if (kind_ == kind::real) {
    const double value = real_;
    // The library's shortest form that reads back as the same double.
    out += std::isfinite(value) ? nlohmann::json(value).dump() : "null";
  } else if (is_text()) {
    append_text(out, text());
  } else if (is_array()) {
    if (items().empty()) {
      out += "[]";
      return;
    }
    out += '[';
    for (std::size_t i = 0; i < items().size(); ++i) {
      new_line(indent + 2);
      items()[i].dump_to(out, indent + 2);
      if (i + 1 < items().size()) out += ',';
    }
    new_line(indent);
    out += ']';
  } else {
    if (members().empty()) {
      out += "{}";
      return;
    }
    out += '{';
    for (std::size_t i = 0; i < members().size(); ++i) {
      new_line(indent + 2);
      append_text(out, members()[i].first);
      out += ": ";
      members()[i].second.dump_to(out, indent + 2);
      if (i + 1 < members().size()) out += ',';
    }
    new_line(indent);
    out += '}';
  }
}

std::optional<json_value> json_value::parse(std::string_view text, int max_depth) {
  value_builder builder(max_depth);
  // The last argument makes the parser strict: anything but white space after the value is an
  // error. An empty text is an error too, so on success the builder has a result.
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                 true))
    return std::nullopt;
  return std::move(builder.result);
}

double shortest_decimal(float value) {
  // Infinities and NaN have no decimal digits to go through, so they are widened directly.
  if (!std::isfinite(value)) return static_cast<double>(value);
  char text[64];
  // Finds the fewest digits that still identify the float, then reads them as a double: 0.1f gives
  // "0.1" and so 0.1, where a plain cast gives 0.10000000149011612. The buffer is far longer than
  // any such text.
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
  double wide = static_cast<double>(value);
  std::from_chars(text, written.ptr, wide);
  return wide;
}

}  // namespace lamina
