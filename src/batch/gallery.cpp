#include "batch/gallery.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "batch/gallery/assets.h"
#include "platform/atomic_write.h"
#include "platform/name_text.h"
#include "platform/paths.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

// The outcomes the list offers first, in this order; others follow as met.
constexpr const char* KNOWN_OUTCOMES[] = {"converted", "with problems", "failed"};

// `bytes` appended to a URL: each byte outside the unreserved characters
// and '/' percent-encoded.
void append_encoded(std::string& url, const std::string& bytes) {
  static const char hex[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      url += c;
    } else {
      url += '%';
      url += hex[byte >> 4];
      url += hex[byte & 0xF];
    }
  }
}

// Relative URLs from the gallery's folder to paths (absolute, as the
// entries hold them), each byte of a name percent-encoded, folders joined
// with '/'. Relative by the paths' words, as a browser resolves the URL,
// not through symbolic links; a path on another drive (Windows) gets an
// absolute file URL. A cube's products share a folder, whose URL is kept.
class link_maker {
 public:
  explicit link_maker(fs::path gallery) : gallery_(std::move(gallery)) {}

  std::string operator()(const std::string& path) {
    const std::string folder = path_folder(path);
    if (folder != folder_ || !known_) {
      folder_ = folder;
      prefix_ = folder_url(folder);
      known_ = true;
    }
    std::string url = prefix_;
    append_encoded(url, path.substr(folder.size()));
    return url;
  }

 private:
  // The folder's URL with '/' at its end, or "" for the gallery's own.
  std::string folder_url(const std::string& folder) const {
    std::error_code ignored;
    fs::path target = fs::absolute(folder.empty() ? "." : folder, ignored).lexically_normal();
    if (target.filename().empty() && target.has_relative_path()) target = target.parent_path();
    fs::path relative = target.lexically_relative(gallery_);
    std::string url;
    if (relative.empty()) {
      url = "file:///" + target.root_name().generic_string();
      relative = target.relative_path();
    } else if (relative == ".") {
      return url;
    }
    append_encoded(url, relative.generic_string());
    if (url.back() != '/') url += '/';
    return url;
  }

  fs::path gallery_;
  bool known_ = false;
  std::string folder_;
  std::string prefix_;
};

// A JSON text, which is also a JavaScript string. Printable ASCII other
// than quotes and backslashes stands as it is; any other text goes through
// the JSON writer, which escapes quotes, backslashes and control characters
// (and gets U+FFFD for each byte that is no UTF-8), and then the line and
// paragraph separators are escaped, which older JavaScript did not take
// inside a string.
void append_text(std::string& out, const std::string& bytes) {
  const bool plain = std::all_of(bytes.begin(), bytes.end(),
                                 [](char c) { return c >= ' ' && c <= '~' && c != '"' && c != '\\'; });
  if (plain) {
    out += '"';
    out += bytes;
    out += '"';
    return;
  }
  std::string text = json_value(readable_utf8(bytes)).dump();
  for (const auto& [separator, escaped] : {std::pair<const char*, const char*>{"\xE2\x80\xA8", "\\u2028"},
                                           std::pair<const char*, const char*>{"\xE2\x80\xA9", "\\u2029"}}) {
    for (std::size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, at)) {
      text.replace(at, 3, escaped);
    }
  }
  out += text;
}

// `value` as compact JSON, its texts (and keys) written by append_text.
void append_json(std::string& out, const json_value& value) {
  if (value.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < value.items().size(); ++i) {
      if (i > 0) out += ',';
      append_json(out, value.items()[i]);
    }
    out += ']';
  } else if (value.is_object()) {
    out += '{';
    for (std::size_t i = 0; i < value.members().size(); ++i) {
      if (i > 0) out += ',';
      append_text(out, value.members()[i].first);
      out += ':';
      append_json(out, value.members()[i].second);
    }
    out += '}';
  } else if (value.is_text()) {
    append_text(out, value.text());
  } else {
    out += value.dump();
  }
}

// The index of each distinct text, in the order of `texts`.
std::map<std::string, std::size_t> indices_of(const std::vector<std::string>& texts) {
  std::map<std::string, std::size_t> indices;
  for (std::size_t i = 0; i < texts.size(); ++i) indices.emplace(texts[i], i);
  return indices;
}

// A part's file name: four digits at least, then ".js".
std::string part_name(std::size_t part) {
  char name[32];
  std::snprintf(name, sizeof name, "%04zu.js", part);
  return name;
}

