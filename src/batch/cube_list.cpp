#include "batch/cube_list.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "cube/cube_label.h"
#include "output/band_writer.h"
#include "platform/paths.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

// One spelling for every path of the same place: ./a.qub and a.qub match.
std::string same_place_key(const std::string& path) {
  std::error_code ignored;
  return fs::absolute(fs::path(path), ignored).lexically_normal().string();
}

}  // namespace

std::vector<std::string> gather_cubes(const std::vector<std::string>& inputs, std::istream* list,
                                      std::string& error) {
  std::vector<std::string> cubes;
  for (const std::string& input : inputs) {
    std::error_code code;
    if (!fs::is_directory(input, code)) {
      cubes.push_back(input);
      continue;
    }
    for (fs::directory_iterator entry(input, code), end; !code && entry != end; entry.increment(code)) {
      if (entry->path().extension() == ".qub" && !entry->is_directory(code)) {
        cubes.push_back((fs::path(input) / entry->path().filename()).string());
      }
    }
    if (code) {
      error = "cannot read the folder " + input + ": " + code.message();
      return {};
    }
  }
  if (list != nullptr) {
    for (std::string line; std::getline(*list, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) cubes.push_back(line);
    }
  }

  std::sort(cubes.begin(), cubes.end());
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (const std::string& cube : cubes) {
    if (seen.insert(same_place_key(cube)).second) unique.push_back(cube);
  }
  return unique;
}

std::vector<cube_job> plan_jobs(const std::vector<std::string>& cubes, const batch_options& options) {
  std::vector<cube_job> jobs;
  std::map<std::string, std::string> owner_of_names;  // first band image -> cube
  for (const std::string& cube : cubes) {
    cube_job job;
    job.cube_path = cube;
    job.output_dir = folder_prefix(options.output_dir);
    if (options.subdirs) job.output_dir += without_extension(path_base_name(cube)) + PATH_SEPARATOR;
    const auto [owner, fresh] =
        owner_of_names.emplace(same_place_key(band_file_name(cube, job.output_dir, 0)), cube);
    if (!fresh) job.conflicts_with = owner->second;
    jobs.push_back(job);
  }
  return jobs;
}

std::vector<cube_job> select_shard(const std::vector<cube_job>& jobs, unsigned index, unsigned count) {
  std::vector<cube_job> share;
  for (std::size_t i = index; i < jobs.size(); i += count) share.push_back(jobs[i]);
  return share;
}

}  // namespace lamina
