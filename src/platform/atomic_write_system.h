// The parts of atomic_write.h that differ between the platforms, declared
// for atomic_write.cpp and defined once in atomic_write_posix.cpp and once
// in atomic_write_win32.cpp; with the temporary names that both give. No
// other file includes this: the rest of the tool includes atomic_write.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/file_failure.h"

namespace lamina {
namespace detail {

// Temporary names in one folder: ".lamina-" and six letters or digits. A
// name only needs to be unlikely to be taken (the file is created
// exclusively, and a taken name is tried again): the clock and the thread
// mixed together serve, at a fraction of the cost of a system random device.
class temporary_names {
 public:
  explicit temporary_names(std::string dir)
      : dir_(std::move(dir)),
        seed_(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
              static_cast<std::uint64_t>(std::hash<std::thread::id>()(std::this_thread::get_id()))) {}

  std::string next() {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string path = dir_ + ".lamina-";
    for (int i = 0; i < 6; ++i) {
      seed_ = seed_ * 6364136223846793005u + 1442695040888963407u;
      path += letters[(seed_ >> 33) % (sizeof letters - 1)];
    }
    return path;
  }

  // How many names to try before giving up.
  static constexpr int ATTEMPTS = 100;

 private:
  std::string dir_;
  std::uint64_t seed_;
};

// Creates the temporary file of create_temporary_file and opens it for
// writing: a descriptor, or -1 with errno set.
int create_temporary(const std::string& dir, std::string& path);

// Opens a C file writing in binary mode to the descriptor `fd`, which it
// then owns; nullptr on failure.
std::FILE* open_descriptor(int fd);

// Writes to the descriptor as many of `size` bytes as one call takes:
// how many, or a negative number with errno set.
std::int64_t write_some(int fd, const unsigned char* bytes, std::size_t size);

// Writes all `size` bytes to the descriptor; false on failure, errno set.
bool write_all(int fd, const void* data, std::size_t size);

int close_descriptor(int fd);

// Removes the temporary file at `path` unless a living writer holds it;
// whether it did.
bool remove_if_stale(const std::string& path);

// Writes `path` as an unnamed file in its folder, given its name by a link
// once written whole: a writer killed on the way leaves nothing behind, and
// it takes four system calls where a temporary name takes seven. True when
// that was done, or failed with `failure` set; false where the named
// temporary must serve instead: the folder's file system has no unnamed
// files, or /proc is not mounted.
bool write_unnamed_file(const std::string& path, const void* data, std::size_t size, bool replace,
                        std::optional<file_failure>& failure);

}  // namespace detail
}  // namespace lamina
