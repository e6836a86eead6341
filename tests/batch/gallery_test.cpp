// lamina-batch --preview and --gallery: the pictures of each cube, the
// gallery's data, and its pages checked in a real browser.
#include "batch/gallery.h"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "browser_pages.h"
#include "output/preview.h"
#include "platform/name_text.h"
#include "products/json_value.h"
#include "test_support.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

// The value a data script hands to the page: `call`({...});
json_value script_data(const fs::path& script, const std::string& call) {
  const std::string text = test::read_text(script);
  const std::string head = call + "(", tail = ");\n";
  EXPECT_EQ(text.compare(0, head.size(), head), 0) << script;
  EXPECT_GE(text.size(), head.size() + tail.size());
  EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0) << script;
  const auto value = json_value::parse(text.substr(head.size(), text.size() - head.size() - tail.size()), 8);
  EXPECT_TRUE(value.has_value()) << script << " holds no JSON";
  return value.value_or(json_value());
}

// The names, targets, start times, observation ids, outcomes, problems and
// sampling modes ("VIS/IR", N/A for none; "" where the label was not read)
// of the list's rows, and their composites' URLs and wavelengths.
struct list_row {
  std::string name;
  std::string target;
  std::string start_time;
  std::string observation_id;
  std::string outcome;
  std::string problem;
  std::string sampling;
  std::string composite;
  json_value composite_wavelengths;
};
std::vector<list_row> list_rows(const fs::path& gallery) {
  const json_value list = script_data(gallery / "cubes.js", "lamina_cubes");
  std::vector<list_row> rows;
  for (const json_value& row : list["cubes"].items()) {
    EXPECT_EQ(row.items().size(), 9u);
    if (row.items().size() != 9) continue;
    const std::int64_t target = row.items()[1].integer();
    std::string sampling;
    if (const std::int64_t modes = row.items()[8].integer(); modes >= 0) {
      const json_value& pair = list["samplings"].items().at(static_cast<std::size_t>(modes));
      for (const json_value& mode : pair.items())
        sampling += (sampling.empty() ? "" : "/") + (mode.is_null() ? std::string("N/A") : mode.text());
    }
    rows.push_back({row.items()[0].text(),
                    target >= 0 ? list["targets"].items()[static_cast<std::size_t>(target)].text() : "",
                    row.items()[2].text(), row.items()[3].text(),
                    list["outcomes"].items()[static_cast<std::size_t>(row.items()[4].integer())].text(),
                    row.items()[5].text(), sampling, row.items()[6].text(), row.items()[7]});
  }
  return rows;
}

// On the list: the cards in the order shown, with the count line, after
// each choice (and after an address that makes them); the cards' pictures,
// links and lines.
const char* const LIST_CHECK = R"(
window.addEventListener('load', async () => {
  await until(() => document.body.dataset.cubes === 'loaded');
  const lines = [];
  const state = label => {
    const cards = [...document.querySelectorAll('#list .card')].sort((a, b) => a.dataset.position - b.dataset.position);
    lines.push('STATE ' + label + ' ' + cards.map(card => encodeURIComponent(card.querySelector('h2').textContent)).join(' ') +
               ' | ' + encodeURIComponent(document.getElementById('count').textContent));
  };
  const choose = (id, text) => {
    const select = document.getElementById(id);
    select.value = [...select.options].find(option => option.text.startsWith(text)).value;
    select.dispatchEvent(new Event('change'));
  };
  const type = text => {
    const box = document.getElementById('text');
    box.value = text;
    box.dispatchEvent(new Event('input'));
  };
  const pick = (id, day) => {
    const input = document.getElementById(id);
    input.value = day;
    input.dispatchEvent(new Event('change'));
  };
  const pictures = [...document.querySelectorAll('#list img')];
  await loaded(pictures);
  lines.push('PICTURES ' + pictures.map(picture => picture.naturalWidth > 0 ? 'ok' : 'broken:' + picture.getAttribute('src')).join(' '));
  lines.push('LINKS ' + [...document.querySelectorAll('#list [href], #list [src]')]
                            .map(link => link.getAttribute('href') || link.getAttribute('src')).join(' '));
  lines.push('SUMMARY ' + encodeURIComponent(document.getElementById('summary').textContent));
  lines.push('WAVELENGTHS ' + [...document.querySelectorAll('#list .card')]
                                  .sort((a, b) => a.dataset.position - b.dataset.position)
                                  .map(card => encodeURIComponent((card.querySelector('.wavelengths') || {}).textContent || '-')).join(' '));
  // Each card's name, target, start time, outcome line's tooltip, and
  // whether the card cuts that line.
  for (const card of [...document.querySelectorAll('#list .card')].sort((a, b) => a.dataset.position - b.dataset.position)) {
    const outcome = card.querySelector('.outcome');
    lines.push('CARD ' + [card.querySelector('h2').textContent, card.querySelector('.target').textContent,
                          card.querySelector('.time').textContent, outcome.title].map(encodeURIComponent).join(' ') +
               (outcome.scrollWidth > outcome.clientWidth ? ' cut' : ' whole'));
  }
  state('all');
  choose('target', 'TITAN');
  state('TITAN');
  choose('target', 'SATURN');
  state('SATURN');
  choose('target', 'every');
  choose('sort', 'start time');
  state('time');
  document.getElementById('descending').click();
  state('time-descending');
  document.getElementById('descending').click();
  choose('sort', 'name');
  type('FLATFIELD');
  state('find');
  type('');
  choose('outcome', 'failed');
  state('failed');
  lines.push('FRAGMENT ' + location.hash);
  choose('outcome', 'every');
  choose('sort', 'list');
  choose('sampling', 'VIS HI-RES, IR NORMAL');
  state('hires');
  choose('sampling', 'label not read');
  state('unread');
  choose('sampling', 'every');
  pick('from', '2008-07-19');
  state('from');
  pick('to', '2009-04-30');
  state('from-to');
  choose('sampling', 'VIS NORMAL, IR NORMAL');
  state('from-to-normal');
  lines.push('FRAGMENT ' + location.hash);
  // The choices from an address.
  await new Promise(done => {
    window.addEventListener('hashchange', done, {once: true});
    location.hash = '#sampling=&from=2008-01-01&to=2009-02-30';
  });
  state('address');
  lines.push('CHOSEN ' + ['sampling', 'from', 'to'].map(id => document.getElementById(id).value || '-').join(' '));
  await new Promise(done => {
    window.addEventListener('hashchange', done, {once: true});
    location.hash = '';
  });
  report(lines);
});
)";

