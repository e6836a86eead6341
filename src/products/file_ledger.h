// The files one conversion of a cube puts in place, and the rule of which
// names it may take. A file is written only where no file stands, or where
// one stands that this program wrote for the cube (named by the cube's
// earlier record), unless the run may overwrite. Every file is kept with its
// size and digest for the record, so that a conversion that fails can take
// back what it wrote.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/files.h"
#include "products/cube_failure.h"
#include "products/product_table.h"

namespace lamina {

// A file of a product as it was written.
struct written_file {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<file_stamp> stamp;  // as it was put in place
};

class file_ledger {
 public:
  // `ours`: the files the cube's earlier record names, which may be
  // replaced; with `overwrite` any file may be.
  file_ledger(std::set<std::string> ours, bool overwrite);
  file_ledger(const file_ledger&) = delete;
  file_ledger& operator=(const file_ledger&) = delete;

  // Puts `size` bytes in place as `path`, a file of `what`, written under a
  // temporary name and renamed, its size and digest kept. Refused where a
  // file stands that is not the cube's own: one the cube's earlier record
  // does not name, unless the run may overwrite. Safe from several threads
  // at once.
  std::optional<cube_failure> put(product what, const std::string& path, const void* data, std::size_t size);
  // Takes back a file that put() wrote.
  void take_back(const std::string& path);
  // Takes back every file put() wrote.
  void take_back_all();
  // The files of `what` written so far, by path.
  std::map<std::string, written_file> written(product what) const;
  // Whether put() wrote `path`.
  bool wrote(const std::string& path) const;

 private:
  const std::set<std::string> ours_;  // files the cube's earlier record names
  const bool overwrite_;
  mutable std::mutex mutex_;  // guards written_
  std::array<std::map<std::string, written_file>, PRODUCT_COUNT> written_;
};

}  // namespace lamina
