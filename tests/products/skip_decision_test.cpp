// Whether --skip-existing skips a cube: the decision over a record and what
// was observed, with no file and no process, and the observation of real
// files.
#include "products/skip_decision.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "calib/calib_chain.h"
#include "conversion/version.h"
#include "platform/paths.h"
#include "test_support.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

// `object` without its member `key`.
json_value without(const json_value& object, const std::string& key) {
  // The copy is built member by member, so the case's own object stays as it was. A key the object
  // does not have simply gives a full copy, so a mistyped key would remove nothing.
  json_value rest = json_value::object();
  for (const auto& [name, value] : object.members()) {
    if (name != key) rest.set(name, value);
  }
  return rest;
}

// The record's side and the observed side both get their digests from text in memory, so equal
// text on both sides means a match and no file is needed.
std::string digest_of(const std::string& text) { return digest_bytes(text.data(), text.size()).sha256; }

// A record that the run's settings skip, in parts that each case changes,
// and what was observed of the files it lists.
struct skip_case_state {
  // Relative names are enough, as nothing is opened: the record's path here is out/a.json, the
  // FITS file's out/a.fits.
  cube_job job = job_for("cubes/a.qub", "out", false);
  product_settings run;
  // The record's parts are kept apart and joined only in reading(), so a case may change any of
  // them up to that call.
  std::string outcome = "converted";
  std::string version = VERSION;
  int format = RECORD_FORMAT;
  json_value settings;
  json_value stages = json_value::array();
  json_value products = json_value::object();
  // The other side of the comparison: what the files are now, while the fields above say what the
  // record claims.
  skip_observation observed;
  // When false, reading() hands out a problem and no record at all, and the parts above play no
  // role.
  bool usable = true;

  // Fills the record and the observation from the same made-up bytes, so that an untouched state
  // is skipped. Each case then breaks one thing, and the reason it expects can come from that
  // alone.
  skip_case_state() {
    // Must come before the settings are written and before the products are listed below: both
    // read the run's options, and a FITS file must appear in each of them.
    run.products.add_option("fits");
    settings = settings_json(run);
    // The size is not the length of the text (8 bytes); it only has to equal the 1234 that
    // reading() writes. Without a stamp on either side, the cube is compared by size and digest.
    observed.cube = {true, 1234, digest_of("the cube"), std::nullopt};
    // Stages are entered in the order of their enumeration, the order the decision expects: the
    // case that reverses them is refused.
    for (int stage = 0; stage < CALIB_STAGE_COUNT; ++stage) {
      const std::string name = std::string(stage_name(static_cast<calib_stage>(stage))) + ".qub";
      const std::string bytes = "calibration " + name;
      stages.push(
          json_value::object({{"stage", stage_name(static_cast<calib_stage>(stage))},
                              {"outcome", "ok"},
                              {"file", json_value::object({{"path", "/calib/" + name},
                                                           {"size", static_cast<std::uint64_t>(bytes.size())},
                                                           {"sha256", digest_of(bytes)}})}}));
      // Keyed by the file's bare name, while the record holds a path under /calib/. The two are
      // matched by name, so the folder the calibration files lie in makes no difference.
      observed.calibration[name] = digest_bytes(bytes.data(), bytes.size());
    }
    // Its length is cut off the front of each product path below, which leaves the path relative
    // to the record's folder: out/a.fits becomes a.fits.
    const std::string folder = path_folder(job.record_path);
    for (const product which : ALL_PRODUCTS) {
      const product_info& info = info_of(which);
      if (!run.products.has(which)) {
        // A product that was not asked for is null under its key, which is not the same as having
        // no key. The cases that remove a key depend on this difference.
        products.set(info.key, json_value());
        continue;
      }
      json_value list = json_value::array();
      for (const std::string& path : info.files(job)) {
        const std::string bytes = "the bytes of " + path;
        list.push(json_value::object({{"path", path.substr(folder.size())},
                                      {"size", static_cast<std::uint64_t>(bytes.size())},
                                      {"sha256", digest_of(bytes)}}));
        // Observed files are keyed by the path as the job gives it, not by the shortened one in
        // the record.
        observed.products[path] = digest_bytes(bytes.data(), bytes.size());
      }
      products.set(info.key, std::move(list));
    }
  }