// On a cube's page, for each cube: its name, pictures, links and text.
const char* const DETAIL_CHECK = R"(
window.addEventListener('load', async () => {
  const lines = [];
  for (let n = 0; n < CUBES; ++n) {
    location.hash = String(n);
    await until(() => document.body.dataset.shown === String(n));
    const main = document.getElementById('cube');
    const pictures = [...main.querySelectorAll('img')];
    await loaded(pictures);
    lines.push('CUBE ' + n + ' ' + encodeURIComponent(main.querySelector('h1').textContent));
    lines.push('PICTURES ' + pictures.map(picture => picture.naturalWidth > 0 ? 'ok' : 'broken:' + picture.getAttribute('src')).join(' '));
    lines.push('LINKS ' + [...main.querySelectorAll('a[href]')].map(link => link.getAttribute('href')).join(' '));
    lines.push('TEXT ' + encodeURIComponent(main.textContent));
  }
  location.hash = String(CUBES);
  await until(() => document.body.dataset.shown === 'note');
  lines.push('BEYOND ' + encodeURIComponent(document.getElementById('cube').textContent));
  report(lines);
});
)";

std::string detail_check(std::size_t cubes) {
  return std::regex_replace(std::string(WAIT) + DETAIL_CHECK, std::regex("CUBES"), std::to_string(cubes));
}

class Gallery : public ::testing::Test {
 protected:
  // A batch with a cube converted without problems (SATURN, 2009), a
  // narrow swath of 16 x 4 (TITAN, 2008), a cube with VIS high-resolution
  // sampling whose flat field is missing (a problem; SATURN, 2010), and two
  // cubes whose labels are refused (failures): one with nothing but END, one
  // that names its target and start time (TITAN, 2008) but not its suffix.
  void SetUp() override {
    sample_cube_options demo;
    demo.identity.emplace();
    demo.identity->observation_id = "OBS_DEMO";
    sample_cube_options narrow;
    narrow.swath_width = 16;
    narrow.swath_height = 4;
    narrow.x_offset = 25;
    narrow.z_offset = 30;
    narrow.identity.emplace();
    narrow.identity->target_name = "TITAN";
    narrow.identity->start_time = "2008-200T01:02:03.000Z";
    narrow.identity->observation_id = "OBS_NARROW";
    sample_cube_options hires;
    hires.sampling_mode_vis = "HI-RES";
    hires.identity.emplace();
    hires.identity->start_time = "2010-010T10:10:10.000Z";
    hires.identity->observation_id = "OBS_HIRES";
    fs::create_directories(dir_.path() / "cubes");
    ASSERT_TRUE(write_sample_cube(dir_ / "cubes/demo.qub", demo));
    ASSERT_TRUE(write_sample_cube(dir_ / "cubes/narrow.qub", narrow));
    ASSERT_TRUE(write_sample_cube(dir_ / "cubes/hires.qub", hires));
    test::write_text(dir_ / "cubes/refused.qub", "END\r\n");
    sample_cube_options unsuffixed;
    unsuffixed.identity.emplace();
    unsuffixed.identity->target_name = "TITAN";
    unsuffixed.identity->start_time = "2008-201T05:06:07.000Z";
    unsuffixed.identity->observation_id = "OBS_UNSUFFIXED";
    ASSERT_TRUE(write_sample_cube(dir_ / "cubes/titan-refused.qub", unsuffixed));
    const std::vector<unsigned char> bytes = test::read_bytes(dir_.path() / "cubes/titan-refused.qub");
    std::string cube(bytes.begin(), bytes.end());
    const std::size_t suffix = cube.find("SUFFIX_ITEMS");
    ASSERT_NE(suffix, std::string::npos);
    cube.replace(suffix, 12, "SUFFIX_ITEMX");
    test::write_text(dir_ / "cubes/titan-refused.qub", cube);
    test::link_calib_files(dir_.path() / "partial", "vis_hires_flatfield.qub");
    result_ = dir_.run("lamina-batch",
                       "-q --preview --fits --calib partial --subdirs -o out --gallery gallery cubes");
  }

