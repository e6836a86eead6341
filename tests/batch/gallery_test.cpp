// lamina-batch --preview and --gallery: the pictures of each cube, and the
// page that shows them, checked in a real browser.
#include "batch/gallery.h"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <regex>

#include "test_support.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

// A relative URL of the gallery back to a path: %XX decoded.
fs::path url_path(const std::string& url) {
  std::string path;
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size()) {
      path += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      path += url[i];
    }
  }
  return path;
}

class Gallery : public ::testing::Test {
 protected:
  // A batch with a cube converted without problems, a narrow swath of 16 x 4
  // and a cube with VIS high-resolution sampling whose flat field is
  // missing (a problem), and a cube whose label is refused (a failure).
  void SetUp() override {
    sample_cube_options narrow;
    narrow.swath_width = 16;
    narrow.swath_height = 4;
    narrow.x_offset = 25;
    narrow.z_offset = 30;
    sample_cube_options hires;
    hires.sampling_mode_vis = "HI-RES";
    fs::create_directories(dir_.path() / "cubes");
    ASSERT_TRUE(write_sample_cube(dir_ / "cubes/demo.qub", sample_cube_options()));
    ASSERT_TRUE(write_sample_cube(dir_ / "cubes/narrow.qub", narrow));
    ASSERT_TRUE(write_sample_cube(dir_ / "cubes/hires.qub", hires));
    test::write_text(dir_ / "cubes/refused.qub", "END\r\n");
    test::link_calib_files(dir_.path() / "partial", "vis_hires_flatfield.qub");
    result_ = dir_.run("lamina-batch",
                       "-q --preview --fits --calib partial --subdirs -o out --gallery gallery cubes");
  }

  test::program_dir dir_;
  test::program_result result_;
};

// Does each converted cube get its composite, contact sheet and spectrum
// beside its images, sized from its swath, and a failed cube none?
TEST_F(Gallery, PreviewsBesideTheImages) {
  EXPECT_EQ(result_.status, 1);
  const struct {
    const char* stem;
    png_uint_32 width, height;  // the composite
    png_uint_32 sheet_width, sheet_height;
  } cubes[] = {{"demo", 256, 256, 22 * 64 + 21, 16 * 64 + 15},
               {"narrow", 256, 64, 22 * 16 + 21, 16 * 4 + 15}};
  for (const auto& c : cubes) {
    SCOPED_TRACE(c.stem);
    const std::string stem = dir_ / ("out/" + std::string(c.stem) + "/" + c.stem);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0;
    EXPECT_EQ(test::read_png_rows(stem + " - RGB.png", width, height, depth, colour).size(), c.height);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(depth, 8);
    EXPECT_EQ(colour, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(test::read_png_rows(stem + " - bands.png", width, height, depth, colour).size(),
              c.sheet_height);
    EXPECT_EQ(width, c.sheet_width);
    EXPECT_EQ(colour, PNG_COLOR_TYPE_GRAY);
    EXPECT_NE(test::read_text(stem + " - spectrum.svg").find("</svg>"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "out/refused"));
}

// Is there a card per cube in the cube list's order, with its outcome and
// the summary line, and does every link and picture of the page resolve to
// a file that exists?
TEST_F(Gallery, CardsAndLinks) {
  const std::string html = test::read_text(dir_.path() / "gallery/index.html");
  EXPECT_NE(html.find("<p class=\"summary\">4 cubes: 2 converted, 1 with problems, 1 failed, 0 skipped</p>"),
            std::string::npos);
  const auto title = [](const std::string& name) {
    return "<h2 title=\"" + test::native("cubes/" + name) + "\">" + name + "</h2>";
  };
  const std::size_t demo = html.find(title("demo.qub"));
  const std::size_t hires = html.find(title("hires.qub"));
  const std::size_t narrow = html.find(title("narrow.qub"));
  const std::size_t refused = html.find(title("refused.qub"));
  EXPECT_TRUE(demo < hires && hires < narrow && narrow < refused) << html;
  EXPECT_NE(html.find("with problems: ERROR opening " + test::native("partial/vis_hires_flatfield.qub") +
                      "! VIS flatfielding not performed"),
            std::string::npos);
  EXPECT_NE(html.find("failed: label refused: The label does not set ^QUBE"), std::string::npos);
  EXPECT_NE(html.find("16 x 4 at sample 25, line 30"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);

  const std::regex link("(?:href|src)=\"([^\"]+)\"");
  std::size_t links = 0;
  for (std::sregex_iterator it(html.begin(), html.end(), link), end; it != end; ++it) {
    const fs::path target = dir_.path() / "gallery" / url_path((*it)[1]);
    EXPECT_TRUE(fs::exists(target)) << (*it)[1];
    ++links;
  }
  // demo, hires and narrow: composite (link and picture), bands, spectrum,
  // images, FITS, record; refused: its record.
  EXPECT_EQ(links, 3u * 7u + 1u);
}

// In Debian's chromium, headless: does every picture of the page load (a
// copy of the page with a small script that loads the lazy pictures at once
// and counts those without a natural width)? A screenshot of the page stays
// in the build folder.
TEST_F(Gallery, EveryPictureLoadsInABrowser) {
#ifdef _WIN32
  GTEST_SKIP() << "the browser test runs on Linux only";
#endif
  ASSERT_EQ(test::run_program("chromium", {"--version"}).status, 0) << "chromium is not installed";
  const fs::path gallery = dir_.path() / "gallery";
  std::string page = test::read_text(gallery / "index.html");
  page.insert(page.find("</body>"), R"(<script>
window.addEventListener('load', async () => {
  const pictures = [...document.images];
  pictures.forEach(picture => { picture.loading = 'eager'; });
  await Promise.all(pictures.map(picture => picture.complete ? null
      : new Promise(done => { picture.onload = done; picture.onerror = done; })));
  const broken = pictures.filter(picture => !(picture.naturalWidth > 0)).map(picture => picture.src);
  const out = document.createElement('pre');
  out.id = 'check';
  out.textContent = 'PICTURES ' + pictures.length + ' BROKEN ' + broken.length + ' ' + broken.join(' ');
  document.body.appendChild(out);
});
</script>
)");
  test::write_text((gallery / "check.html").string(), page);
  // As the root user chromium runs only without its sandbox.
  const std::vector<std::string> browser = {"--headless",
                                            "--no-sandbox",
                                            "--disable-gpu",
                                            "--disable-quic",
                                            "--no-first-run",
                                            "--disable-background-networking",
                                            "--disable-component-update",
                                            "--disable-sync",
                                            "--user-data-dir=" + (dir_.path() / "browser").string(),
                                            "--virtual-time-budget=10000"};
  std::vector<std::string> dump = browser;
  dump.insert(dump.end(), {"--dump-dom", "file://" + (gallery / "check.html").string()});
  const test::program_result dom = test::run_program("chromium", dump);
  const std::regex result("PICTURES (\\d+) BROKEN (\\d+)");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(dom.output, match, result)) << dom.output;
  EXPECT_EQ(match[1], "3");
  EXPECT_EQ(match[2], "0") << match.suffix();

  const std::string screenshot = std::string(LAMINA_TEST_OUTPUT) + "/gallery-screenshot.png";
  fs::remove(screenshot);
  std::vector<std::string> shot = browser;
  shot.insert(shot.end(), {"--window-size=1280,900", "--screenshot=" + screenshot,
                           "file://" + (gallery / "index.html").string()});
  test::run_program("chromium", shot);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0;
  EXPECT_EQ(test::read_png_rows(screenshot, width, height, depth, colour).size(), 900u);
}

}  // namespace
}  // namespace lamina
