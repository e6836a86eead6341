// The band images: the calibrated frame's 352 bands as 16-bit PNG files,
// encoded by the run's encoder on the cube's threads.
#include <memory>
#include <vector>

#include "output/band_writer.h"
#include "platform/paths.h"
#include "products/product_writers.h"

namespace lamina {
namespace {

// Hands each band's image to the cube's products, and keeps why one could
// not be put in place.
class product_sink final : public band_sink {
 public:
  product_sink(cube_products& cube, const band_encoder& encoder)
      : cube_(cube), encoder_(encoder), failures_(FRAME_BANDS) {}

  std::optional<file_failure> store(int band, const std::string& path, const band_samples& samples) override {
    const std::vector<unsigned char> image = encoder_.encode(samples);
    std::optional<cube_failure> failed;
    if (image.empty()) {
      failed = cube_failure{failure_kind::product_file,
                            product::images,
                            {file_step::writing, path, 0, "the image cannot be encoded"},
                            {}};
    } else {
      failed = cube_.files().put(product::images, path, image.data(), image.size());
    }
    if (!failed) return std::nullopt;
    // Each band is stored by one thread only: its own slot needs no lock.
    failures_[static_cast<std::size_t>(band)] = failed;
    return failed->file;
  }

  void discard(const std::string& path) override { cube_.files().take_back(path); }

  // Why band `band` could not be stored.
  cube_failure failure_of(int band, const file_failure& told) const {
    const std::optional<cube_failure>& kept = failures_[static_cast<std::size_t>(band)];
    return kept ? *kept : cube_failure{failure_kind::product_file, product::images, told, {}};
  }

 private:
  cube_products& cube_;
  const band_encoder& encoder_;
  std::vector<std::optional<cube_failure>> failures_;
};

}  // namespace

std::optional<cube_failure> write_band_images_product(cube_products& cube) {
  conversion_result& conversion = cube.conversion();
  const spectral_frame& frame = *conversion.frame;  // a calibrated cube has it
  // The run's encoder, or one it fits to this cube's images.
  const band_encoder& encoder = cube.shared().images;
  const std::unique_ptr<band_encoder> fitted =
      encoder.for_cube([&frame](int band) { return band_image(frame, band); });
  product_sink sink(cube, fitted ? *fitted : encoder);
  const cube_job& job = cube.job();
  // In a folder of their own the images are named after the cube's file
  // name (see band_image_path).
  const std::string name_source = job.output_dir.empty() ? job.cube_path : path_base_name(job.cube_path);
  write_images(conversion, name_source, job.output_dir, sink, cube.threads());
  if (conversion.converted()) return std::nullopt;
  return sink.failure_of(conversion.images.failed_band, *conversion.images.failure);
}

}  // namespace lamina
