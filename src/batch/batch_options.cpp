/*
 * Turns command-line arguments into a filled batch_options with CLI11, in two phases. First the
 * options are declared: those whose values need no check here are bound straight to fields of the
 * struct, the others to local strings or flags. After app.parse the small helpers convert and
 * range-check those strings, and then combinations of options are checked. A refused value is
 * thrown as CLI::ValidationError, so it reaches the same catch as CLI11's own errors. Fields may
 * have been filled by then, so the caller can use the struct only when no exit status is returned.
 */
#include "batch/batch_options.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <vector>

#include "conversion/version.h"

namespace lamina {
namespace {

// Bounds whole_number and is quoted in the --jobs error, so the message follows a change made
// here.
constexpr unsigned MAX_JOBS = 4096;

// A whole number from 1 to MAX_JOBS, the whole text.
std::optional<unsigned> whole_number(const std::string& text) {
  // The digit test comes first because strtoul would also take leading blanks and a sign, and turn
  // "-1" into a huge number. Nine digits, at most 999999999, fit an unsigned long of 32 bits, so
  // the conversion cannot overflow. Leading zeros count as digits: "0008" gives 8, but ten digits
  // are refused whatever their value.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) return {};
  const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  // Zero is refused because 0 in options.jobs means one worker per core; that default is had by
  // leaving the option out.
  if (value < 1 || value > MAX_JOBS) return {};
  return static_cast<unsigned>(value);
}

// A finite float32 greater than 0, the whole text; else why not.
std::optional<float> positive_scale(const std::string& text, std::string& why_not) {
  char* end = nullptr;
  // The conversion is done in double first, so that a number that is valid but outside float's
  // range can be told apart from text that is no number. An overflow such as 1e999 gives infinity,
  // and "nan" and "inf" are accepted by strtod too; the isfinite test refuses all three.
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(value) || !(value > 0.0)) {
    why_not = "--scale expects a finite number greater than 0, not " + text;
    return {};
  }
  // Narrowing can leave the range even though the double was good: 1e39 becomes infinity and 1e-50
  // becomes 0.
  const auto scale = static_cast<float>(value);
  if (!std::isfinite(scale) || !(scale > 0.0f)) {
    // Only infinity or 0 gets here, so the sign test is enough to choose the word.
    why_not = "--scale " + text + " is too " + (scale > 0.0f ? "large" : "small") + " for a 32-bit float";
    return {};
  }
  return scale;
}

// A whole number below 2^32 written with digits only, the whole text.
std::optional<unsigned> digits_only(const std::string& text) {
  // Ten digits are enough for 4294967295, the largest value allowed. The largest ten-digit text,
  // 9999999999, still fits an unsigned long long, so strtoull cannot overflow and the next test
  // can refuse what lies above 32 bits.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return {};
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (value > 0xFFFFFFFFull) return {};
  return static_cast<unsigned>(value);
}

// The help of a product option: the files it adds.
std::string product_option_help(const std::string& option) {
  std::string help = "also write beside the images ";
  bool first = true;
  for (const product which : ALL_PRODUCTS) {
    const product_info& info = info_of(which);
    // Several products may share one option, so the loop goes on after a match and joins their
    // descriptions with "; ". The null test must stand first, since a std::string may not be
    // compared with a null pointer.
    if (info.option == nullptr || option != info.option) continue;
    help += (first ? "" : "; ") + std::string(info.about);
    first = false;
  }
  return help;
}

}  // namespace