// A cube's VIS and IR sampling modes, each none where the label says N/A.
using sampling_pair = std::pair<std::optional<std::string>, std::optional<std::string>>;

// The sampling modes of a cube whose label was read: a label read always
// gives its swath's width, and a catalogue keeps a label not read as its
// fields, each null.
std::optional<sampling_pair> sampling_of(const catalogue_entry& entry) {
  if (!entry.label["swath_width"].is_number()) return std::nullopt;
  const auto mode = [&entry](const char* key) -> std::optional<std::string> {
    const json_value& value = entry.label[key];
    if (!value.is_text()) return std::nullopt;
    return readable_utf8(value.text());
  };
  return sampling_pair{mode("sampling_mode_vis"), mode("sampling_mode_ir")};
}

// The list's data (see gallery.js for its layout): cubes.js, with the
// targets, sampling modes and outcomes, their counts and the first
// GALLERY_FIRST_ROWS rows, then the parts list/0001.js, list/0002.js, ...
// of GALLERY_LIST_PART rows each, which the page loads after it has shown
// the first cards.
std::vector<std::string> list_scripts(const std::vector<catalogue_entry>& entries, link_maker& link_to) {
  std::vector<std::string> targets, outcomes(std::begin(KNOWN_OUTCOMES), std::end(KNOWN_OUTCOMES));
  for (const catalogue_entry& entry : entries) {
    if (entry.identity["target_name"].is_text()) {
      targets.push_back(readable_utf8(entry.identity["target_name"].text()));
    }
    if (std::find(outcomes.begin(), outcomes.end(), entry.outcome) == outcomes.end()) {
      outcomes.push_back(entry.outcome);
    }
  }
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  const std::map<std::string, std::size_t> target_index = indices_of(targets);
  const std::map<std::string, std::size_t> outcome_index = indices_of(outcomes);
  std::map<sampling_pair, std::size_t> sampling_index;
  for (const catalogue_entry& entry : entries) {
    if (const std::optional<sampling_pair> sampling = sampling_of(entry))
      sampling_index.emplace(*sampling, 0);
  }
  std::vector<sampling_pair> samplings;
  for (auto& [sampling, index] : sampling_index) {
    index = samplings.size();
    samplings.push_back(sampling);
  }

  // Each cube's target and sampling modes (-1: none) and outcome, as indices.
  std::vector<long> target_of(entries.size(), -1), sampling_of_cube(entries.size(), -1);
  std::vector<std::size_t> outcome_of(entries.size());
  std::vector<std::size_t> target_count(targets.size()), outcome_count(outcomes.size()),
      sampling_count(samplings.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const json_value& target = entries[i].identity["target_name"];
    if (target.is_text()) {
      target_of[i] = static_cast<long>(target_index.at(readable_utf8(target.text())));
      ++target_count[static_cast<std::size_t>(target_of[i])];
    }
    outcome_of[i] = outcome_index.at(entries[i].outcome);
    ++outcome_count[outcome_of[i]];
    if (const std::optional<sampling_pair> sampling = sampling_of(entries[i])) {
      const std::size_t index = sampling_index.at(*sampling);
      sampling_of_cube[i] = static_cast<long>(index);
      ++sampling_count[index];
    }
  }
  const auto rows = [&](std::string& out, std::size_t first, std::size_t end) {
    out += "\"first\":" + std::to_string(first) + ",\n\"cubes\":[";
    for (std::size_t i = first; i < end; ++i) {
      const catalogue_entry& entry = entries[i];
      const std::string& composite = entry.products[static_cast<std::size_t>(product::composite)];
      out += i > first ? ",\n[" : "\n[";
      append_text(out, entry.cube_name);
      out += ',' + std::to_string(target_of[i]) + ',';
      append_text(out, entry.identity["start_time"].text());
      out += ',';
      append_text(out, entry.identity["observation_id"].text());
      out += ',' + std::to_string(outcome_of[i]) + ',';
      append_text(out, entry.problem);
      out += ',';
      append_text(out, composite.empty() ? std::string() : link_to(composite));
      out += ',';
      // The composite's red, green and blue wavelengths, as the record keeps them.
      const json_value& wavelengths = entry.composite["wavelengths"];
      append_json(out, wavelengths.is_array() ? wavelengths : json_value());
      out += ',' + std::to_string(sampling_of_cube[i]) + ']';
    }
    out += "\n]});\n";
  };
  const auto texts = [](std::string& out, const std::vector<std::string>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out += ',';
      append_text(out, list[i]);
    }
    out += ']';
  };
  const auto counts = [](std::string& out, const std::vector<std::size_t>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) out += (i > 0 ? "," : "") + std::to_string(list[i]);
    out += ']';
  };

  const std::size_t head = std::min(entries.size(), GALLERY_FIRST_ROWS);
  const std::size_t parts = (entries.size() - head + GALLERY_LIST_PART - 1) / GALLERY_LIST_PART;
  std::vector<std::string> scripts(1 + parts);
  std::string& out = scripts.front();
  out =
      "lamina_cubes({\"columns\":[\"name\",\"target\",\"start_time\",\"observation_id\",\"outcome\","
      "\"problem\",\"composite\",\"composite_wavelengths\",\"sampling\"],\n\"targets\":";
  texts(out, targets);
  out += ",\n\"target_counts\":";
  counts(out, target_count);
  out += ",\n\"samplings\":[";
  const auto mode = [&out](const std::optional<std::string>& text) {
    if (text) {
      append_text(out, *text);
    } else {
      out += "null";
    }
  };
  for (std::size_t i = 0; i < samplings.size(); ++i) {
    out += i > 0 ? ",[" : "[";
    mode(samplings[i].first);
    out += ',';
    mode(samplings[i].second);
    out += ']';
  }
  out += "],\n\"sampling_counts\":";
  counts(out, sampling_count);
  out += ",\n\"outcomes\":";
  texts(out, outcomes);
  out += ",\n\"outcome_counts\":";
  counts(out, outcome_count);
  out += ",\n\"total\":" + std::to_string(entries.size()) + ",\"parts\":" + std::to_string(parts) + ",";
  rows(out, 0, head);
  for (std::size_t part = 1; part <= parts; ++part) {
    const std::size_t first = head + (part - 1) * GALLERY_LIST_PART;
    scripts[part] = "lamina_more_cubes({\"part\":" + std::to_string(part) + ",";
    rows(scripts[part], first, std::min(entries.size(), first + GALLERY_LIST_PART));
  }
  return scripts;
}