  test::program_dir dir_;
  test::program_result result_;
};

// Is a folder holding someone else's files refused before any cube, left
// byte for byte; does --overwrite write there all the same; and does a
// gallery written again remove only files its marker lists?
TEST_F(Gallery, WritesOnlyIntoAFolderOfItsOwn) {
  const std::vector<std::string> theirs = {"index.html", "gallery.css", "cubes.js", "list/0007.js",
                                           "details/0003.js"};
  for (const std::string& name : theirs) {
    fs::create_directories((dir_.path() / "mine" / name).parent_path());
    test::write_text(dir_ / ("mine/" + name), "my own " + name);
  }
  for (const char* run : {"-q -o other --gallery mine cubes/demo.qub", "--catalog cat.db --gallery mine",
                          "--from-records --gallery mine out"}) {
    if (std::string(run).find("cat.db") != std::string::npos) {
      ASSERT_EQ(dir_.run("lamina-batch", "--from-records --catalog cat.db out").status, 0);
    }
    const test::program_result refused = dir_.run("lamina-batch", run);
    EXPECT_EQ(refused.status, 2) << run;
    EXPECT_EQ(refused.errors,
              "lamina-batch: the gallery folder mine holds files that are not a gallery of "
              "lamina-batch, such as cubes.js (--overwrite writes the gallery there all the "
              "same)\n")
        << run;
    for (const std::string& name : theirs)
      EXPECT_EQ(test::read_text(dir_ / ("mine/" + name)), "my own " + name);
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "other"));

  // A gallery of ours, written again for fewer cubes: the chunks it no
  // longer needs go, a file of someone else's in its folder stays.
  ASSERT_TRUE(fs::exists(dir_.path() / "gallery" / GALLERY_MARKER));
  test::write_text(dir_ / "gallery/details/0009.js", "a chunk of an earlier, larger gallery");
  test::write_text(dir_ / "gallery/notes.txt", "mine");
  test::write_text(dir_ / "gallery/.lamina-gallery",
                   test::read_text(dir_ / "gallery/.lamina-gallery") + "details/0009.js\n../notes.txt\n");
  const test::program_result again = dir_.run("lamina-batch", "-q -o again --gallery gallery cubes/demo.qub");
  EXPECT_EQ(again.status, 0) << again.errors;
  EXPECT_FALSE(fs::exists(dir_.path() / "gallery/details/0009.js"));
  EXPECT_EQ(test::read_text(dir_ / "gallery/notes.txt"), "mine");
  EXPECT_EQ(list_rows(dir_.path() / "gallery").size(), 1u);

  const test::program_result overwrite =
      dir_.run("lamina-batch", "-q -o other --overwrite --gallery mine cubes/demo.qub");
  EXPECT_EQ(overwrite.status, 0) << overwrite.errors;
  EXPECT_EQ(list_rows(dir_.path() / "mine").size(), 1u);
  EXPECT_EQ(test::read_text(dir_ / "mine/list/0007.js"),
            "my own list/0007.js");  // not the gallery's to remove
}

