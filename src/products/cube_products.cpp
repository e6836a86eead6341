#include "products/cube_products.h"

#include "platform/atomic_write.h"
#include "platform/files.h"

namespace lamina {

void temporary_sweep::sweep(const std::string& folder) {
  // Held through the sweep: another cube of the run that writes into the
  // folder waits until it is done, so that its temporary file, made and
  // locked in two steps, is never taken for a killed run's.
  const std::lock_guard<std::mutex> lock(mutex_);
  if (swept_.insert(folder).second) remove_stale_temporaries(folder);
}

cube_products::cube_products(const cube_job& job, const product_settings& settings, product_resources& shared,
                             unsigned threads, std::set<std::string> ours, cube_memory* memory)
    : job_(job),
      settings_(settings),
      shared_(shared),
      threads_(threads),
      files_(std::move(ours), settings.overwrite),
      memory_(memory != nullptr ? *memory : own_memory_) {}

cube_products::~cube_products() {
  if (planes_) memory_.planes = std::move(*planes_).release();
}

void cube_products::warn(const std::string& text) {
  conversion_.messages.push_back({message_kind::warning, "WARNING: " + text});
}

const band_planes& cube_products::planes() {
  if (!planes_)
    planes_ = std::make_unique<band_planes>(*conversion_.frame, conversion_.label, conversion_.quality.get(),
                                            std::move(memory_.planes));
  return *planes_;
}

const std::vector<band_stretch>& cube_products::stretches() {
  if (!stretches_)
    stretches_ = std::make_unique<std::vector<band_stretch>>(stretches_of(planes(), conversion_.label));
  return *stretches_;
}

rgb_wavelengths cube_products::composite_wavelengths() {
  const std::vector<double>& asked = settings_.rgb;
  if (asked.size() == 3) return {asked[0], asked[1], asked[2]};
  const bool pictures = settings_.products.has(product::composite) || settings_.products.has(product::sheet);
  if (stretches_ || pictures) return default_rgb(*conversion_.quality, stretches());
  // Without pictures, whose stretches it would share (an ENVI cube alone),
  // only the bands the choice looks at get one, each from its tile of bands:
  // the planes of all 352 are not made for six.
  band_tiles tiles(*conversion_.frame, conversion_.label, conversion_.quality.get());
  return default_rgb(*conversion_.quality,
                     [&](int band) { return stretch_of_plane(tiles.plane(band), conversion_.label); });
}

}  // namespace lamina
