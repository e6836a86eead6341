/*
 * Turns inputs into a batch's work in three steps: gather_cubes gives one sorted path per place,
 * plan_jobs gives each its outputs and marks clashes, and select_shard takes a share. The sorted
 * order carries through: separate runs over the same inputs agree on their shares, and of two
 * clashing cubes the earlier path owns the names.
 */
#include "batch/cube_list.h"

#include <algorithm>
#include <cctype>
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

// A file name whose extension is .qub, in any case.
bool is_cube_name(const fs::path& path) {
  std::string extension = path.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".qub";
}

// Whether the folder holds a cube file directly.
bool holds_cubes(const fs::path& folder) {
  std::error_code code;
  for (fs::directory_iterator entry(folder, code), end; !code && entry != end; entry.increment(code)) {
    std::error_code ignored;
    if (is_cube_name(entry->path()) && !entry->is_directory(ignored)) return true;
  }
  return false;
}

}  // namespace

gathered_cubes gather_cubes(const std::vector<std::string>& inputs, std::istream* list, bool recursive,
                            bool null_separated) {
  gathered_cubes found;
  std::vector<std::string> cubes;
  for (const std::string& input : inputs) {
    std::error_code code;
    // A path that is no folder, or does not exist, is kept as given, whatever its extension.
    if (!fs::is_directory(input, code)) {
      cubes.push_back(input);
      continue;
    }
    for (fs::recursive_directory_iterator entry(input, code), end; !code && entry != end;
         entry.increment(code)) {
      std::error_code ignored;
      if (entry->is_directory(ignored)) {
        if (recursive) continue;
        // Without this call the iterator would descend into the sub-folder anyway. Cubes deeper
        // than its first level do not get it reported.
        entry.disable_recursion_pending();
        if (holds_cubes(entry->path())) found.unsearched.push_back(entry->path().string());
      } else if (is_cube_name(entry->path())) {
        cubes.push_back(entry->path().string());
      }
    }
    // Set by opening the folder or by a later step; either ends the loop. found.cubes is still
    // empty, as it is filled only after sorting.
    if (code) {
      found.error = "cannot read the folder " + input + ": " + code.message();
      return found;
    }
  }
  if (list != nullptr) {
    for (std::string entry; std::getline(*list, entry, null_separated ? '\0' : '\n');) {
      if (!null_separated && !entry.empty() && entry.back() == '\r') entry.pop_back();
      if (!entry.empty()) cubes.push_back(entry);
    }
  }

  std::sort(cubes.begin(), cubes.end());
  std::set<std::string> seen;
  for (const std::string& cube : cubes) {
    // The first spelling in sorted order stays: of ./a.qub and a.qub, ./a.qub is kept.
    if (seen.insert(same_place_key(cube)).second) found.cubes.push_back(cube);
  }
  std::sort(found.unsearched.begin(), found.unsearched.end());
  return found;
}

std::vector<cube_job> plan_jobs(const std::vector<std::string>& cubes, const batch_options& options) {
  std::vector<cube_job> jobs;
  std::map<std::string, std::string> owner_of_names;  // first band image -> cube
  for (const std::string& cube : cubes) {
    cube_job job = job_for(cube, options.output_dir, options.subdirs);
    // emplace leaves an existing owner in place, so a third cube with the same first image also
    // names the first cube.
    const auto [owner, fresh] = owner_of_names.emplace(same_place_key(band_image_path(job, 0)), cube);
    if (!fresh) job.conflicts_with = owner->second;
    jobs.push_back(job);
  }
  return jobs;
}

std::vector<cube_job> select_shard(const std::vector<cube_job>& jobs, unsigned index, unsigned count) {
  std::vector<cube_job> share;
  // Of 7 jobs with count 3, index 1 takes jobs 1 and 4. The count must be at least 1 for i to
  // advance.
  for (std::size_t i = index; i < jobs.size(); i += count) share.push_back(jobs[i]);
  return share;
}

}  // namespace lamina