// Does each converted cube get its composite, contact sheet and spectrum
// beside its images, sized from its swath, and a failed cube none?
TEST_F(Gallery, PreviewsBesideTheImages) {
  EXPECT_EQ(result_.status, 1);
  const struct {
    const char* stem;
    png_uint_32 width, height;  // the composite
    png_uint_32 sheet_width, sheet_height;
  } cubes[] = {{"demo", 256, 256, SHEET_MARGIN + 22 * 64 + 21, 16 * 64 + 15},
               {"narrow", 256, 64, SHEET_MARGIN + 22 * 32 + 21, 16 * 8 + 15}};  // tiles enlarged 2 times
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
    EXPECT_EQ(colour, PNG_COLOR_TYPE_RGB);  // grey, and magenta where a band has no data
    EXPECT_NE(test::read_text(stem + " - spectrum.svg").find("</svg>"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "out/refused"));
  EXPECT_FALSE(fs::exists(dir_.path() / "out/titan-refused"));
}

// Does the gallery hold the repository's pages, a row per cube in the cube
// list's order with what the list shows (a refused label's target and start
// time where it names them, the sampling modes where the label was read),
// and a cube's page data whose every link resolves? Do --from-records and a
// catalogue make the same list?
TEST_F(Gallery, DataOfTheList) {
  const fs::path gallery = dir_.path() / "gallery";
  const fs::path sources = fs::path(__FILE__).parent_path() / "../../src/batch/gallery";
  for (const char* page : {"index.html", "detail.html", "gallery.css", "gallery.js"}) {
    EXPECT_TRUE(test::read_text(gallery / page) == test::read_text(sources / page))
        << page << " is not the repository's " << (sources / page).lexically_normal();
  }

  const std::vector<list_row> rows = list_rows(gallery);
  const std::string hires_problem =
      "ERROR opening " + test::native("partial/vis_hires_flatfield.qub") + "! VIS flatfielding not performed";
  const std::vector<std::vector<std::string>> expected = {
      {"demo.qub", "SATURN", "2009-04-30T06:12:43.001", "OBS_DEMO", "converted", "", "NORMAL/NORMAL"},
      {"hires.qub", "SATURN", "2010-01-10T10:10:10.000", "OBS_HIRES", "with problems", hires_problem,
       "HI-RES/NORMAL"},
      {"narrow.qub", "TITAN", "2008-07-18T01:02:03.000", "OBS_NARROW", "converted", "", "NORMAL/NORMAL"},
      {"refused.qub", "", "", "", "failed",
       "label refused: The label does not set ^QUBE, SUFFIX_ITEMS item 1, "
       "SUFFIX_ITEMS item 2, EXPOSURE_DURATION item 1, EXPOSURE_DURATION item 2, SAMPLING_MODE_ID item 1, "
       "SAMPLING_MODE_ID item 2",
       ""},
      {"titan-refused.qub", "TITAN", "2008-07-19T05:06:07.000", "OBS_UNSUFFIXED", "failed",
       "label refused: The label does not set SUFFIX_ITEMS item 1, SUFFIX_ITEMS item 2", ""}};
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(
        (std::vector<std::string>{rows[i].name, rows[i].target, rows[i].start_time, rows[i].observation_id,
                                  rows[i].outcome, rows[i].problem, rows[i].sampling}),
        expected[i]);
    EXPECT_EQ(rows[i].composite.empty(), rows[i].outcome == "failed");
    if (!rows[i].composite.empty()) {
      EXPECT_TRUE(fs::is_regular_file(gallery / decoded(rows[i].composite)));
    }
    // The composite's wavelengths, as the record keeps them, for its card.
    const std::string stem = rows[i].name.substr(0, rows[i].name.size() - 4);
    const json_value record =
        json_value::parse(test::read_text(dir_.path() / "out" / (stem + ".json")), 16).value_or(json_value());
    EXPECT_EQ(rows[i].composite_wavelengths,
              rows[i].composite.empty() ? json_value() : record["composite"]["wavelengths"]);
  }
  // The refused label's record: its identity as the label named it, no
  // label values.
  const json_value unsuffixed =
      json_value::parse(test::read_text(dir_.path() / "out/titan-refused.json"), 16).value_or(json_value());
  EXPECT_EQ(unsuffixed["identity"]["target_name"], json_value("TITAN"));
  EXPECT_TRUE(unsuffixed["label"].is_null());
  const json_value list = script_data(gallery / "cubes.js", "lamina_cubes");
  EXPECT_EQ(list["target_counts"], json_value::array({2, 2}));
  EXPECT_EQ(list["samplings"], json_value::array({json_value::array({"HI-RES", "NORMAL"}),
                                                  json_value::array({"NORMAL", "NORMAL"})}));
  EXPECT_EQ(list["sampling_counts"], json_value::array({1, 2}));
  EXPECT_EQ(list["outcome_counts"], json_value::array({2, 1, 2}));
  EXPECT_EQ(list["total"], json_value(5));
  EXPECT_EQ(list["parts"], json_value(0));

  // A cube's page: every product a file (the band images a folder), every
  // stage's file the one its record names.
  const json_value details = script_data(gallery / "details/0000.js", "lamina_details");
  ASSERT_EQ(details["cubes"].items().size(), 5u);
  std::size_t links = 0;
  for (const json_value& cube : details["cubes"].items()) {
    SCOPED_TRACE(cube["name"].text());
    for (const auto& [key, url] : cube["products"].members()) {
      const fs::path target = gallery / decoded(url.text());
      EXPECT_TRUE(key == "images" ? fs::is_directory(target) : fs::is_regular_file(target)) << url.text();
      ++links;
    }
    EXPECT_EQ(cube["stages"].items().size(), cube["outcome"].text() == "failed" ? 0u : 7u);
    for (const json_value& stage : cube["stages"].items()) {
      if (stage.items()[2].is_null()) continue;
      // A file read: its path, size and digest; the missing flat field: its
      // path alone.
      const json_value& file = details["files"].items()[static_cast<std::size_t>(stage.items()[2].integer())];
      const bool read = stage.items()[1].text() == "ran";
      EXPECT_EQ(fs::is_regular_file(file.items()[0].text()), read) << file.items()[0].text();
      EXPECT_EQ(file.items()[1].is_integer(), read);
      EXPECT_EQ(file.items()[2].text().size(), read ? 64u : 0u);
    }
  }
  // demo, hires and narrow: images, FITS, composite, bands, spectrum,
  // record; the refused cubes: their records.
  EXPECT_EQ(links, 3u * 6u + 2u);

  // The same cubes from their records, and from a catalogue of them.
  EXPECT_EQ(dir_.run("lamina-batch", "--from-records --gallery from-records out").status, 0);
  EXPECT_EQ(dir_.run("lamina-batch", "--from-records --catalog cubes.db out").status, 0);
  EXPECT_EQ(dir_.run("lamina-batch", "--catalog cubes.db --gallery from-catalogue").status, 0);
  for (const char* made : {"from-records", "from-catalogue"}) {
    const std::vector<list_row> again = list_rows(dir_.path() / made);
    ASSERT_EQ(again.size(), rows.size()) << made;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(again[i].name, rows[i].name) << made;
      EXPECT_EQ(again[i].target, rows[i].target) << made;
      EXPECT_EQ(again[i].start_time, rows[i].start_time) << made;
      EXPECT_EQ(again[i].sampling, rows[i].sampling) << made;
      EXPECT_EQ(again[i].problem, rows[i].problem) << made;
      EXPECT_EQ(again[i].composite, rows[i].composite) << made;
      EXPECT_EQ(again[i].composite_wavelengths, rows[i].composite_wavelengths) << made;
    }
  }
}

