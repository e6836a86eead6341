// One cube made into its products: the conversion, then each product the
// run asks for, in the order of the product table, then its record. What
// every program that makes products (lamina-batch, the Python module) calls
// for each cube.
//
// A cube's products are one set, from one conversion. A file is written only
// where no file stands, or where one stands that this program wrote for the
// cube (named by the cube's record), unless the run may overwrite. Before it
// writes any product the cube's record is written "in progress", naming
// every file it may leave, so that a run killed half-way leaves its files
// known as its own. A conversion that fails takes back what it wrote and
// removes the files of the cube's earlier conversion, leaving only its
// record; one that succeeds removes the earlier files it did not write
// again.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "conversion/convert.h"
#include "output/band_encoder.h"
#include "output/band_planes.h"
#include "output/preview.h"
#include "platform/file_failure.h"
#include "products/file_digest.h"
#include "products/json_value.h"
#include "products/product_table.h"

namespace lamina {

enum class failure_kind {
  cube_file,      // the cube cannot be opened or read (file)
  label_refused,  // its label cannot be converted (detail: why)
  name_taken,     // its images would take another cube's names (detail: that cube)
  folder,         // its own output folder cannot be made (file)
  product_file,   // a file of a product cannot be made (what, file)
  not_ours,       // a file stands in a product's place that this program did not write (what, file.path)
  out_of_memory,
  unexpected,  // an error no step foresaw (detail: its words)
};

// Why a cube failed, as a value; the programs put it into words.
struct cube_failure {
  failure_kind kind = failure_kind::cube_file;
  product what = product::count;  // the product, for product_file and not_ours
  file_failure file;              // the file and the system's reason, where one is involved
  std::string detail;             // the label's refusal, the other cube, or an error's words
};

// The failure in words, for the records and for lamina-batch's FAILED lines,
// without the cube's own path: "cannot open: No such file or directory",
// "label refused: ...", "cannot create its FITS file out/a.fits: Is a
// directory", "out of memory".
std::string failure_text(const cube_failure& failure);

// What a run asks of every cube.
struct product_settings {
  float scale_factor = 1.0f;
  std::string compression = "2";  // the band images' encoding, as the records keep it: "libpng" or a level
  product_set products;
  // The composite's red, green and blue wavelengths in micrometres; empty:
  // chosen by where the cube has data.
  std::vector<double> rgb;
  bool skip_existing = false;  // skip a cube whose record and products verify
  bool overwrite = false;      // replace files in the products' places that this program did not write
};

// The folders a run writes into, each swept once for the temporary files
// that killed runs left there (see remove_stale_temporaries).
class temporary_sweep {
 public:
  void sweep(const std::string& folder);

 private:
  std::mutex mutex_;
  std::set<std::string> swept_;
};

// What every cube of a run shares.
struct product_resources {
  calib_source& calib;
  const band_encoder& images;       // the band images' encoder
  const deflate_encoder& pictures;  // the pictures' encoder
  digest_cache& digests;            // the calibration files' digests
  // A stop request: a cube not yet begun is not started, and one whose
  // file is still being read for its digest is abandoned.
  const std::atomic<bool>* stop = nullptr;
  temporary_sweep sweeps;
};

enum class cube_outcome {
  not_started,    // the run was stopped first
  converted,      // no WARNING and no calibration ERROR
  with_problems,  // converted, its products kept, but a WARNING or a calibration stage's ERROR
  skipped,        // --skip-existing: its record and products verify
  failed,
};

// What became of one cube.
struct cube_result {
  cube_outcome outcome = cube_outcome::not_started;
  conversion_result conversion;         // what the conversion told, as far as it got
  std::optional<cube_failure> failure;  // why it failed
  // Information lines of this layer, such as why an earlier record could
  // not be used.
  std::vector<std::string> notes;
  json_value record;  // the record written (for a skipped cube, the one verified); null when none
};

// A file of a product as it was written.
struct written_file {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<file_stamp> stamp;  // as it was put in place
};

// The cube in the making, handed to each product's writer.
class cube_products {
 public:
  cube_products(const cube_job& job, const product_settings& settings, product_resources& shared,
                unsigned threads, std::set<std::string> ours);
  cube_products(const cube_products&) = delete;
  cube_products& operator=(const cube_products&) = delete;

  const cube_job& job() const { return job_; }
  const product_settings& settings() const { return settings_; }
  product_resources& shared() { return shared_; }
  unsigned threads() const { return threads_; }
  conversion_result& conversion() { return conversion_; }
  // The calibrated frame band by band, and each band's stretch for the
  // pictures: made on first use, then shared by the writers.
  const band_planes& planes();
  const std::vector<band_stretch>& stretches();
  // The cube file's size and digest, as the record gives them.
  file_digest cube_digest;
  // The composite's bands as the pictures' writer chose them, and whether
  // each holds data in the swath; kept for the record.
  struct composite_choice {
    rgb_wavelengths wavelengths;     // asked for, or chosen by where the cube has data
    std::array<int, 3> bands{};      // red, green, blue: the nearest bands of the built-in table
    std::array<bool, 3> has_data{};  // whether the band holds a measured value in the swath
  };
  std::optional<composite_choice> composite;
  // Adds a WARNING line to the cube's messages (as the conversion's own): a
  // cube converted with one has problems.
  void warn(const std::string& text);
  // The final record, once its writer has written it.
  json_value record;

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
  // Takes `files` as the cube's earlier conversion's too, to be replaced.
  void own(const std::set<std::string>& files);
  // Remembers the cube's record as this conversion created it, where none
  // stood: another run converting the same cube into the same place at the
  // same moment may take that record over, and the files it names are then
  // the program's too.
  void record_created();

 private:
  const cube_job& job_;
  const product_settings& settings_;
  product_resources& shared_;
  unsigned threads_;
  // Whether `path` is a file of the cube's earlier conversion.
  bool ours(const std::string& path);
  // Whether `path`, a name found taken, is a file of another run that took
  // over the record this conversion created.
  bool taken_over(const std::string& path);

  std::set<std::string> ours_;                // files the cube's earlier record names
  std::optional<file_stamp> created_record_;  // the record as record_created() found it
  conversion_result conversion_;
  std::unique_ptr<band_planes> planes_;
  std::unique_ptr<std::vector<band_stretch>> stretches_;
  mutable std::mutex mutex_;
  std::array<std::map<std::string, written_file>, PRODUCT_COUNT> written_;
};

// Makes `job`'s cube into its products with `threads` threads.
cube_result make_products(const cube_job& job, const product_settings& settings, product_resources& shared,
                          unsigned threads);

}  // namespace lamina
