// A fault of a mapped file that shrank under the process ends the work that
// met it, not the process; the same thread goes on, and so does work
// without faults.
#include "platform/mapping_faults.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "test_support.h"

namespace lamina {
namespace {

TEST(MappingFaults, AShrunkMappingEndsTheWorkNotTheProcess) {
  int sum = 0;
  EXPECT_TRUE(survive_mapping_faults([&] { sum = 2 + 2; }));
  EXPECT_EQ(sum, 4);
#ifdef _WIN32
  GTEST_SKIP() << "SIGBUS is POSIX";
#else
  test::scratch_dir dir;
  const std::string path = dir / "index";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  const long page = sysconf(_SC_PAGESIZE);
  ASSERT_EQ(ftruncate(fd, page), 0);
  auto* mapped = static_cast<volatile char*>(
      mmap(nullptr, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ASSERT_NE(static_cast<const volatile void*>(mapped), MAP_FAILED);
  mapped[0] = 1;
  ASSERT_EQ(ftruncate(fd, 0), 0);  // another process shrinks the file
  bool reached_the_end = false;
  EXPECT_FALSE(survive_mapping_faults([&] {
    mapped[0] = 2;  // SIGBUS
    reached_the_end = true;
  }));
  EXPECT_FALSE(reached_the_end);
  // Faults nested in faultless work end the inner work only.
  bool outer_went_on = false;
  EXPECT_TRUE(survive_mapping_faults([&] {
    EXPECT_FALSE(survive_mapping_faults([&] { mapped[0] = 3; }));
    outer_went_on = true;
  }));
  EXPECT_TRUE(outer_went_on);
  munmap(const_cast<char*>(mapped), static_cast<std::size_t>(page));
  close(fd);
#endif
}

}  // namespace
}  // namespace lamina