  // Joins the parts as they stand at the call, so it has to be called after the case's change,
  // never before.
  record_reading reading() const {
    record_reading reading;
    reading.found = reading.ours = true;
    if (!usable) {
      // Only the bare problem is given here; the record's path and the words around it, which the
      // case expects, are added by the decision.
      reading.problem = "its field outcome is missing";
      return reading;
    }
    // The cube's entry is fixed, so cases about another cube change the observed digest or size
    // instead.
    reading.record = json_value::object({{"program", "lamina-batch"},
                                         {"format", format},
                                         {"version", version},
                                         {"outcome", outcome},
                                         {"cube", json_value::object({{"path", "../cubes/a.qub"},
                                                                      {"size", std::uint64_t{1234}},
                                                                      {"sha256", digest_of("the cube")}})},
                                         {"settings", settings},
                                         {"stages", stages},
                                         {"products", products}});
    return reading;
  }
};

// Does each difference between the record and the run or the files give its
// reason, in the words the console shows, and does a record of an earlier
// version that lacks a product's key or an option's skip where it may?
TEST(SkipDecision, EachReasonAndTheSkip) {
  // Built from the same arguments as the state's own job, so this path is also a key of its
  // observed products.
  const std::string image = band_image_path(job_for("cubes/a.qub", "out", false), 7);
  // The values have no meaning beyond being distinct; a stamp that differs in the last field
  // alone, 10 for 9, must count as another stamp.
  const file_stamp stamp{5, 6, 7, 8, 9};
  const std::string first_calibration = std::string(stage_name(static_cast<calib_stage>(0))) + ".qub";
  // Uses the same bytes text as the state's constructor, so size and digest still agree with the
  // observation and the stamp is the only thing added.
  const std::function<json_value(const std::string&)> listed_image = [&](const std::string& path) {
    const std::string bytes = "the bytes of " + path;
    return json_value::object({{"path", path_base_name(path)},
                               {"size", static_cast<std::uint64_t>(bytes.size())},
                               {"sha256", digest_of(bytes)},
                               {"stamp", stamp_json(stamp)}});
  };
  // The band images' list with image 7 stamped.
  const auto stamped_images = [&](skip_case_state& s) {
    json_value list = json_value::array();
    // The number of entries pushed so far is the index of the current path: with three pushed, the
    // next one is copied from entry 3. This holds because the constructor listed the files in the
    // same order.
    for (const std::string& path : info_of(product::images).files(s.job))
      list.push(path == image ? listed_image(path) : s.products["images"].items()[list.items().size()]);
    // Replaced only after the loop, which still reads the old list for the other images.
    s.products.set("images", std::move(list));
  };
  const struct {
    const char* what;
    std::function<void(skip_case_state&)> change;
    std::string reason;  // empty: skipped
  } cases[] = {
      {"nothing changed", [](skip_case_state&) {}, ""},
      {"an unusable record", [](skip_case_state& s) { s.usable = false; },
       "its record " + test::native("out/a.json") + " is not usable (its field outcome is missing)"},
      {"a failed conversion", [](skip_case_state& s) { s.outcome = "failed"; }, "its record says failed"},
      {"one with problems", [](skip_case_state& s) { s.outcome = "with problems"; },
       "its record says with problems"},
      {"another version", [](skip_case_state& s) { s.version = "0.1"; }, "its record is of version 0.1"},
      {"the first layout", [](skip_case_state& s) { s.format = FIRST_LAYOUT; },
       "its record is of the first layout, which kept no digests of its products"},
      {"another scale", [](skip_case_state& s) { s.run.scale_factor = 0.5f; },
       "its record has other settings"},
      {"another option", [](skip_case_state& s) { s.run.products.add_option("preview"); },
       "its record has other settings"},
      {"an option less", [](skip_case_state& s) { s.run = product_settings(); },
       "its record has other settings"},
      {"an option the record has no key for, not given",
       [](skip_case_state& s) { s.settings = without(s.settings, "preview"); }, ""},
      {"an option the record has no key for, given",
       [](skip_case_state& s) {
         // The run still asks for the FITS file, while the record has neither the option nor the
         // file. The reason expected is the settings', so these are compared before the products;
         // otherwise the missing FITS file would be named.
         s.settings = without(s.settings, "fits");
         s.products.set("fits", json_value());
       },
       "its record has other settings"},
      {"a setting the record has no key for",
       [](skip_case_state& s) { s.settings = without(s.settings, "compression"); },
       "its record has other settings"},
      {"a key of the settings this version does not write",
       [](skip_case_state& s) { s.settings.set("dither", true); }, ""},
      {"another cube", [](skip_case_state& s) { s.observed.cube.sha256 = digest_of("another cube"); },
       "the cube is not the one its record describes"},
      {"a cube of another size", [](skip_case_state& s) { s.observed.cube.size = 1235; },
       "the cube is not the one its record describes"},
      {"a cube that could not be read", [](skip_case_state& s) { s.observed.cube = file_digest{}; },
       "the cube is not the one its record describes"},
      {"a stage short",
       [](skip_case_state& s) {
         json_value stages = json_value::array();
         // Copies all but the last stage. Adding to i rather than subtracting from the unsigned
         // size keeps an empty list from wrapping round.
         for (std::size_t i = 0; i + 1 < s.stages.items().size(); ++i) stages.push(s.stages.items()[i]);
         s.stages = std::move(stages);
       },
       "its record lacks stages"},
      {"stages out of order",
       [](skip_case_state& s) {
         json_value stages = json_value::array();
         // The test comes before the decrement, so with three stages the body sees 2, 1, 0. Every
         // file still matches its digest; the order alone is refused.
         for (auto i = s.stages.items().size(); i-- > 0;) stages.push(s.stages.items()[i]);
         s.stages = std::move(stages);
       },
       "its record lacks stages"},
      {"a calibration file it cannot tell",
       [](skip_case_state& s) {
         // What is taken out here are copies, so the change has to be put back at each level: the
         // file into its stage, the stage into a new list, the list into the state. Index 2 needs
         // at least three stages.
         json_value stages = s.stages;
         json_value stage = stages.items()[2];
         json_value file = stage["file"];
         // The path, size and digest stay intact beside the new member, so its presence alone
         // brings the refusal.
         file.set("path_bytes", 5);
         stage.set("file", file);
         json_value list = json_value::array();
         for (std::size_t i = 0; i < stages.items().size(); ++i)
           list.push(i == 2 ? stage : stages.items()[i]);
         s.stages = std::move(list);
       },
       "its record names a calibration file it cannot tell"},
      {"a calibration file changed",
       [&](skip_case_state& s) { s.observed.calibration[first_calibration].sha256 = digest_of("other"); },
       "the calibration file " + std::string(stage_name(static_cast<calib_stage>(0))) + ".qub changed"},
      {"a calibration file gone",
       [&](skip_case_state& s) { s.observed.calibration[first_calibration] = file_digest{}; },
       "the calibration file " + std::string(stage_name(static_cast<calib_stage>(0))) + ".qub changed"},
      {"a product the run asks for that the record has no key for",
       [](skip_case_state& s) { s.products = without(s.products, "images"); },
       "its record lacks its band image files"},
      {"a product the run does not ask for that the record has no key for",
       [](skip_case_state& s) { s.products = without(s.products, "composite"); }, ""},
      {"a product that was not made", [](skip_case_state& s) { s.products.set("fits", json_value()); },
       "its record lacks its FITS file files"},
      {"a file of a product short",
       [](skip_case_state& s) {
         json_value list = json_value::array();
         // Starts at 1 to leave out the first image. The observation still holds that file, so the
         // reason has to come from the record's list.
         for (std::size_t i = 1; i < s.products["images"].items().size(); ++i)
           list.push(s.products["images"].items()[i]);
         s.products.set("images", std::move(list));
       },
       "its record lacks its band image files"},
      {"a band image changed",
       [&](skip_case_state& s) { s.observed.products[image].sha256 = digest_of("other"); },
       "its band image " + image + " changed"},
      {"a band image of another size", [&](skip_case_state& s) { s.observed.products[image].size += 1; },
       "its band image " + image + " changed"},
      {"a band image gone", [&](skip_case_state& s) { s.observed.products.erase(image); },
       "its band image " + image + " changed"},
      {"a band image that bears its record's stamp is not read",
       [&](skip_case_state& s) {
         stamped_images(s);
         // Not read, size 0 and no digest: nothing but the equal stamp can verify this image, and
         // that has to be enough.
         s.observed.products[image] = file_digest{false, 0, {}, stamp};
       },
       ""},
      {"a band image of another stamp whose bytes are the same",
       [&](skip_case_state& s) {
         stamped_images(s);
         // The observed size and digest stay as the constructor set them, so when the stamps
         // differ the bytes decide, and they agree.
         s.observed.products[image].stamp = file_stamp{5, 6, 7, 8, 10};
       },
       ""},
      {"a band image of another stamp, not read",
       [&](skip_case_state& s) {
         stamped_images(s);
         // The same differing stamp, but with no digest to fall back on: what cannot be verified
         // counts as changed.
         s.observed.products[image] = file_digest{false, 0, {}, file_stamp{5, 6, 7, 8, 10}};
       },
       "its band image " + image + " changed"},
      {"the FITS file changed",
       [](skip_case_state& s) {
         s.observed.products[info_of(product::fits).files(s.job).front()].sha256 = digest_of("other");
       },
       "its FITS file " + test::native("out/a.fits") + " changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new state for each case, so no change carries over to the next.
    skip_case_state state;
    c.change(state);
    const skip_verdict verdict = decide_skip(state.reading(), state.observed, state.job, state.run);
    EXPECT_EQ(verdict.skip, c.reason.empty());
    // The whole text is compared, not a part of it, and a skipped cube must give no reason at all.
    EXPECT_EQ(verdict.reason, c.reason.empty() ? "" : "Converting again: " + c.reason);
  }

  // A cube without a record: converted, with nothing to say.
  skip_case_state state;
  // A default reading means no record was found. It is the one outcome here with neither a skip
  // nor a reason, unlike an unusable record, which is named.
  const skip_verdict none = decide_skip(record_reading{}, state.observed, state.job, state.run);
  EXPECT_FALSE(none.skip);
  EXPECT_EQ(none.reason, "");
}

// Does the observation of real files read a product file only where its
// stamp is not the record's, and the cube only where the record's stamp of
// it does not hold?
TEST(SkipDecision, ObservesOnlyWhatItMustRead) {
  test::scratch_dir dir;
  // Names are appended to this directly, so it has to end in a separator.
  const std::string folder = folder_prefix(dir.path().string());
  const cube_job job = job_for(folder + "a.qub", folder + "out", false);
  product_settings run;
  // The band images are written into this folder further down, so it has to exist first.
  fs::create_directories(dir.path() / "out");
  test::write_text(job.cube_path, "the cube");
  const std::string calib = folder + "calib";
  fs::create_directories(calib);
  json_value stages = json_value::array();
  for (int stage = 0; stage < CALIB_STAGE_COUNT; ++stage) {
    const std::string name = std::string(stage_name(static_cast<calib_stage>(stage))) + ".qub";
    test::write_text(folder_prefix(calib) + name, "calibration " + name);
    const file_digest digest = digest_file(folder_prefix(calib) + name);
    // The recorded folder does not exist in this test; the observation has to look for the file's
    // name in the calibration folder it is given.
    stages.push(json_value::object(
        {{"stage", stage_name(static_cast<calib_stage>(stage))},
         {"file", json_value::object(
                      {{"path", "/elsewhere/" + name}, {"size", digest.size}, {"sha256", digest.sha256}})}}));
  }
  // The band images, each as the record lists it; `altered` with a stamp
  // the file does not bear and a digest its bytes do not have.
  const std::vector<std::string> images = info_of(product::images).files(job);
  // Each image contains its own path, so no two share a digest and a mix-up between them would
  // show.
  for (const std::string& path : images) test::write_text(path, "image " + path);
  // Lists every image as it is on disk, except the one at index `altered`. Passing the number of
  // images alters none, since the index never reaches it.
  const auto listing = [&images](std::size_t altered) {
    json_value list = json_value::array();
    for (std::size_t i = 0; i < images.size(); ++i) {
      const file_digest digest = digest_file(images[i]);
      // The altered entry gets a stamp even where files have none; the others then go without, and
      // have to be verified by their bytes.
      const std::optional<file_stamp> stamp = i == altered ? file_stamp{1, 2, 3, 4, 5} : digest.stamp;
      json_value entry =
          json_value::object({{"path", path_base_name(images[i])},
                              {"size", digest.size},
                              {"sha256", i == altered ? digest_bytes("other", 5).sha256 : digest.sha256}});
      if (stamp) entry.set("stamp", stamp_json(*stamp));
      list.push(std::move(entry));
    }
    // Only the band images have a key. The run asks for no other product, so the missing keys do
    // not stand in the way of a skip.
    return json_value::object({{"images", std::move(list)}});
  };
  const file_digest cube = digest_file(job.cube_path);
  json_value cube_entry =
      json_value::object({{"path", "../a.qub"}, {"size", cube.size}, {"sha256", cube.sha256}});
  if (cube.stamp) cube_entry.set("stamp", stamp_json(*cube.stamp));
  record_reading earlier;
  earlier.found = earlier.ours = true;
  earlier.record = json_value::object({{"version", VERSION},
                                       {"outcome", "converted"},
                                       {"cube", cube_entry},
                                       {"settings", settings_json(run)},
                                       {"stages", stages},
                                       {"products", listing(images.size())}});
  digest_cache digests;

  const skip_observation observed = observe_for_skip(earlier, job, run, cube, calib, digests);
  // One entry for each stage and one for each image: when everything verifies, the observation
  // goes through to the end.
  EXPECT_EQ(observed.calibration.size(), static_cast<std::size_t>(CALIB_STAGE_COUNT));
  EXPECT_EQ(observed.products.size(), images.size());
  for (const auto& [path, now] : observed.products) {
    // Where files have stamps each bears its record's, and none is read.
    EXPECT_EQ(now.read, !cube.stamp) << path;
  }
  EXPECT_TRUE(decide_skip(earlier, observed, job, run).skip);
  // This checks the value only: the digest is the same whether it comes from the record or from
  // the cube's bytes.
  EXPECT_EQ(observe_cube(earlier, job.cube_path, nullptr).sha256, cube.sha256);

  // A band image that the record gives other bytes and another stamp: read,
  // and the decision goes no further.
  record_reading altered = earlier;
  // The change goes into a copy, as the unaltered record is needed again below.
  altered.record->set("products", listing(3));
  const skip_observation after = observe_for_skip(altered, job, run, cube, calib, digests);
  // Images 0, 1 and 2 verify and image 3 does not, which makes four entries; the images after it
  // are not looked at.
  EXPECT_EQ(after.products.size(), 4u);
  EXPECT_TRUE(after.products.at(images[3]).read);
  EXPECT_EQ(decide_skip(altered, after, job, run).reason,
            "Converting again: its band image " + images[3] + " changed");

  // A record that says it failed: nothing is looked at.
  record_reading failed = earlier;
  // Every file still matches, so the empty observation shows that the outcome is looked at before
  // any of them.
  failed.record->set("outcome", "failed");
  const skip_observation none = observe_for_skip(failed, job, run, cube, calib, digests);
  EXPECT_TRUE(none.calibration.empty());
  EXPECT_TRUE(none.products.empty());

  // A cube whose stamp is not the record's is read again.
  test::write_text(job.cube_path, "another cube");
  // The cube now has 12 bytes where the record describes 8. Had the record's digest been handed
  // back for the same path, the two sides would differ.
  EXPECT_EQ(observe_cube(earlier, job.cube_path, nullptr).sha256, digest_file(job.cube_path).sha256);
}

}  // namespace
}  // namespace lamina
