#include "batch/batch_options.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>

#include "conversion/version.h"

namespace lamina {

std::optional<int> parse_batch_options(int argc, const char* const* argv, batch_options& options) {
  CLI::App app{"Converts many cubes into their 352 band images each, with shared calibration.",
               "lamina-batch"};
  std::string scale;
  std::string shard;
  app.add_option("inputs", options.inputs, "cube files, or folders whose *.qub files are converted")
      ->type_name("CUBE|DIR");
  app.add_option("-o,--outdir", options.output_dir,
                 "write band images into DIR (created if missing); default: beside each cube")
      ->type_name("DIR");
  app.add_flag("--subdirs", options.subdirs, "with -o: one subdirectory per cube, DIR/<cube name>/");
  app.add_option("-s,--scale", scale, "scale factor, as lamina's second argument (default 1.0)")
      ->type_name("X");
  app.add_option("-j,--jobs", options.jobs, "worker threads (default: the number of cores)")
      ->type_name("N")
      ->check(CLI::PositiveNumber);
  app.add_option("--calib", options.calib_dir,
                 "calibration directory (default: \"calib\" beside the executable)")
      ->type_name("DIR");
  app.add_option("--list", options.list_file, "read cube paths from FILE, one per line (- = standard input)")
      ->type_name("FILE");
  app.add_option("--shard", shard, "convert only share I of N (0 <= I < N) of the sorted cube list")
      ->type_name("I/N");
  app.add_flag("--skip-existing", options.skip_existing,
               "skip a cube whose 352 band images all exist already");
  app.add_option("--failed", options.failed_file, "write the paths of the cubes that failed, one per line")
      ->type_name("FILE");
  app.add_flag("-q,--quiet", options.quiet, "no progress display");
  app.set_version_flag("--version", std::string("lamina-batch ") + VERSION);

  try {
    app.parse(argc, argv);
    if (!scale.empty()) options.scale_factor = static_cast<float>(std::atof(scale.c_str()));
    if (!shard.empty()) {
      char rest = 0;
      if (std::sscanf(shard.c_str(), "%u/%u%c", &options.shard_index, &options.shard_count, &rest) != 2 ||
          options.shard_count == 0 || options.shard_index >= options.shard_count) {
        throw CLI::ValidationError("--shard", "expects I/N with 0 <= I < N, not " + shard);
      }
    }
    if (options.subdirs && options.output_dir.empty()) {
      throw CLI::ValidationError("--subdirs", "needs -o DIR");
    }
    if (options.inputs.empty() && options.list_file.empty()) {
      throw CLI::RequiredError("a CUBE or DIR argument, or --list FILE,");
    }
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : 2;
  }
  return std::nullopt;
}

}  // namespace lamina
