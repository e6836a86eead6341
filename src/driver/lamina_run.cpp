/*
 * Takes a run from the command line to an exit status, with console text going to the caller's
 * stream. The banner comes first, then a lone version or help option ends the run early. Otherwise
 * the parsed settings become a conversion request, and its result supplies both the messages and
 * the status.
 */
#include "driver/lamina_run.h"

#include <cstring>
#include <string>

#include "conversion/convert.h"
#include "driver/run_settings.h"
#include "platform/cpu_count.h"

namespace lamina {
namespace {

const char* const USAGE = "Usage: LAMINA <filename.qub> [scale] [outdir]\n";

const char* const HELP =
    "Converts one spectral cube into 352 calibrated 16-bit PNG band images.\n"
    "  filename.qub  the cube file\n"
    "  scale         scale factor of the responsivity correction (default 1.0), read as\n"
    "                atof reads it: a text that is no number gives 0\n"
    "  outdir        the folder the images go to (it must exist); without it they go\n"
    "                beside the cube file. It can only be given after a scale.\n"
    "The calibration files are read from the folder \"calib\" beside the lamina\n"
    "executable (the program's folder as it was started, or where the system finds it\n"
    "when it was started through PATH) or, when that is no folder, from the installed\n"
    "layout: \"share/lamina/calib\" under the folder above the executable's own, links\n"
    "resolved (/usr/share/lamina/calib for /usr/bin/lamina).\n";

}  // namespace

int run_lamina(int argc, const char* const* argv, std::FILE* out) {
  const std::string banner = std::string("LAMINA v") + VERSION;
  std::fprintf(out, "%s\n", banner.c_str());
  // The argc test guards argv[1] and makes the option count only when alone: "--version 2" has
  // argc 3 and goes on to parse_command_line, which takes "--version" as the cube path.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return 0;
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fprintf(out, "%s%s", USAGE, HELP);
    return 0;
  }
  const std::optional<run_settings> settings = parse_command_line(argc, argv);
  if (!settings) {
    std::fputs(USAGE, out);
    return 1;
  }
  calib_source calib(settings->calib_dir);
  conversion_request request{settings->cube_path, settings->output_dir, settings->scale_factor, calib};
  request.threads = usable_cpu_count();  // every core it may use
  const conversion_result result = convert_cube(request);
  // A cube that does not open gets the banner again and an empty line first.
  if (result.status == conversion_status::cube_not_opened) std::fprintf(out, "%s\n\n", banner.c_str());
  // Printed for failed conversions too, once convert_cube has returned. Passing the text through
  // "%s" keeps a percent sign in it from being read as a format.
  for (const conversion_message& message : result.messages) std::fprintf(out, "%s\n", message.text.c_str());
  return result.exit_status();
}

}  // namespace lamina
