// Timings of one conversion of the sample cube with a full calibration
// directory: the whole run, each stage (with the reading of its file), the
// band image writer, and the peak memory of a lamina process.
//
//   build/bench/lamina-bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "calib/flatfield.h"
#include "calib/ir_background.h"
#include "calib/responsivity.h"
#include "calib/solar.h"
#include "calib/vis_dark.h"
#include "conversion/convert.h"
#include "cube/cube_reader.h"
#include "output/band_writer.h"
#include "sample_cube.h"

namespace {

namespace fs = std::filesystem;
using namespace lamina;

// The sample cube with every stage active (VIS background "ZERO_SUB"), the
// calibration directory and a link to lamina beside it, made once.
struct workspace {
  fs::path dir = fs::temp_directory_path() / "lamina-bench";
  std::string cube = (dir / "sample.qub").string();
  std::string calib = (dir / "calib").string();
  std::string images = (dir / "images").string() + "/";
  cube_label label;
  cube_core core;  // as read, before calibration

  workspace() {
    fs::remove_all(dir);
    fs::create_directories(dir / "calib");
    fs::create_directories(dir / "images");
    sample_cube_options options;
    options.background_mode_vis = "ZERO_SUB";
    if (!write_sample_cube(cube, options) || !write_sample_calib(calib)) std::abort();
    fs::create_symlink(fs::absolute(LAMINA_BIN), dir / "lamina");
    std::FILE* file = std::fopen(cube.c_str(), "rb");
    read_label(file, label);
    core = read_core(file, label);
    std::fclose(file);
  }
};

workspace& space() {
  static workspace instance;
  return instance;
}

void BM_WholeRun(benchmark::State& state) {
  for (auto _ : state) {
    calib_source calib(space().calib);
    if (!convert_cube({space().cube, space().images, 1.0f, calib}).converted()) {
      state.SkipWithError("conversion failed");
    }
  }
}
BENCHMARK(BM_WholeRun)->Unit(benchmark::kMillisecond);

void BM_ReadCube(benchmark::State& state) {
  for (auto _ : state) {
    std::FILE* file = std::fopen(space().cube.c_str(), "rb");
    cube_label label;
    read_label(file, label);
    benchmark::DoNotOptimize(read_core(file, label));
    std::fclose(file);
  }
}
BENCHMARK(BM_ReadCube)->Unit(benchmark::kMillisecond);

// One stage on a fresh copy of the loaded core, reading its file each time
// as lamina does.
void run_stage(benchmark::State& state,
               const std::function<stage_outcome(spectral_frame&, calib_source&)>& stage) {
  for (auto _ : state) {
    state.PauseTiming();
    spectral_frame frame = space().core.frame;
    state.ResumeTiming();
    calib_source calib(space().calib);
    benchmark::DoNotOptimize(stage(frame, calib));
    benchmark::DoNotOptimize(frame);
  }
}

void BM_VisDark(benchmark::State& state) {
  run_stage(state, [](spectral_frame& f, calib_source& c) { return subtract_vis_dark(f, space().label, c); });
}
void BM_IrBackground(benchmark::State& state) {
  run_stage(state, [](spectral_frame& f, calib_source&) {
    return remove_ir_background(f, space().label, space().core.background);
  });
}
void BM_VisFlatfield(benchmark::State& state) {
  run_stage(state,
            [](spectral_frame& f, calib_source& c) { return apply_vis_flatfield(f, space().label, c); });
}
void BM_IrFlatfield(benchmark::State& state) {
  run_stage(state,
            [](spectral_frame& f, calib_source& c) { return apply_ir_flatfield(f, space().label, c); });
}
void BM_VisResponsivity(benchmark::State& state) {
  run_stage(state, [](spectral_frame& f, calib_source& c) {
    return apply_vis_responsivity(f, space().label, 1.0f, c);
  });
}
void BM_IrResponsivity(benchmark::State& state) {
  run_stage(state, [](spectral_frame& f, calib_source& c) {
    return apply_ir_responsivity(f, space().label, 1.0f, c);
  });
}
void BM_SolarDivide(benchmark::State& state) {
  run_stage(state, [](spectral_frame& f, calib_source& c) { return divide_solar_spectrum(f, c); });
}
BENCHMARK(BM_VisDark)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IrBackground)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VisFlatfield)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IrFlatfield)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VisResponsivity)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IrResponsivity)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SolarDivide)->Unit(benchmark::kMillisecond);

void BM_WriteBandImages(benchmark::State& state) {
  file_sink files(encode_band_png);
  for (auto _ : state) {
    if (!write_band_images(space().core.frame, space().cube, space().images, files).ok()) {
      state.SkipWithError("writing failed");
    }
  }
}
BENCHMARK(BM_WriteBandImages)->Unit(benchmark::kMillisecond);

// The lamina program itself, as a user runs it; peak_rss_MiB is the largest
// resident set of any run.
void BM_LaminaProcess(benchmark::State& state) {
  const std::string command = "cd '" + space().dir.string() + "' && ./lamina sample.qub 1 images > /dev/null";
  for (auto _ : state) {
    const int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("lamina failed");
  }
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_LaminaProcess)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