// Whether `path` is where the product table puts the cube's viewer data
// beside its record (in the record's folder, or in the cube's folder
// there). The page runs that file as a script: a record or catalogue row
// naming any other file (outside the archive, another cube's) gets no viewer.
bool own_viewer_data(const catalogue_entry& entry, const std::string& path) {
  // The record is named after the cube as its products are: its path
  // stands for the cube's (whose text in the record may not be its bytes).
  for (const bool subdirs : {false, true}) {
    const cube_job job = job_for(entry.record_path, path_folder(entry.record_path), subdirs);
    if (info_of(product::viewer).files(job).front() == path) return true;
  }
  return false;
}

// details/NNNN.js: lamina_details({chunk, first, total, products, files,
// cubes}) for the entries [first, end) (see gallery.js for the layout).
std::string details_script(const std::vector<catalogue_entry>& entries, std::size_t first, std::size_t end,
                           link_maker& link_to, bool viewer) {
  std::string out = "lamina_details({\"chunk\":" + std::to_string(first / GALLERY_CHUNK) +
                    ",\"first\":" + std::to_string(first) + ",\"total\":" + std::to_string(entries.size()) +
                    (viewer ? ",\"viewer\":true" : "") + ",\n\"products\":[";
  for (const product which : ALL_PRODUCTS) {
    if (which == product::viewer && !viewer) continue;
    const product_info& info = info_of(which);
    out += which == ALL_PRODUCTS.front() ? "\n{\"key\":" : ",\n{\"key\":";
    append_text(out, info.key);
    out += ",\"noun\":";
    append_text(out, info.noun);
    out += ",\"link\":";
    if (info.link != nullptr) {
      append_text(out, info.link);
    } else {
      out += "null";
    }
    out += which == product::images ? ",\"folder\":true}" : ",\"folder\":false}";
  }
  // The record, the manifest of them all, is linked after them.
  out += ",\n{\"key\":\"record\",\"noun\":\"record\",\"link\":\"record\",\"folder\":false}";
  out += "],\n\"cubes\":[";
  out.reserve(out.size() + (end - first) * 2048);
  // The stages' files, each once: the calibration files are every cube's.
  std::string files;
  std::map<std::string, std::size_t> file_index;
  for (std::size_t i = first; i < end; ++i) {
    const catalogue_entry& entry = entries[i];
    out += i > first ? ",\n{\"name\":" : "\n{\"name\":";
    append_text(out, entry.cube_name);
    const auto key = [&out](const char* name) {
      out += ",\"";
      out += name;
      out += "\":";
    };
    const auto member = [&](const char* name, const json_value& value) {
      key(name);
      append_json(out, value);
    };
    const auto text_member = [&](const char* name, const std::string& text) {
      key(name);
      append_text(out, text);
    };
    const auto object_or_null = [](const json_value& value) -> const json_value& {
      static const json_value none;
      return value.is_object() ? value : none;
    };
    text_member("cube", entry.cube_path);
    member("cube_size", entry.cube_size);
    text_member("cube_sha256", entry.cube_sha256);
    text_member("record", entry.record_path);
    text_member("outcome", entry.outcome);
    text_member("problem", entry.problem);
    out += ",\"messages\":[";
    for (std::size_t m = 0; m < entry.messages.size(); ++m) {
      if (m > 0) out += ',';
      append_text(out, entry.messages[m]);
    }
    out += ']';
    member("identity", object_or_null(entry.identity));
    member("label", object_or_null(entry.label));
    member("settings", object_or_null(entry.settings));
    member("composite", object_or_null(entry.composite));
    out += ",\"stages\":[";
    for (std::size_t k = 0; k < entry.stages.size(); ++k) {
      const catalogue_stage& stage = entry.stages[k];
      out += k > 0 ? ",[" : "[";
      append_text(out, stage.stage);
      out += ',';
      append_text(out, stage.outcome);
      out += ',';
      if (stage.file.empty()) {
        out += "null]";
        continue;
      }
      const std::string size = stage.size ? std::to_string(*stage.size) : "null";
      const auto [at, added] =
          file_index.emplace(stage.file + '\0' + size + '\0' + stage.sha256, file_index.size());
      if (added) {
        files += at->second > 0 ? ",\n[" : "\n[";
        append_text(files, stage.file);
        files += ',' + size + ',';
        append_text(files, stage.sha256);
        files += ']';
      }
      out += std::to_string(at->second) + ']';
    }
    out += "],\"products\":{";
    bool any = false;
    const auto link = [&](const char* key, const std::string& path) {
      if (path.empty()) return;
      if (any) out += ',';
      any = true;
      append_text(out, key);
      out += ':';
      append_text(out, link_to(path));
    };
    // The viewer's data only for a gallery that shows the viewer.
    for (const product which : ALL_PRODUCTS) {
      const std::string& path = entry.products[static_cast<std::size_t>(which)];
      if (which != product::viewer || (viewer && own_viewer_data(entry, path)))
        link(info_of(which).key, path);
    }
    link("record", entry.record_path);
    out += '}';
    text_member("version", entry.version);
    text_member("date", entry.date);
    out += '}';
  }
  return out + "\n],\n\"files\":[" + files + "\n]});\n";
}

