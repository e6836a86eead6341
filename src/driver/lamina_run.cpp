#include "driver/lamina_run.h"

#include <string>

#include "conversion/convert.h"
#include "driver/run_settings.h"

namespace lamina {

int run_lamina(int argc, const char* const* argv, std::FILE* out) {
  const std::string banner = std::string("LAMINA v") + VERSION;
  std::fprintf(out, "%s\n", banner.c_str());
  const std::optional<run_settings> settings = parse_command_line(argc, argv);
  if (!settings) {
    std::fputs("Usage: LAMINA <filename.qub> [scale] [outdir]\n", out);
    return 1;
  }
  calib_source calib(settings->calib_dir);
  const conversion_result result =
      convert_cube({settings->cube_path, settings->output_dir, settings->scale_factor, calib});
  // A cube that does not open gets the banner again and an empty line first.
  if (result.status == conversion_status::cube_not_opened) std::fprintf(out, "%s\n\n", banner.c_str());
  for (const conversion_message& message : result.messages) std::fprintf(out, "%s\n", message.text.c_str());
  return result.exit_status();
}

}  // namespace lamina
