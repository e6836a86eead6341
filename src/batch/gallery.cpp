#include "batch/gallery.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "batch/cube_record.h"
#include "output/markup.h"
#include "platform/paths.h"
#include "platform/platform.h"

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

std::string label_summary(const nlohmann::json& label) {
  if (!label.is_object()) return "label not read";
  const auto text = [&label](const char* key) {
    const nlohmann::json& value = label.value(key, nlohmann::json());
    return value.is_string() ? value.get<std::string>() : value.dump();
  };
  return text("swath_width") + " x " + text("swath_height") + " at sample " + text("x_offset") + ", line " +
         text("z_offset") + " · sampling VIS " + text("sampling_mode_vis") + ", IR " +
         text("sampling_mode_ir") + " · exposure VIS " + text("exposure_vis") + ", IR " + text("exposure_ir");
}

struct outcome_words {
  const char* css;
  std::string text;
};

outcome_words outcome_of(const cube_report& report) {
  switch (report.outcome) {
    case cube_outcome::converted:
      return {"converted", "converted"};
    case cube_outcome::with_problems:
      return {"problems", "with problems: " + report.reason};
    case cube_outcome::failed:
      return {"failed", "failed: " + report.reason};
    case cube_outcome::skipped:
      return {"converted", "converted before (skipped)"};
    case cube_outcome::not_started:
      break;
  }
  return {"not-started", "not started: the run was interrupted"};
}

bool exists(const std::string& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

std::string card(const cube_job& job, const cube_report& report, const fs::path& gallery) {
  const nlohmann::json record = read_cube_record(job.record_path);
  const nlohmann::json label =
      record.is_object() ? record.value("label", nlohmann::json()) : nlohmann::json();
  const outcome_words outcome = outcome_of(report);
  const bool failed = report.outcome == cube_outcome::failed;
  std::string html = "<article class=\"card " + std::string(outcome.css) + "\">\n";
  if (!failed && exists(job.composite_path())) {
    html += "<a href=\"" + link_to(job.composite_path(), gallery) + "\"><img src=\"" +
            link_to(job.composite_path(), gallery) + "\" loading=\"lazy\" alt=\"colour composite of " +
            escape_markup(path_base_name(job.cube_path)) + "\"></a>\n";
  } else {
    html += "<div class=\"no-picture\">no preview</div>\n";
  }
  html += "<h2 title=\"" + escape_markup(job.cube_path) + "\">" +
          escape_markup(path_base_name(job.cube_path)) + "</h2>\n";
  html += "<p class=\"label\">" + escape_markup(label_summary(label)) + "</p>\n";
  html += "<p class=\"outcome\">" + escape_markup(outcome.text) + "</p>\n<nav>";
  const std::pair<const char*, std::string> links[] = {
      {"bands", failed ? "" : job.sheet_path()},
      {"spectrum", failed ? "" : job.spectrum_path()},
      {"images", failed || job.output_dir.empty() ? "" : job.output_dir},
      {"FITS", failed ? "" : job.fits_path()},
      {"record", job.record_path},
  };
  for (const auto& [word, path] : links) {
    if (!path.empty() && exists(path)) html += " <a href=\"" + link_to(path, gallery) + "\">" + word + "</a>";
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

// The page for the run's cubes and what became of each, its links relative
// to `gallery_dir`. A cube's label summary comes from its record.
std::string gallery_html(const std::vector<cube_job>& jobs, const batch_summary& summary,
                         const std::string& gallery_dir) {
  std::error_code ignored;
  const fs::path gallery = fs::absolute(gallery_dir, ignored);
  char line[256];
  std::snprintf(line, sizeof line, "%zu cubes: %zu converted, %zu with problems, %zu failed, %zu skipped",
                jobs.size(), summary.count(cube_outcome::converted),
                summary.count(cube_outcome::with_problems), summary.count(cube_outcome::failed),
                summary.count(cube_outcome::skipped));
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width\">\n<title>LAMINA gallery</title>\n<style>\n" +
      std::string(STYLE) + "</style>\n</head>\n<body>\n<h1>LAMINA gallery</h1>\n<p class=\"summary\">" +
      line + "</p>\n<main class=\"cards\">\n";
  for (std::size_t i = 0; i < jobs.size(); ++i) html += card(jobs[i], summary.reports[i], gallery);
  return html + "</main>\n</body>\n</html>\n";
}

}  // namespace

std::string write_gallery(const std::vector<cube_job>& jobs, const batch_summary& summary,
                          const std::string& gallery_dir) {
  std::error_code code;
  fs::create_directories(gallery_dir, code);
  if (code) return code.message();
  const std::string html = gallery_html(jobs, summary, gallery_dir);
  const file_write_result written =
      write_file_atomically(folder_prefix(gallery_dir) + "index.html", html.data(), html.size());
  if (written.ok()) return {};
  return system_reason(written.system_error, "cannot be written");
}

}  // namespace lamina