// Whether `name` is one the gallery gives its files: a marker's list names
// nothing else, whatever a changed marker says.
bool is_gallery_file(const std::string& name) {
  for (std::size_t i = 0; i < GALLERY_ASSET_COUNT; ++i) {
    if (name == GALLERY_ASSETS[i].name) return true;
  }
  if (name == "cubes.js") return true;
  for (const std::string folder : {"list/", "details/"}) {
    if (name.compare(0, folder.size(), folder) != 0) continue;
    const std::string part = name.substr(folder.size());
    if (part.size() < 7 || part.size() > 23 || part.compare(part.size() - 3, 3, ".js") != 0) return false;
    const std::string digits = part.substr(0, part.size() - 3);
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           part_name(std::strtoull(digits.c_str(), nullptr, 10)) == part;
  }
  return false;
}

std::string marker_heading() { return "lamina-batch gallery " + std::to_string(GALLERY_LAYOUT); }

// The files an earlier gallery in `folder` wrote: its marker's list, or for
// a gallery written before there were markers, every file there of a
// gallery's names. Nothing for a folder that holds no gallery of ours.
std::optional<std::vector<std::string>> earlier_gallery(const std::string& folder) {
  std::error_code code;
  const std::string marker = folder + GALLERY_MARKER;
  if (fs::is_regular_file(marker, code)) {
    std::ifstream in(marker, std::ios::binary);
    std::string line;
    std::vector<std::string> files;
    if (!std::getline(in, line) || line.compare(0, 21, "lamina-batch gallery ") != 0) return std::nullopt;
    while (files.size() < 1000000 && std::getline(in, line)) {
      if (is_gallery_file(line)) files.push_back(line);
    }
    return files;
  }
  std::ifstream cubes(folder + "cubes.js", std::ios::binary);
  char opening[13] = {};
  if (!cubes.read(opening, sizeof opening) || std::string(opening, sizeof opening) != "lamina_cubes(")
    return std::nullopt;
  std::vector<std::string> files;
  for (const std::string sub : {"", "list/", "details/"}) {
    for (fs::directory_iterator it(folder + sub, code), end; !code && it != end; it.increment(code)) {
      const std::string name = sub + it->path().filename().string();
      if (is_gallery_file(name)) files.push_back(name);
    }
    code.clear();
  }
  return files;
}

