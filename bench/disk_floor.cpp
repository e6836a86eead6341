// The disk floor of a batch run: the same files written as lamina-batch
// writes them (the same names and sizes, bytes from memory, each under a
// temporary name renamed into place) and the same inputs read, with the
// same number of threads, and nothing computed. No conversion can be faster
// than this on the same disk.
//
//   disk-floor TEMPLATE OUTPUT THREADS INPUT...
//
// TEMPLATE is the output folder of a real run (its files, in sub-folders
// too, give the names and sizes to write into OUTPUT, which must not
// exist); each INPUT file (the cubes, the calibration files) is read whole
// once. Prints the files written, the bytes, and the wall time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomic_write.h"
#include "platform/parallel.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: disk-floor TEMPLATE OUTPUT THREADS INPUT...\n");
    return 2;
  }
  const fs::path templ = argv[1];
  const fs::path output = argv[2];
  const unsigned threads = static_cast<unsigned>(std::max(1, std::atoi(argv[3])));
  struct file {
    fs::path relative;
    std::uintmax_t size;
  };
  std::vector<file> files;
  std::vector<fs::path> folders;
  for (const auto& entry : fs::recursive_directory_iterator(templ)) {
    const fs::path relative = fs::relative(entry.path(), templ);
    if (entry.is_directory()) {
      folders.push_back(relative);
    } else if (entry.is_regular_file() && relative.filename().string().rfind(".lamina-", 0) != 0) {
      files.push_back({relative, entry.file_size()});
    }
  }
  std::vector<std::string> inputs(argv + 4, argv + argc);
  std::uintmax_t largest = 0, bytes = 0;
  for (const file& f : files) {
    largest = std::max(largest, f.size);
    bytes += f.size;
  }
  std::vector<unsigned char> content(static_cast<std::size_t>(largest), 0x5A);
  fs::create_directories(output);
  for (const fs::path& folder : folders) fs::create_directories(output / folder);

  const auto start = std::chrono::steady_clock::now();
  std::atomic<int> failures{0};
  // The inputs read, then the files written, both shared out among the
  // threads as a run shares out its cubes.
  lamina::parallel_for(0, static_cast<int>(inputs.size()), threads, [&](int i) {
    std::FILE* in = std::fopen(inputs[static_cast<std::size_t>(i)].c_str(), "rb");
    if (in == nullptr) {
      ++failures;
      return;
    }
    std::vector<unsigned char> buffer(1 << 16);
    while (std::fread(buffer.data(), 1, buffer.size(), in) > 0) {
    }
    std::fclose(in);
  });
  lamina::parallel_for(0, static_cast<int>(files.size()), threads, [&](int i) {
    const file& f = files[static_cast<std::size_t>(i)];
    if (lamina::write_file_atomically((output / f.relative).string(), content.data(),
                                      static_cast<std::size_t>(f.size)))
      ++failures;
  });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu files, %.1f MB written, %zu inputs read, %d failures, in %.3f s\n", files.size(),
              static_cast<double>(bytes) / 1e6, inputs.size(), failures.load(), seconds);
  return failures.load() == 0 ? 0 : 1;
}