// In Debian's chromium, headless: does the list show every cube, its
// pictures loaded and its links resolving, a refused label's target and
// start time, a cut line's whole text in its tooltip; does a target show
// exactly its cubes, does the sort by time order them, do the free text,
// the outcome, the sampling modes and the days of the start time (the last
// one whole) find theirs, also from the address, without any message on the
// console? A screenshot of the list (back to every cube) stays in the build
// folder.
TEST_F(Gallery, ListFiltersAndSortsInABrowser) {
  if (browser_missing()) GTEST_SKIP() << "chromium is not installed (or this is Windows)";
  const fs::path gallery = dir_.path() / "gallery";
  inject(gallery / "index.html", "check.html", std::string(WAIT) + LIST_CHECK);
  const std::string screenshot = std::string(LAMINA_TEST_OUTPUT) + "/gallery-screenshot.png";
  fs::remove(screenshot);
  const browsed seen = browse(gallery / "check.html", dir_.path() / "browser", screenshot);
  EXPECT_TRUE(seen.console.empty()) << seen.console.front();
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0;
  EXPECT_EQ(test::read_png_rows(screenshot, width, height, depth, colour).size(), 900u);

  const std::vector<std::string> pictures = words(lines_of(seen.check, "PICTURES").at(0));
  EXPECT_EQ(pictures, std::vector<std::string>(3, "ok"));
  std::size_t details = 0;
  for (const std::string& link : words(lines_of(seen.check, "LINKS").at(0))) {
    if (link.rfind("detail.html#", 0) == 0) {
      ++details;
    } else {
      EXPECT_TRUE(fs::is_regular_file(gallery / decoded(link))) << link;
    }
  }
  EXPECT_EQ(details, 5u);
  EXPECT_EQ(decoded(lines_of(seen.check, "SUMMARY").at(0)),
            "5 cubes: 2 converted, 1 with problems, 2 failed");
  // Each card with a composite names its wavelengths.
  std::vector<std::string> wavelengths;
  for (const std::string& word : words(lines_of(seen.check, "WAVELENGTHS").at(0)))
    wavelengths.push_back(decoded(word));
  const std::string visible = "R 0.70 \xC2\xB7 G 0.56 \xC2\xB7 B 0.44 \xC2\xB5m";
  EXPECT_EQ(wavelengths, (std::vector<std::string>{visible, visible, visible, "-", "-"}));

  // Name, target, start time, the outcome line's tooltip, and whether the
  // card cuts that line.
  const std::string refusal = "failed: label refused: The label does not set ";
  const std::vector<std::vector<std::string>> cards = {
      {"demo.qub", "SATURN", "2009-04-30T06:12:43.001", "converted", "whole"},
      {"hires.qub", "SATURN", "2010-01-10T10:10:10.000",
       "with problems: ERROR opening " + test::native("partial/vis_hires_flatfield.qub") +
           "! VIS flatfielding not performed",
       "cut"},
      {"narrow.qub", "TITAN", "2008-07-18T01:02:03.000", "converted", "whole"},
      {"refused.qub", "no target", "no start time",
       refusal + "^QUBE, SUFFIX_ITEMS item 1, SUFFIX_ITEMS item 2, EXPOSURE_DURATION item 1, "
                 "EXPOSURE_DURATION item 2, SAMPLING_MODE_ID item 1, SAMPLING_MODE_ID item 2",
       "cut"},
      {"titan-refused.qub", "TITAN", "2008-07-19T05:06:07.000",
       refusal + "SUFFIX_ITEMS item 1, SUFFIX_ITEMS item 2", "cut"}};
  const std::vector<std::string> card_lines = lines_of(seen.check, "CARD");
  ASSERT_EQ(card_lines.size(), cards.size()) << seen.check;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    std::vector<std::string> card;
    for (const std::string& word : words(card_lines[i])) card.push_back(decoded(word));
    EXPECT_EQ(card, cards[i]);
  }

  const std::vector<std::string> states = lines_of(seen.check, "STATE");
  const std::vector<std::string> expected = {
      "all demo.qub hires.qub narrow.qub refused.qub titan-refused.qub | 5 of 5 cubes",
      "TITAN narrow.qub titan-refused.qub | 2 of 5 cubes",
      "SATURN demo.qub hires.qub | 2 of 5 cubes",
      "time narrow.qub titan-refused.qub demo.qub hires.qub refused.qub | 5 of 5 cubes",
      "time-descending refused.qub hires.qub demo.qub titan-refused.qub narrow.qub | 5 of 5 cubes",
      "find hires.qub | 1 of 5 cubes",
      "failed refused.qub titan-refused.qub | 2 of 5 cubes",
      "hires hires.qub | 1 of 5 cubes",
      "unread refused.qub titan-refused.qub | 2 of 5 cubes",
      "from demo.qub hires.qub titan-refused.qub | 3 of 5 cubes",
      "from-to demo.qub titan-refused.qub | 2 of 5 cubes",  // demo on the last day
      "from-to-normal demo.qub | 1 of 5 cubes",
      "address titan-refused.qub | 1 of 5 cubes"};
  ASSERT_EQ(states.size(), expected.size()) << seen.check;
  for (std::size_t i = 0; i < states.size(); ++i) EXPECT_EQ(decoded(states[i]), expected[i]);
  EXPECT_EQ(lines_of(seen.check, "FRAGMENT"),
            (std::vector<std::string>{"#outcome=failed&amp;sort=name",
                                      "#sampling=NORMAL%2FNORMAL&amp;from=2008-07-19&amp;to=2009-04-30"}));
  // The address's sampling: the cubes whose label was not read; a day that
  // the calendar lacks leaves its input empty.
  EXPECT_EQ(lines_of(seen.check, "CHOSEN").at(0), "none 2008-01-01 -");
}

