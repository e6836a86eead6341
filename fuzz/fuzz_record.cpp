// A cube's record as it is read back before --skip-existing decides: any
// bytes, however deep, large or mistyped, are a usable record or a reason
// to convert again; nothing throws and nothing recurses without bound.
#include <atomic>
#include <cstdint>
#include <string>

#include "products/cube_record.h"
#include "products/skip_decision.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lamina;
  const record_reading reading = parse_cube_record(std::string(reinterpret_cast<const char*>(data), size));
  static const cube_job job{"cubes/a.qub", "out/", "out/a.json", "out/a", {}};
  static const product_settings settings;
  const std::set<std::string> named = files_named(reading, job).files;
  skip_observation observed;
  observed.cube = file_digest{true, 4, "00", std::nullopt};
  const skip_verdict verdict = decide_skip(reading, observed, job, settings);
  return verdict.skip && named.empty() ? 1 : 0;
}