std::optional<file_failure> write_text(const std::string& path, const std::string& text) {
  return write_file_atomically(path, text.data(), text.size());
}

}  // namespace

status gallery_folder_usable(const std::string& gallery_dir, bool overwrite) {
  std::error_code code;
  if (overwrite || !fs::exists(gallery_dir, code)) return {};
  if (earlier_gallery(folder_prefix(gallery_dir))) return {};
  std::vector<std::string> others;
  for (fs::directory_iterator it(gallery_dir, code), end; !code && it != end; it.increment(code)) {
    const std::string name = it->path().filename().string();
    if (name.compare(0, 8, ".lamina-") != 0) others.push_back(name);
  }
  if (code)
    return status::failed("cannot read the gallery folder " + printable(gallery_dir) + ": " + code.message());
  if (others.empty()) return {};
  std::sort(others.begin(), others.end());
  return status::failed("the gallery folder " + printable(gallery_dir) +
                        " holds files that are not a gallery of lamina-batch, such as " +
                        printable(others.front()) + " (--overwrite writes the gallery there all the same)");
}

std::optional<file_failure> write_gallery(const std::vector<catalogue_entry>& entries,
                                          const std::string& gallery_dir, bool viewer) {
  const std::string folder = folder_prefix(gallery_dir);
  const std::string list_dir = folder + "list", details_dir = folder + "details";
  for (const std::string& made : {list_dir, details_dir}) {
    std::error_code code;
    fs::create_directories(made, code);
    if (code) return file_failure{file_step::creating, made, code.value(), {}};
    remove_stale_temporaries(folder_prefix(made));
  }
  remove_stale_temporaries(folder);
  const std::vector<std::string> earlier = earlier_gallery(folder).value_or(std::vector<std::string>());
  std::set<std::string> written;
  const auto put = [&](const std::string& name, const std::string& text) {
    written.insert(name);
    return write_text(folder + name, text);
  };
  std::error_code ignored;
  fs::path gallery = fs::absolute(gallery_dir, ignored).lexically_normal();
  if (gallery.filename().empty()) gallery = gallery.parent_path();
  link_maker link_to(gallery);

  // The cubes' pages' data, then the list's, then the pages.
  const std::size_t chunks = (entries.size() + GALLERY_CHUNK - 1) / GALLERY_CHUNK;
  for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
    const std::size_t first = chunk * GALLERY_CHUNK;
    const std::size_t end = std::min(entries.size(), first + GALLERY_CHUNK);
    if (auto failed =
            put("details/" + part_name(chunk), details_script(entries, first, end, link_to, viewer)))
      return failed;
  }
  const std::vector<std::string> list = list_scripts(entries, link_to);
  for (std::size_t part = list.size(); part-- > 0;) {
    if (auto failed = put(part > 0 ? "list/" + part_name(part) : "cubes.js", list[part])) return failed;
  }
  for (std::size_t i = 0; i < GALLERY_ASSET_COUNT; ++i) {
    // The viewer's script only where the pages show it: an earlier
    // gallery's goes with the other files this one does not write.
    if (!viewer && std::string(GALLERY_ASSETS[i].name) == GALLERY_VIEWER_SCRIPT) continue;
    if (auto failed = put(GALLERY_ASSETS[i].name, std::string(GALLERY_ASSETS[i].text))) return failed;
  }
  // What the earlier gallery wrote and this one did not: the parts and
  // chunks of a larger one.
  for (const std::string& name : earlier) {
    if (written.count(name) == 0 && fs::is_regular_file(fs::symlink_status(folder + name, ignored)))
      fs::remove(folder + name, ignored);
  }
  std::string marker = marker_heading() + "\n";
  for (const std::string& name : written) marker += name + "\n";
  return write_text(folder + GALLERY_MARKER, marker);
}

}  // namespace lamina