// In chromium: does each cube's page show its name, its pictures (loaded),
// its stages with their files and digests, its problem and messages, and
// links that resolve to its band images' folder, FITS file and record?
TEST_F(Gallery, CubePagesInABrowser) {
  if (browser_missing()) GTEST_SKIP() << "chromium is not installed (or this is Windows)";
  const fs::path gallery = dir_.path() / "gallery";
  inject(gallery / "detail.html", "check-detail.html", detail_check(5));
  const browsed seen = browse(gallery / "check-detail.html", dir_.path() / "browser");
  EXPECT_TRUE(seen.console.empty()) << seen.console.front();

  const std::vector<std::string> cubes = lines_of(seen.check, "CUBE");
  const std::vector<std::string> pictures = lines_of(seen.check, "PICTURES");
  const std::vector<std::string> links = lines_of(seen.check, "LINKS");
  const std::vector<std::string> texts = lines_of(seen.check, "TEXT");
  ASSERT_EQ(cubes.size(), 5u) << seen.check;
  ASSERT_EQ(pictures.size(), 5u);
  ASSERT_EQ(links.size(), 5u);
  ASSERT_EQ(texts.size(), 5u);
  const char* const names[] = {"demo", "hires", "narrow", "refused", "titan-refused"};
  for (std::size_t i = 0; i < 5; ++i) {
    const std::string stem = names[i];
    SCOPED_TRACE(stem);
    const bool failed = stem.find("refused") != std::string::npos;
    EXPECT_EQ(cubes[i], std::to_string(i) + " " + stem + ".qub");
    EXPECT_EQ(words(pictures[i]), std::vector<std::string>(failed ? 0 : 3, "ok"));
    std::vector<std::string> files;
    for (const std::string& link : words(links[i])) {
      EXPECT_TRUE(fs::exists(gallery / decoded(link))) << link;
      std::string file =
          (gallery / decoded(link)).lexically_normal().lexically_relative(dir_.path()).generic_string();
      if (file.back() == '/') file.pop_back();
      files.push_back(file);
    }
    // The three pictures (each a link), then the files as the product
    // table lists them.
    const std::string at = "out/" + stem + "/" + stem;
    const std::vector<std::string> expected =
        failed ? std::vector<std::string>{"out/" + stem + ".json"}
               : std::vector<std::string>{
                     at + " - RGB.png", at + " - bands.png", at + " - spectrum.svg", "out/" + stem,
                     at + ".fits",      at + " - bands.png", at + " - spectrum.svg", "out/" + stem + ".json"};
    EXPECT_EQ(files, expected);

    // The record's facts on the page.
    const std::string text = decoded(texts[i]);
    const json_value record =
        json_value::parse(test::read_text(dir_.path() / "out" / (stem + ".json")), 16).value_or(json_value());
    EXPECT_NE(text.find(record["cube"]["absolute_path"].text()), std::string::npos);
    EXPECT_NE(text.find(record["outcome"].text()), std::string::npos);
    for (const json_value& message : record["messages"].items()) {
      EXPECT_NE(text.find(message.text()), std::string::npos) << message.text();
    }
    for (const json_value& stage : record["stages"].items()) {
      EXPECT_NE(text.find(stage["stage"].text() + stage["outcome"].text()), std::string::npos);
      if (stage["file"]["sha256"].is_text()) {
        EXPECT_NE(text.find(stage["file"]["path"].text()), std::string::npos);
        EXPECT_NE(text.find(stage["file"]["sha256"].text()), std::string::npos);
      }
    }
    // The composite's wavelengths and bands under it, and what the marks
    // mean beside the pictures.
    EXPECT_EQ(
        text.find("colour composite: R 0.70 \xC2\xB7 G 0.56 \xC2\xB7 B 0.44 \xC2\xB5m (bands 48, 29, 12)") !=
            std::string::npos,
        !failed);
    EXPECT_EQ(text.find("Magenta marks positions without a measurement") != std::string::npos, !failed);
    // The whole reason it failed; the identity where the label named one.
    if (failed) {
      EXPECT_NE(text.find("failed: " + record["messages"].items().back().text()), std::string::npos);
    }
    EXPECT_EQ(record["identity"]["target_name"].is_text(), stem != "refused");
    if (record["identity"]["target_name"].is_text()) {
      EXPECT_NE(text.find("target_name" + record["identity"]["target_name"].text()), std::string::npos);
      EXPECT_NE(text.find("start_time" + record["identity"]["start_time"].text()), std::string::npos);
    }
    if (!failed) {
      EXPECT_NE(text.find("sampling_mode_vis" + record["label"]["sampling_mode_vis"].text()),
                std::string::npos);
    }
  }
  EXPECT_EQ(decoded(lines_of(seen.check, "BEYOND").at(0)),
            "There is no cube 5: the gallery holds 5 cubes, 0 to 4.");
}

