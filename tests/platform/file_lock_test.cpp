// The lock of a file: one holder at a time, whether the others are threads
// of this process or other processes, and a wait that a stop request ends.
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "test_support.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

// Do two holders in one process exclude each other, each with its own
// opening, and does the file (made with its folders, empty) stay once the
// lock is dropped?
TEST(FileLock, TwoHoldersExcludeEachOther) {
  test::scratch_dir dir;
  const std::string path = dir / "locks/a.json.lock";
  lock_attempt first = try_lock_file(path);
  ASSERT_FALSE(first.failure) << first.failure->system_error;
  ASSERT_TRUE(first.lock.held());
  EXPECT_TRUE(fs::is_regular_file(path));

  lock_attempt second = try_lock_file(path);
  EXPECT_FALSE(second.lock.held());
  EXPECT_FALSE(second.failure);
  // From another thread alike.
  std::thread([&path] { EXPECT_FALSE(try_lock_file(path).lock.held()); }).join();

  // A lock moved is still held, by its new owner alone.
  file_lock moved = std::move(first.lock);
  EXPECT_FALSE(first.lock.held());
  EXPECT_TRUE(moved.held());
  EXPECT_FALSE(try_lock_file(path).lock.held());

  moved.release();
  EXPECT_FALSE(moved.held());
  second = try_lock_file(path);
  EXPECT_TRUE(second.lock.held());
  second.lock.release();
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(fs::file_size(path), 0u);
}

// Does a waiter take the lock once its holder drops it, and does a stop
// request end a wait with nothing held and no failure?
TEST(FileLock, WaitEndsWhenReleasedOrStopped) {
  test::scratch_dir dir;
  const std::string path = dir / "a.lock";
  lock_attempt holder = try_lock_file(path);
  ASSERT_TRUE(holder.lock.held());

  std::atomic<bool> stop{false};
  lock_attempt stopped;
  std::thread waiter([&] { stopped = lock_file(path, &stop); });
  stop.store(true);
  waiter.join();
  EXPECT_FALSE(stopped.lock.held());
  EXPECT_FALSE(stopped.failure);
  // Raised before: nothing is tried.
  EXPECT_FALSE(lock_file(path, &stop).lock.held());

  lock_attempt taken;
  std::thread taker([&] { taken = lock_file(path, nullptr); });
  holder.lock.release();
  taker.join();
  EXPECT_TRUE(taken.lock.held());
  EXPECT_FALSE(taken.failure);
}

// Is a lock file that cannot be made, or that is not a regular file, a
// failure naming the file, rather than a wait for ever?
TEST(FileLock, FailsWhereNoLockFileCanBe) {
  test::scratch_dir dir;
  fs::create_directories(dir.path() / "folder");
  test::write_text(dir / "plain", "a file, not a folder");
  const struct {
    const char* what;
    std::string path;
    std::string named;  // the file (or folder) the failure names
  } cases[] = {
      {"a folder in its place", dir / "folder", dir / "folder"},
      {"a file in its folder's place", dir / "plain/a.lock", dir / "plain/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::atomic<bool> stop{false};
    const lock_attempt attempt = lock_file(c.path, &stop);
    EXPECT_FALSE(attempt.lock.held());
    ASSERT_TRUE(attempt.failure);
    EXPECT_EQ(fs::path(attempt.failure->path).lexically_normal(), fs::path(c.named).lexically_normal());
    EXPECT_FALSE(failure_reason(*attempt.failure).empty());
  }
#ifndef _WIN32
  const std::string pipe = dir / "pipe.lock";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const lock_attempt attempt = try_lock_file(pipe);
  EXPECT_FALSE(attempt.lock.held());
  ASSERT_TRUE(attempt.failure);
  EXPECT_EQ(failure_reason(*attempt.failure), "not a regular file");
#endif
}

}  // namespace
}  // namespace lamina
