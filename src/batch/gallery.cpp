#include "batch/gallery.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "output/markup.h"
#include "platform/name_text.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "products/cube_record.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

// A relative URL from the gallery's folder to `path`: each byte outside the
// unreserved characters percent-encoded, segments joined with '/'.
std::string link_to(const std::string& path, const fs::path& gallery) {
  std::error_code ignored;
  fs::path relative = fs::relative(fs::absolute(path, ignored), gallery, ignored);
  if (relative.empty()) relative = fs::absolute(path, ignored);
  std::string url;
  static const char hex[] = "0123456789ABCDEF";
  for (const char c : relative.generic_string()) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      url += c;
    } else {
      url += '%';
      url += hex[byte >> 4];
      url += hex[byte & 0xF];
    }
  }
  return url;
}

// The observation: target, start time and observation id, those the label
// gives.
std::string identity_summary(const json_value& identity) {
  std::string summary;
  for (const char* key : {"target_name", "start_time", "observation_id"}) {
    if (!identity[key].is_text()) continue;
    summary += (summary.empty() ? "" : " · ") + identity[key].text();
  }
  return summary;
}

std::string label_summary(const json_value& label) {
  if (!label.is_object()) return "label not read";
  const auto text = [&label](const char* key) {
    const json_value& value = label[key];
    return value.is_text() ? value.text() : value.is_null() ? std::string("N/A") : value.dump();
  };
  return text("swath_width") + " x " + text("swath_height") + " at sample " + text("x_offset") + ", line " +
         text("z_offset") + " · sampling VIS " + text("sampling_mode_vis") + ", IR " +
         text("sampling_mode_ir") + " · exposure VIS " + text("exposure_vis") + ", IR " + text("exposure_ir");
}

std::string card(const catalogue_entry& entry, const fs::path& gallery) {
  const std::string css = entry.outcome == "converted" ? "converted"
                          : entry.outcome == "with problems" ? "problems"
                                                              : "failed";
  std::string html = "<article class=\"card " + css + "\">\n";
  const std::string& composite = entry.products[static_cast<std::size_t>(product::composite)];
  if (!composite.empty()) {
    html += "<a href=\"" + link_to(composite, gallery) + "\"><img src=\"" + link_to(composite, gallery) +
            "\" loading=\"lazy\" alt=\"colour composite of " + escape_markup(readable_utf8(entry.cube_name)) +
            "\"></a>\n";
  } else {
    html += "<div class=\"no-picture\">no preview</div>\n";
  }
  html += "<h2 title=\"" + escape_markup(readable_utf8(entry.cube_path)) + "\">" +
          escape_markup(readable_utf8(entry.cube_name)) + "</h2>\n";
  if (const std::string observed = identity_summary(entry.identity); !observed.empty())
    html += "<p class=\"identity\">" + escape_markup(observed) + "</p>\n";
  html += "<p class=\"label\">" + escape_markup(label_summary(entry.label)) + "</p>\n";
  const std::string outcome = entry.problem.empty() ? entry.outcome : entry.outcome + ": " + entry.problem;
  html += "<p class=\"outcome\">" + escape_markup(readable_utf8(outcome)) + "</p>\n<nav>";
  for (const product which : ALL_PRODUCTS) {
    const char* word = info_of(which).link;
    if (word == nullptr) continue;
    const std::string path =
        which == product::record ? entry.record_path : entry.products[static_cast<std::size_t>(which)];
    if (!path.empty()) html += " <a href=\"" + link_to(path, gallery) + "\">" + word + "</a>";
  }
  return html + "</nav>\n</article>\n";
}

const char* const STYLE =
    R"(body { font-family: sans-serif; margin: 1.5em; background: #f4f4f4; color: #222; }
h1 { font-size: 1.4em; margin: 0 0 .3em; }
.summary { margin: 0 0 1.2em; }
.cards { display: grid; grid-template-columns: repeat(auto-fill, minmax(280px, 1fr)); gap: 1em; }
.card { background: white; border-top: 4px solid #2e7d32; padding: .6em; content-visibility: auto;
        contain-intrinsic-size: 280px 420px; }
.card.problems { border-top-color: #e6a100; }
.card.failed, .card.not-started { border-top-color: #c62828; }
.card img { width: 256px; max-width: 100%; image-rendering: pixelated; display: block; background: black; }
.no-picture { width: 256px; height: 64px; line-height: 64px; text-align: center; background: #ddd; color: #666; }
.card h2 { font-size: 1em; margin: .5em 0 .2em; word-break: break-all; }
.card p { font-size: .85em; margin: .2em 0; }
.card .outcome { font-weight: bold; }
.card nav a { margin-right: .6em; font-size: .9em; }
)";

// The page for the cubes, its links relative to `gallery_dir`.
std::string gallery_html(const std::vector<catalogue_entry>& entries, const std::string& gallery_dir) {
  std::error_code ignored;
  const fs::path gallery = fs::absolute(gallery_dir, ignored);
  std::size_t converted = 0, problems = 0, failed = 0;
  for (const catalogue_entry& entry : entries) {
    converted += entry.outcome == "converted";
    problems += entry.outcome == "with problems";
    failed += entry.outcome == "failed";
  }
  char line[256];
  std::snprintf(line, sizeof line, "%zu cubes: %zu converted, %zu with problems, %zu failed", entries.size(),
                converted, problems, failed);
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width\">\n<title>LAMINA gallery</title>\n<style>\n" +
      std::string(STYLE) + "</style>\n</head>\n<body>\n<h1>LAMINA gallery</h1>\n<p class=\"summary\">" +
      line + "</p>\n<main class=\"cards\">\n";
  for (const catalogue_entry& entry : entries) html += card(entry, gallery);
  return html + "</main>\n</body>\n</html>\n";
}

}  // namespace

std::optional<file_failure> write_gallery(const std::vector<catalogue_entry>& entries,
                                          const std::string& gallery_dir) {
  std::error_code code;
  fs::create_directories(gallery_dir, code);
  if (code) return file_failure{file_step::creating, gallery_dir, code.value(), {}};
  const std::string html = gallery_html(entries, gallery_dir);
  remove_stale_temporaries(folder_prefix(gallery_dir));
  return write_file_atomically(folder_prefix(gallery_dir) + "index.html", html.data(), html.size());
}

}  // namespace lamina