// Whatever bytes a name holds (quotes, markup, backslashes, control
// characters, bytes that are no UTF-8, a line separator, a percent sign),
// do the data stay JSON, and do both pages show the name as text, with its
// picture and its record reached through its percent-encoded links?
TEST_F(Gallery, NamesStayTextInABrowser) {
#ifdef _WIN32
  GTEST_SKIP() << "file names of arbitrary bytes";
#endif
  // Printable ASCII, which the data take as it is but for the quotes and
  // backslashes; and every other kind of byte.
  const std::string stems[] = {"say \"hi\" <b>&amp; it's",
                               "q\"'<b>&amp;\\ \x01\x1f\x7f \xff\xfe \xe2\x80\xa8 <script> %41"};
  const fs::path odd = dir_.path() / "odd";
  fs::create_directories(odd);
  std::vector<catalogue_entry> entries;
  for (const std::string& stem : stems) {
    fs::copy_file(dir_.path() / "out/demo/demo - RGB.png", odd / (stem + " - RGB.png"));
    test::write_text((odd / (stem + ".json")).string(), "{}");
    catalogue_entry entry;
    entry.cube_path = (odd / (stem + ".qub")).string();
    entry.cube_name = stem + ".qub";
    entry.record_path = (odd / (stem + ".json")).string();
    entry.outcome = "with problems";
    entry.problem = "ERROR opening " + entry.cube_path;
    entry.messages = {entry.problem};
    entry.identity =
        json_value::object({{"target_name", "T<i>\"\\"}, {"start_time", "2009-04-30T06:12:43.001"}});
    entry.products[static_cast<std::size_t>(product::composite)] = (odd / (stem + " - RGB.png")).string();
    entries.push_back(entry);
  }
  const fs::path gallery = dir_.path() / "odd-gallery";
  ASSERT_FALSE(write_gallery(entries, gallery.string()).has_value());

  const std::vector<list_row> rows = list_rows(gallery);
  const json_value details = script_data(gallery / "details/0000.js", "lamina_details");
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(details["cubes"].items().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(rows[i].name, readable_utf8(entries[i].cube_name));
    EXPECT_EQ(rows[i].target, "T<i>\"\\");
    EXPECT_EQ(rows[i].problem, readable_utf8(entries[i].problem));
    EXPECT_EQ(gallery / decoded(rows[i].composite), gallery / "../odd" / (stems[i] + " - RGB.png"));
    EXPECT_EQ(details["cubes"].items()[i]["name"].text(), readable_utf8(entries[i].cube_name));
  }
  if (browser_missing()) GTEST_SKIP() << "chromium is not installed";

  inject(gallery / "index.html", "check.html", std::string(WAIT) + R"(
window.addEventListener('load', async () => {
  await until(() => document.body.dataset.cubes === 'loaded');
  const pictures = [...document.querySelectorAll('#list img')];
  await loaded(pictures);
  const cards = [...document.querySelectorAll('#list .card')].sort((a, b) => a.dataset.position - b.dataset.position);
  report(cards.map(card => 'NAME ' + encodeURIComponent(card.querySelector('h2').textContent)).concat([
      'TARGET ' + encodeURIComponent(document.getElementById('target').options[1].text),
      'PICTURES ' + pictures.map(picture => picture.naturalWidth > 0 ? 'ok' : 'broken').join(' ')]));
});
)");
  const browsed list = browse(gallery / "check.html", dir_.path() / "browser");
  EXPECT_TRUE(list.console.empty()) << list.console.front();
  const std::vector<std::string> names = lines_of(list.check, "NAME");
  ASSERT_EQ(names.size(), 2u) << list.check;
  EXPECT_EQ(decoded(lines_of(list.check, "TARGET").at(0)), "T<i>\"\\ (2)");
  EXPECT_EQ(lines_of(list.check, "PICTURES").at(0), "ok ok");

  inject(gallery / "detail.html", "check-detail.html", detail_check(2));
  const browsed page = browse(gallery / "check-detail.html", dir_.path() / "browser");
  EXPECT_TRUE(page.console.empty()) << page.console.front();
  const std::vector<std::string> cubes = lines_of(page.check, "CUBE");
  const std::vector<std::string> pictures = lines_of(page.check, "PICTURES");
  const std::vector<std::string> links = lines_of(page.check, "LINKS");
  const std::vector<std::string> texts = lines_of(page.check, "TEXT");
  ASSERT_EQ(cubes.size(), 2u) << page.check;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string name = readable_utf8(entries[i].cube_name);
    EXPECT_EQ(decoded(names[i]), name);
    EXPECT_EQ(decoded(cubes[i]), std::to_string(i) + " " + name);
    EXPECT_EQ(pictures.at(i), "ok");
    const std::vector<std::string> urls = words(links.at(i));
    ASSERT_EQ(urls.size(), 2u);  // the composite, the record
    for (const std::string& url : urls) EXPECT_TRUE(fs::is_regular_file(gallery / decoded(url))) << url;
    EXPECT_NE(decoded(texts.at(i)).find(readable_utf8(entries[i].problem)), std::string::npos);
  }
}

}  // namespace
}  // namespace lamina
