// The record as a product: written last, with the digests of every file the
// cube's other products put in place. The records "in progress" and
// "failed" of the run sequence come from here too.
#include "products/cube_record.h"
#include "products/product_writers.h"

namespace lamina {
namespace {

// The record of `cube` with this outcome: its products' files as written,
// or for a record in progress every file it may leave.
record_facts facts_of(cube_products& cube, const std::string& outcome, std::vector<std::string> messages,
                      const std::set<std::string>& earlier) {
  record_facts facts{cube.job(),       cube.settings(), outcome, std::move(messages),
                     cube.cube_digest, nullptr,         {},      {}};
  const bool planned = outcome == "in progress";
  if (cube.conversion().label_read() || cube.conversion().status != conversion_status::cube_not_opened)
    facts.conversion = &cube.conversion();
  facts.composite = cube.composite;
  for (const product which : ALL_PRODUCTS) {
    std::vector<written_file>& files = facts.files[static_cast<std::size_t>(which)];
    const bool wanted = cube.settings().products.has(which);
    const std::map<std::string, written_file> written = cube.files().written(which);
    for (const std::string& path : info_of(which).files(cube.job())) {
      if (planned && (wanted || earlier.count(path) != 0)) {
        files.push_back({path, 0, {}, std::nullopt});
      } else if (const auto found = written.find(path); !planned && found != written.end()) {
        files.push_back(found->second);
      }
    }
  }
  return facts;
}

}  // namespace

json_value record_of(cube_products& cube, const std::string& outcome, std::vector<std::string> messages,
                     const std::set<std::string>& earlier) {
  return cube_record(facts_of(cube, outcome, std::move(messages), earlier), cube.shared().digests);
}

std::optional<cube_failure> write_record(cube_products& cube) {
  const std::string outcome = cube.conversion().has_problems() ? "with problems" : "converted";
  json_value record = record_of(cube, outcome, problem_lines(cube.conversion()), {});
  if (std::optional<file_failure> failed = write_cube_record(cube.job().record_path, record))
    return cube_failure{failure_kind::record_file, product::count, std::move(*failed), {}};
  cube.record = std::move(record);
  return std::nullopt;
}

}  // namespace lamina
