// lamina-batch against what an archive may hold or a hostile user may hand
// it: files that are no cubes, names that are any bytes, damaged or foreign
// files in its products' places, too little memory, and the leftovers of
// killed runs. One cube fails or is converted again; the run goes on and
// ends with its summary; nothing but the run's own files is touched.
#include <gtest/gtest.h>
#include <sqlite3.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/atomic_write.h"
#include "platform/name_text.h"
#include "test_support.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

class HostileInputs : public ::testing::Test {
 protected:
  test::program_result batch(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"-q"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return dir_.run("lamina-batch", all);
  }

  test::program_dir dir_;
};

// Is a cube that is not a regular file refused at once, without being
// opened for reading (a pipe or a device would keep the run waiting for
// ever) and without a record, while the other cubes convert? A user's file
// beside a folder given as a cube stays byte for byte.
TEST_F(HostileInputs, OnlyRegularFilesAreCubes) {
#ifdef _WIN32
  GTEST_SKIP() << "named pipes, /dev/zero and symbolic links are POSIX";
#else
  dir_.make_cube("in/a.qub");
  fs::create_symlink("/dev/zero", dir_.path() / "in/zero.qub");
  ASSERT_EQ(mkfifo((dir_ / "in/pipe.qub").c_str(), 0600), 0);
  fs::create_directories(dir_.path() / "in/sub");
  test::write_text(dir_ / "in/sub.json", "the user's own notes");
  test::write_text(dir_ / "list.txt", "in/sub\nin/sub/\n");
  // Found by the folder scan, and given by name or in the list.
  const test::program_result result =
      batch({"--failed", "failed.txt", "--list", "list.txt", "-o", "out", "in", "in/pipe.qub"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(test::batch_summary(result), "Converted 1 (0 with problems), skipped 0, failed 4")
      << result.output;
  for (const auto& [cube, reason] : std::vector<std::pair<std::string, std::string>>{
           {"in/pipe.qub", "cannot read: a named pipe, not a regular file"},
           {"in/zero.qub", "cannot read: a device, not a regular file"},
           {"in/sub", "cannot read: Is a directory"},
           {"in/sub/", "cannot read: Is a directory"}}) {
    EXPECT_NE(result.output.find("FAILED " + cube + ": " + reason + "\n"), std::string::npos) << cube;
  }
  EXPECT_EQ(test::read_text(dir_ / "in/sub.json"), "the user's own notes");
  // Records only for what was converted: none for the pipe, the device or
  // the folders (not even a hidden "out/.json").
  std::vector<std::string> records;
  for (const auto& entry : fs::directory_iterator(dir_.path() / "out")) {
    if (entry.path().extension() == ".json" || entry.path().filename() == ".json")
      records.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(records, std::vector<std::string>{"a.json"});
#endif
}

// Does a cube convert whatever bytes its name holds? Its record stays valid
// UTF-8 JSON with the exact name recoverable, its FITS text stays ASCII,
// the console shows control characters escaped, and --failed never makes
// one name two: in its line form a name with a line break is left out and
// said on standard error; -0 carries any name, through --failed and --list.
TEST_F(HostileInputs, NamesAreBytes) {
#ifdef _WIN32
  GTEST_SKIP() << "file names of arbitrary bytes (Windows names are in its code page)";
#else
  const std::string latin1 = "caf\xE9";
  const std::string escape = "esc\x1B[31mRED";
  const std::string unicode =
      "\xC3\xBCn\xC3\xAF\xE2\x82\xAC"
      "ode";
  for (const std::string& name : {latin1, escape, unicode}) dir_.make_cube("in/" + name + ".qub");
  const std::string broken = "in/bad\nvictim.qub";
  test::write_text(dir_ / broken, "END\r\n");  // refused: it fails, and must be listed
  dir_.make_cube("victim.qub");                // a file outside the archive

  const test::program_result result = batch({"--fits", "--failed", "failed.txt", "-o", "out", "in"});
  EXPECT_EQ(test::batch_summary(result), "Converted 3 (0 with problems), skipped 0, failed 1")
      << result.output;
  EXPECT_EQ(result.output.find('\x1B'), std::string::npos) << "a raw escape reached the console";
  // Every line, the conversion's own ERROR line too, shows the name whole.
  EXPECT_NE(result.output.find("ERROR reading in/bad\\x0Avictim.qub! "), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("\nvictim.qub"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("FAILED in/bad\\x0Avictim.qub: label refused"), std::string::npos)
      << result.output;
  EXPECT_EQ(test::read_text(dir_ / "failed.txt"), "");
  EXPECT_NE(result.errors.find("in/bad\\x0Avictim.qub holds a line break: it is not listed in failed.txt"),
            std::string::npos)
      << result.errors;

  for (const std::string& name : {latin1, escape, unicode}) {
    SCOPED_TRACE(printable(name));
    std::ifstream in(dir_ / ("out/" + name + ".json"), std::ios::binary);
    const nlohmann::json record = nlohmann::json::parse(in, nullptr, false);  // strict UTF-8
    ASSERT_FALSE(record.is_discarded());
    const nlohmann::json& cube = record["cube"];
    const std::string exact = cube.contains("path_bytes")
                                  ? unescaped_bytes(cube["path_bytes"].get<std::string>()).value_or("")
                                  : cube["path"].get<std::string>();
    EXPECT_EQ(exact, "../in/" + name + ".qub");
    EXPECT_EQ(cube.contains("path_bytes"), name == latin1);
    // The FITS header and table: printable ASCII only.
    const std::vector<unsigned char> fits = test::read_bytes(dir_ / ("out/" + name + ".fits"));
    ASSERT_GT(fits.size(), 2880u * 2);
    std::string header(fits.begin(), fits.begin() + 2880);
    EXPECT_NE(header.find(escaped_bytes("in/" + name + ".qub")), std::string::npos);
    for (const unsigned char byte : header) ASSERT_TRUE(byte >= 0x20 && byte <= 0x7E);
  }

  // -0: the broken name goes through --failed and back through --list whole,
  // and the file outside the archive is not touched.
  const test::program_result listed = batch({"-0", "--failed", "failed0.txt", "-o", "out", "in"});
  EXPECT_EQ(test::read_text(dir_ / "failed0.txt"), std::string(broken) + '\0');
  const test::program_result retried = batch({"-0", "--list", "failed0.txt", "-o", "again"});
  EXPECT_EQ(test::batch_summary(retried), "Converted 0 (0 with problems), skipped 0, failed 1");
  EXPECT_FALSE(fs::exists(dir_.path() / "again/victim.json"));
#endif
}

// Is a stop request honoured at once while a worker reads a huge cube file
// for its digest? A sparse file of 64 GiB takes that worker minutes to read
// and hash; the run must end within a few seconds (the bound leaves room for
// a loaded, sanitized build).
TEST_F(HostileInputs, StopIsHonouredWhileAHugeCubeIsRead) {
#ifdef _WIN32
  GTEST_SKIP() << "SIGINT: make windows-test stops lamina-batch.exe with Wine's Ctrl-C";
#else
  dir_.make_cube("in/a.qub");
  test::write_text(dir_ / "in/huge.qub", "END\r\n");
  fs::resize_file(dir_.path() / "in/huge.qub", std::uintmax_t{64} << 30);
  test::started_program run("./lamina-batch", {"-j", "1", "-o", "out", "in/huge.qub", "in/a.qub"},
                            {dir_.path(), {}, {}});
  ASSERT_TRUE(run.started());
  // The list is sorted: a.qub converts first; once its record is there, the
  // worker is reading huge.qub.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(dir_.path() / "out/a.json") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(dir_.path() / "out/a.json"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto asked = std::chrono::steady_clock::now();
  run.interrupt();
  const test::program_result result = run.wait();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  EXPECT_EQ(result.status, 130);
  // huge.qub is abandoned while its digest is read: not started.
  EXPECT_NE(result.output.find("Interrupted: 1 cubes not started"), std::string::npos) << result.output;
#endif
}

// Does a run under any limit of its address space end with its summary,
// each cube converted or failed for want of memory, and the products of the
// failed ones taken back?
TEST_F(HostileInputs, TooLittleMemoryFailsCubesNotTheRun) {
#ifdef _WIN32
  GTEST_SKIP() << "the limit of the address space (ulimit -v) is POSIX";
#elif defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "ulimit -v limits the address space, which a sanitized program reserves in terabytes";
#else
  for (const char* cube : {"a", "b", "c", "d"}) dir_.make_cube(std::string("in/") + cube + ".qub");
  for (const int megabytes : {40, 70, 90, 110, 130, 200}) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    const std::string out = "out" + std::to_string(megabytes);
    const test::program_result result =
        test::run_program("sh",
                          {"-c", "ulimit -v " + std::to_string(megabytes * 1024) +
                                     "; exec ./lamina-batch -q -j 2 --fits --preview -o " + out + " in"},
                          {dir_.path(), {}, {}});
    ASSERT_TRUE(result.status == 0 || result.status == 1) << result.status << "\n"
                                                          << result.output << result.errors;
    ASSERT_NE(result.output.find("Converted "), std::string::npos) << result.output << result.errors;
    // A failed cube keeps no product; one converted keeps all of them.
    for (const char* cube : {"a", "b", "c", "d"}) {
      const bool failed = result.output.find(std::string("FAILED in/") + cube + ".qub") != std::string::npos;
      if (failed) {
        EXPECT_NE(result.output.find(std::string("FAILED in/") + cube + ".qub: out of memory"),
                  std::string::npos)
            << result.output;
      }
      int images = 0;
      if (fs::is_directory(dir_.path() / out)) {
        for (const auto& entry : fs::directory_iterator(dir_.path() / out)) {
          images += entry.path().filename().string().rfind(std::string(cube) + " - [", 0) == 0;
        }
      }
      EXPECT_EQ(images, failed ? 0 : 352) << cube;
    }
  }
#endif
}

// Are the temporary files of a run that was killed removed by a later run
// in the same folder, and one that a living writer still holds kept?
TEST_F(HostileInputs, TemporaryFilesOfKilledRunsAreRemoved) {
  dir_.make_cube("in/a.qub");
  fs::create_directory(dir_.path() / "out");
  const std::string out = (dir_.path() / "out").string() + "/";
  std::string left;
  std::FILE* killed = create_temporary_file(out, left);  // as a killed run leaves it
  ASSERT_NE(killed, nullptr);
  std::fclose(killed);
  std::string held;
  std::FILE* living = create_temporary_file(out, held);  // a run still writing
  ASSERT_NE(living, nullptr);
  EXPECT_EQ(batch({"-o", "out", "in"}).status, 0);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(held));
  std::fclose(living);
}

// Do runs killed half-way (SIGKILL: nothing tidied up) leave an archive
// that a resumed run completes, with every product verified and no
// temporary file left? And do two runs writing into one folder at once
// both finish, their products whole?
TEST_F(HostileInputs, KilledRunsResumeAndRunsShareAFolder) {
  constexpr int CUBES = 12;
  for (int i = 0; i < CUBES; ++i) dir_.make_cube("in/c" + std::to_string(10 + i) + ".qub");
  const std::vector<std::string> run = {"-j", "2", "--fits", "--preview", "-o", "out", "in"};
  for (int kill = 0; kill < 3; ++kill) {
    std::vector<std::string> arguments = {"--skip-existing"};
    arguments.insert(arguments.end(), run.begin(), run.end());
    test::started_program killed("./lamina-batch", arguments, {dir_.path(), {}, {}});
    ASSERT_TRUE(killed.started());
    // Killed once it is under way: after its first cube, while others are
    // being written.
    for (int wait = 0; wait < 3000 && killed.output_so_far().find("==> ") == std::string::npos; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    killed.kill_now();
    killed.wait();
  }
  std::vector<std::string> resume = {"-q", "--skip-existing"};
  resume.insert(resume.end(), run.begin(), run.end());
  const test::program_result resumed = dir_.run("lamina-batch", resume);
  EXPECT_EQ(resumed.status, 0) << resumed.output;
  const test::program_result verified = dir_.run("lamina-batch", resume);
  EXPECT_EQ(test::batch_summary(verified), "Converted 0 (0 with problems), skipped 12, failed 0");
  const auto temporaries = [this](const std::string& folder) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(dir_.path() / folder))
      count += entry.path().filename().string().rfind(".lamina-", 0) == 0;
    return count;
  };
  EXPECT_EQ(temporaries("out"), 0);

  // Two runs into one folder at once: the same cubes, in shares that
  // overlap.
  std::vector<std::string> shared = {"-q", "-o", "both"};
  std::vector<std::string> first = shared, second = shared;
  for (int i = 0; i < CUBES; ++i) {
    const std::string cube = "in/c" + std::to_string(10 + i) + ".qub";
    if (i < 8) first.push_back(cube);
    if (i >= 4) second.push_back(cube);
  }
  test::started_program one("./lamina-batch", first, {dir_.path(), {}, {}});
  test::started_program two("./lamina-batch", second, {dir_.path(), {}, {}});
  EXPECT_EQ(one.wait().status, 0);
  EXPECT_EQ(two.wait().status, 0);
  std::vector<std::string> check = {"-q", "--skip-existing", "-o", "both", "in"};
  EXPECT_EQ(test::batch_summary(dir_.run("lamina-batch", check)),
            "Converted 0 (0 with problems), skipped 12, failed 0");
  EXPECT_EQ(temporaries("both"), 0);

  // Three runs converting the very same cubes into one folder at once, one
  // of them with --skip-existing: each cube's lock makes them take turns, and
  // each decides by the record the one before left (converting again, its
  // files then the program's, or skipping), so that none fails a cube.
  const std::vector<std::string> cubes = {"in/c10.qub", "in/c11.qub", "in/c12.qub"};
  std::vector<std::string> same = {"-q", "--fits", "--preview", "-o", "same"};
  same.insert(same.end(), cubes.begin(), cubes.end());
  std::vector<std::string> same_or_skip = same;
  same_or_skip.insert(same_or_skip.begin(), "--skip-existing");
  std::vector<std::unique_ptr<test::started_program>> runs;
  for (const auto* arguments : {&same, &same_or_skip, &same})
    runs.push_back(std::make_unique<test::started_program>("./lamina-batch", *arguments,
                                                           test::run_options{dir_.path(), {}, {}}));
  for (std::size_t run = 0; run < runs.size(); ++run) {
    const test::program_result result = runs[run]->wait();
    EXPECT_EQ(result.status, 0) << result.output;
    const std::string summary = test::batch_summary(result);
    if (run != 1) {
      EXPECT_EQ(summary, "Converted 3 (0 with problems), skipped 0, failed 0") << result.output;
    } else {
      EXPECT_NE(summary.find(", failed 0"), std::string::npos) << result.output;
    }
  }
  EXPECT_EQ(test::batch_summary(dir_.run("lamina-batch", same_or_skip)),
            "Converted 0 (0 with problems), skipped 3, failed 0");
  EXPECT_EQ(temporaries("same"), 0);
}

// Does a record edited to name a file outside its cube's product places (a
// file of the user's beyond the folder, by "path" or by "path_bytes", or
// another cube's band image) own nothing: a rerun, with or without
// --skip-existing, leaves that file byte for byte and says so in one line
// naming the record?
TEST_F(HostileInputs, RecordsOwnOnlyTheirCubesProducts) {
  dir_.make_cube("in/a.qub");
  dir_.make_cube("in/b.qub");
  fs::create_directories(dir_.path() / "home");
  test::write_text(dir_ / "home/thesis.txt", "years of work");
  const struct {
    const char* key;
    const char* value;
    const char* victim;
  } edits[] = {{"path", "../home/thesis.txt", "home/thesis.txt"},
               {"path_bytes", "../home/thesis.txt", "home/thesis.txt"},
               {"path", "b - [000] 0.35054.png", "out/b - [000] 0.35054.png"}};
  for (const auto& edit : edits) {
    // Each run after the edit fails the cube and writes its record anew.
    for (const char* skip : {"--skip-existing", "--fits"}) {
      ASSERT_EQ(batch({"--overwrite", "-o", "out", "in"}).status, 0);
      const std::string victim = test::read_text(dir_ / edit.victim);
      nlohmann::ordered_json record = nlohmann::ordered_json::parse(test::read_text(dir_ / "out/a.json"));
      record["products"]["images"][0][edit.key] = edit.value;
      test::write_text(dir_ / "out/a.json", record.dump());
      const test::program_result rerun = dir_.run("lamina-batch", {skip, "-o", "out", "in/a.qub"});
      EXPECT_EQ(test::read_text(dir_ / edit.victim), victim) << edit.key << " " << edit.value << " " << skip;
      EXPECT_NE(rerun.output.find("Not trusting its record " + test::native("out/a.json") + " names " +
                                  edit.value + ", which is none of its band image files"),
                std::string::npos)
          << rerun.output;
      EXPECT_EQ(rerun.status, 1) << rerun.output;  // its band images are no longer known as its own
    }
  }
}

// Does a run past the limit on a file's size (ulimit -f) fail the cubes
// that outgrow it as on a full disk and end with its summary; and does a
// stop request end a run whose catalogue waits for another writer's lock at
// once, with its summary, instead of after the wait of a minute?
TEST_F(HostileInputs, LimitsAndStopsEndARunWithItsSummary) {
#ifdef _WIN32
  GTEST_SKIP() << "ulimit -f and signals are POSIX";
#else
  dir_.make_cube("in/a.qub");
  dir_.make_cube("in/b.qub");
  const test::program_result limited = test::run_program(
      "sh", {"-c", "ulimit -f 1500; exec ./lamina-batch -q --fits -o limited in"}, {dir_.path(), {}, {}});
  EXPECT_EQ(limited.status, 1) << limited.errors;
  EXPECT_EQ(test::batch_summary(limited), "Converted 0 (0 with problems), skipped 0, failed 2")
      << limited.output;
  EXPECT_NE(limited.output.find("FAILED in/a.qub: cannot write its FITS file " +
                                test::native("limited/a.fits") + ": File too large"),
            std::string::npos)
      << limited.output;

  ASSERT_EQ(batch({"--catalog", "cat.db", "-o", "first", "in/a.qub"}).status, 0);
  test::started_program run("./lamina-batch", {"-q", "--catalog", "cat.db", "-o", "out", "in"},
                            {dir_.path(), {}, {}});
  ASSERT_TRUE(run.started());
  // The output folder is made once the catalogue is open, and before any
  // cube is converted: then another writer takes the catalogue's lock, so
  // that the run's entries wait for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(dir_.path() / "out") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "cat.db").c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 10000);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The summary comes before the catalogue's last entries are written:
  // once it is out, the run waits for the lock held here.
  while (run.output_so_far().find("Converted ") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_NE(run.output_so_far().find("Converted "), std::string::npos);
  const auto asked = std::chrono::steady_clock::now();
  run.interrupt();
  const test::program_result result = run.wait();
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  // Well within the minute another writer is waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20));
  EXPECT_EQ(result.status, 130);
  EXPECT_EQ(test::batch_summary(result), "Converted 2 (0 with problems), skipped 0, failed 0")
      << result.output;
#endif
}

}  // namespace
}  // namespace lamina