std::optional<int> parse_batch_options(int argc, const char* const* argv, batch_options& options,
                                       std::ostream& out, std::ostream& err) {
  CLI::App app{"Converts many cubes into their 352 band images each, with shared calibration.",
               "lamina-batch"};
  // These strings hold the raw text of options that are checked after the parse. One that stays
  // empty leaves the field's default from batch_options in place.
  std::string scale;
  std::string until;
  std::string jobs;
  std::string shard;
  std::string compression;
  std::string rgb;
  app.add_option("inputs", options.inputs, "cube files, or folders whose .qub files (any case) are converted")
      ->type_name("CUBE|DIR");
  app.add_option("-o,--outdir", options.output_dir,
                 "write band images into DIR (created if missing); default: beside each cube")
      ->type_name("DIR");
  app.add_flag("--subdirs", options.subdirs, "with -o: one subdirectory per cube, DIR/<cube name>/");
  const std::vector<std::string> product_flags = product_options();
  // Runs parallel to product_flags. The flag callbacks keep a reference to it, so it must outlive
  // app.parse and keep its size.
  std::vector<bool> given(product_flags.size(), false);
  std::string viewer;
  for (std::size_t i = 0; i < product_flags.size(); ++i) {
    // The viewer's data take a word: how they keep the values.
    if (product_flags[i] == info_of(product::viewer).option) {
      // A flag that takes a word after '=' only, so that "--viewer DIR"
      // leaves DIR an input.
      app.add_flag("--" + product_flags[i], viewer,
                   "with --gallery: a spectral viewer on each cube's page; writes beside the images " +
                       std::string(info_of(product::viewer).about) +
                       ": the values as float32, or as float16 with --viewer=compact (under half the size)");
      continue;
    }
    // The index is captured by value because the callback runs during app.parse, when this loop is
    // long over.
    app.add_flag_callback(
        "--" + product_flags[i], [&given, i] { given[i] = true; }, product_option_help(product_flags[i]));
  }
  app.add_option("--rgb", rgb,
                 "with --preview: the composite's red, green and blue wavelengths in micrometres (default "
                 "0.70,0.56,0.44, or 2.20,1.60,1.25 where those visible bands' values do not vary over the "
                 "swath, as when "
                 "the VIS channel has no data)")
      ->type_name("R,G,B");
  app.add_option(
         "--gallery", options.gallery_dir,
         "after the run, write DIR/index.html: a page to browse the cubes, sorted, filtered and searched, "
         "with a page of details per cube (with --catalog FILE and no cube: every cube of the catalogue)")
      ->type_name("DIR");
  app.add_option("--catalog", options.catalog_file,
                 "add each cube's record to the SQLite catalogue FILE (created if missing), replacing "
                 "the cube's earlier rows")
      ->type_name("FILE");
  app.add_flag("--from-records", options.from_records,
               "convert nothing: the arguments are folders whose records (*.json, in sub-folders too) go "
               "into --catalog FILE and --gallery DIR");
  app.add_flag("-r,--recursive", options.recursive,
               "also convert the .qub files in the folders' sub-folders");
  app.add_option("-s,--scale", scale,
                 "scale factor of the responsivity correction, a number above 0 (default 1.0)")
      ->type_name("X");
  // The stage names in chain order, separated by commas; used both in the help of --until and in
  // its error message.
  std::string stages;
  for (int stage = 0; stage < CALIB_STAGE_COUNT; ++stage)
    stages += (stage ? ", " : "") + std::string(stage_name(static_cast<calib_stage>(stage)));
  app.add_option("--until", until,
                 "stop the calibration chain after this stage: " + stages +
                     " (default: solar, the whole chain); every product holds the values after it")
      ->type_name("STAGE");
  app.add_option("-j,--jobs", jobs, "worker threads (default: one per core it may use)")->type_name("N");
  const std::string fast = std::to_string(FAST_COMPRESSION);
  const std::string small = std::to_string(SMALL_COMPRESSION);
  app.add_option(
         "--compression", compression,
         "PNG compression: a libdeflate level from " + fast + " (quicker) to " + small +
             " (smaller), fast (" + fast + "), default (" + std::to_string(DEFAULT_COMPRESSION) +
             "), small (" + small +
             "), fastest (ISA-L's igzip: quicker still, a few percent more bytes), or libpng (libpng's "
             "defaults: lamina's exact bytes, several times slower)")
      ->type_name("LEVEL");
  app.add_option("--calib", options.calib_dir,
                 "calibration directory (default: \"calib\" beside the executable, else the installed "
                 "<prefix>/share/lamina/calib)")
      ->type_name("DIR");
  app.add_option("--list", options.list_file, "read cube paths from FILE, one per line (- = standard input)")
      ->type_name("FILE");
  app.add_option("--shard", shard, "convert only share I of N (0 <= I < N) of the sorted cube list")
      ->type_name("I/N");
  app.add_flag("--skip-existing", options.skip_existing,
               "skip a cube whose record, cube, settings, calibration files and products all verify");
  app.add_flag("--overwrite", options.overwrite,
               "replace files in the products' places that lamina-batch did not write");
  app.add_option("--failed", options.failed_file,
                 "write the paths of the cubes that failed or had problems, one per line")
      ->type_name("FILE");
  app.add_flag("-0,--null", options.null_separated,
               "--list and --failed hold paths each ended by a NUL byte, as find -print0 and xargs -0 use");
  app.add_flag("-q,--quiet", options.quiet,
               "no progress display; print only the lines of cubes that failed or had problems");
  app.set_version_flag("--version", std::string("lamina-batch ") + VERSION);

  // The checks after the parse stand inside the try as well: ValidationError derives from
  // ParseError, so they end with the same one-line message and status 2.
  try {
    app.parse(argc, argv);
    for (std::size_t i = 0; i < product_flags.size(); ++i) {
      if (given[i]) options.products.add_option(product_flags[i]);
    }
    // A bare --viewer stores the word "true", so any text here means that the flag was given.
    // "true" selects float32 values and "compact" float16.
    if (!viewer.empty()) options.products.add_option(info_of(product::viewer).option);
    if (options.products.has(product::viewer)) {
      if (viewer != "true" && viewer != "compact")
        throw CLI::ValidationError("--viewer takes no word, or compact (--viewer=compact), not " + viewer);
      if (options.gallery_dir.empty()) throw CLI::ValidationError("--viewer needs --gallery DIR");
      options.viewer_compact = viewer == "compact";
    }
    if (!scale.empty()) {
      std::string why_not;
      const std::optional<float> value = positive_scale(scale, why_not);
      if (!value) throw CLI::ValidationError(why_not);
      options.scale_factor = *value;
    }
    if (!until.empty()) {
      const std::optional<calib_stage> stage = stage_named(until);
      if (!stage)
        throw CLI::ValidationError("--until expects a stage of the chain (" + stages + "), not " + until);
      options.until = *stage;
    }
    if (!jobs.empty()) {
      const std::optional<unsigned> value = whole_number(jobs);
      if (!value) {
        throw CLI::ValidationError("--jobs expects a whole number of workers from 1 to " +
                                   std::to_string(MAX_JOBS) + ", not " + jobs);
      }
      options.jobs = *value;
    }
    if (!compression.empty()) {
      const std::optional<int> level = compression_level(compression);
      // Tested before the general refusal: "fastest" is a valid word, so having no level for it
      // means that the build lacks ISA-L, and the user is told that instead of being told the word
      // is wrong.
      if (compression == "fastest" && !level)
        throw CLI::ValidationError("--compression fastest needs ISA-L, which this build was made without");
      if (!level) {
        throw CLI::ValidationError("--compression expects " + std::to_string(FAST_COMPRESSION) + " to " +
                                   std::to_string(SMALL_COMPRESSION) + (isal_available() ? ", fastest" : "") +
                                   ", fast, default, small or libpng, not " + compression);
      }
      options.compression = *level;
    }
    if (!rgb.empty()) {
      // The loop below appends and then counts, so wavelengths already in the struct would spoil
      // the count.
      options.rgb.clear();
      std::size_t at = 0;
      // Reads one item per turn and stops at a bad one. For "0.70,0.56,0.44", 14 characters long,
      // the position goes 0, 5, 10 and then 15, past the end. The bound of 4 lets a surplus item
      // be noticed without reading a long list to its end.
      while (at <= rgb.size() && options.rgb.size() < 4) {
        // With no comma left, find gives npos; the minimum makes that the end of the text.
        // Otherwise comma + 1 would wrap to 0 and the loop would start over.
        const std::size_t comma = std::min(rgb.find(',', at), rgb.size());
        const std::string item = rgb.substr(at, comma - at);
        char* end = nullptr;
        const double wavelength = std::strtod(item.c_str(), &end);
        if (item.empty() || *end != '\0' || !(wavelength > 0.0) || !std::isfinite(wavelength)) break;
        options.rgb.push_back(wavelength);
        at = comma + 1;
      }
      // The count alone is not enough: "1,2,3," and "1,2,3,x" both give three good numbers and
      // then break, with the position still inside or at the end of the text.
      if (options.rgb.size() != 3 || at <= rgb.size()) {
        throw CLI::ValidationError("--rgb expects three wavelengths in micrometres above 0, R,G,B, not " +
                                   rgb);
      }
    }
    if (!shard.empty()) {
      const std::size_t slash = shard.find('/');
      const std::optional<unsigned> index = digits_only(shard.substr(0, slash));
      // Without a slash the index takes the whole text, so the missing count is what refuses "3".
      // In "1/2/3" the count would be "2/3", which is not all digits.
      const std::optional<unsigned> count =
          slash == std::string::npos ? std::nullopt : digits_only(shard.substr(slash + 1));
      // I < N also refuses a count of 0, as no index lies below it; "0/4" passes and "4/4" does
      // not.
      if (!index || !count || *index >= *count) {
        throw CLI::ValidationError(
            "--shard expects I/N, two whole numbers with 0 <= I < N < 4294967296, not " + shard);
      }
      options.shard_index = *index;
      options.shard_count = *count;
    }
    if (options.subdirs && options.output_dir.empty()) throw CLI::ValidationError("--subdirs needs -o DIR");
    // With both a catalogue and a gallery the run has work without any cube: a gallery of what the
    // catalogue holds.
    const bool from_catalogue = !options.catalog_file.empty() && !options.gallery_dir.empty();
    if (options.inputs.empty() && options.list_file.empty() && !from_catalogue) {
      throw CLI::ValidationError("give a CUBE or DIR argument, or --list FILE (see --help)");
    }
    if (options.from_records && options.catalog_file.empty() && options.gallery_dir.empty()) {
      throw CLI::ValidationError("--from-records needs --catalog FILE or --gallery DIR");
    }
  } catch (const CLI::ParseError& error) {
    // CLI11 reports --help and --version as exceptions too, with exit code 0; app.exit prints
    // their text.
    if (error.get_exit_code() == 0) return app.exit(error, out, err);  // --help, --version
    // Real errors do not go through app.exit, which would print CLI11's own wording and return its
    // own codes instead of 2.
    err << "lamina-batch: " << error.what() << '\n';
    return 2;
  }
  return std::nullopt;
}

}  // namespace lamina
