// The cube in the making, handed to each product's writer: the job, the
// run's settings and shared resources, the conversion, the calibrated
// frame's planes and stretches made once for every writer, and the ledger of
// the files written (file_ledger.h). The run sequence that makes a cube into
// its products is in cube_run.h.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "conversion/convert.h"
#include "output/band_encoder.h"
#include "output/band_planes.h"
#include "output/envi_cube.h"
#include "output/fits_cube.h"
#include "output/preview.h"
#include "products/cube_failure.h"
#include "products/file_digest.h"
#include "products/file_ledger.h"
#include "products/json_value.h"
#include "products/product_table.h"
#include "products/viewer_data.h"

namespace lamina {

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
  // The calibration chain's last stage: the products hold the values after
  // it (--until).
  calib_stage until = calib_stage::solar;
  // How the viewer's data keep the values (--viewer, --viewer=compact).
  viewer_encoding viewer = viewer_encoding::float32;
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
  const picture_encoder& pictures;  // the pictures' encoder
  digest_cache& digests;            // the calibration files' digests
  // A stop request: a cube not yet begun is not started, and one whose
  // file is still being read for its digest is abandoned.
  const std::atomic<bool>* stop = nullptr;
  temporary_sweep sweeps;
  // A stop request that gives up the cube in hand too, raised with `stop`
  // (or the same flag): its conversion ends at its next step (after the
  // calibration, between products), taking back what it wrote, and the cube
  // fails as stopped. lamina-batch lets the cubes in progress finish.
  const std::atomic<bool>* abandon = nullptr;
};

// Blocks a worker keeps from one cube to the next, megabytes each, whose
// fresh pages would cost every cube more in first touches than the work
// done in them: the planes', the FITS file's and the ENVI cube's. Each
// worker has its own; a cube uses them while it is made and leaves them
// for the next.
struct cube_memory {
  float_buffer planes{0};
  fits_bytes fits;
  envi_cube envi;
};

// The cube in the making, handed to each product's writer.
class cube_products {
 public:
  cube_products(const cube_job& job, const product_settings& settings, product_resources& shared,
                unsigned threads, std::set<std::string> ours, cube_memory* memory = nullptr);
  ~cube_products();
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
  // The composite's wavelengths: those the run asks for (--rgb), else
  // chosen by where the cube's values vary (default_rgb).
  rgb_wavelengths composite_wavelengths();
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

  // The files written for the cube, each through files().put().
  file_ledger& files() { return files_; }
  // The worker's blocks (or the cube's own), for a writer to take and give
  // back.
  cube_memory& memory() { return memory_; }

 private:
  const cube_job& job_;
  const product_settings& settings_;
  product_resources& shared_;
  unsigned threads_;
  file_ledger files_;
  cube_memory own_memory_;  // without a worker's blocks
  cube_memory& memory_;
  conversion_result conversion_;
  std::unique_ptr<band_planes> planes_;
  std::unique_ptr<std::vector<band_stretch>> stretches_;
};

}  // namespace lamina
