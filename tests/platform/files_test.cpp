// Files as the platform layer opens them to read: only regular files are
// opened, and what is refused says at which step and why.
#include "platform/files.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>

#include "test_support.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

// Is each kind of file opened, or refused with the step and reason a
// reader can tell, without opening what could keep it waiting?
TEST(OpenRegularFile, OpensOnlyRegularFiles) {
  test::scratch_dir dir;
  test::write_text(dir / "cube.qub", "END\n");
  fs::create_directory(dir.path() / "folder.qub");
  EXPECT_TRUE(open_regular_file(dir / "cube.qub").file);

  const opened_file missing = open_regular_file(dir / "missing.qub");
  ASSERT_TRUE(missing.failure);
  EXPECT_EQ(missing.failure->step, file_step::opening);
  EXPECT_EQ(missing.failure->system_error, ENOENT);

  const opened_file folder = open_regular_file(dir / "folder.qub");
  ASSERT_TRUE(folder.failure);
#ifdef _WIN32
  EXPECT_EQ(folder.failure->step, file_step::opening);  // Windows opens no folder as a file
  EXPECT_EQ(folder.failure->system_error, EACCES);
#else
  EXPECT_EQ(folder.failure->step, file_step::reading);
  EXPECT_EQ(folder.failure->system_error, EISDIR);

  // A named pipe with no writer, and a socket: opening either for reading
  // could wait for ever.
  ASSERT_EQ(mkfifo((dir / "pipe.qub").c_str(), 0600), 0);
  const int server = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir / "socket.qub";
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const struct {
    std::string path;
    const char* kind;
  } others[] = {{dir / "pipe.qub", "a named pipe, not a regular file"},
                {socket_path, "a socket, not a regular file"},
                {"/dev/zero", "a device, not a regular file"}};
  for (const auto& other : others) {
    const opened_file opened = open_regular_file(other.path);
    ASSERT_TRUE(opened.failure) << other.path;
    EXPECT_EQ(opened.failure->step, file_step::reading);
    EXPECT_EQ(opened.failure->detail, other.kind);
    EXPECT_FALSE(opened.file);
  }
  close(server);
#endif
}

}  // namespace
}  // namespace lamina
