// Starting the built programs from the tests without a shell: posix_spawn on
// POSIX systems, CreateProcess on Windows. Standard output and standard
// error go to files of their own and come back as text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace lamina::test {

struct program_result {
  // The exit status as a byte, as POSIX systems report it (a status of -1
  // is 255 on every platform); -1 when the program could not be started or
  // did not end through exit (a signal, a Windows exception).
  int status = -1;
  std::string output;  // standard output, as text (LINE_END read as "\n") unless asked for bytes
  std::string errors;  // standard error, as text unless asked for bytes
};

struct run_options {
  std::filesystem::path folder;  // the working folder; empty: the test's own
  // Standard input from this file (relative to the working folder); empty:
  // an empty input.
  std::filesystem::path input;
  std::vector<std::string> environment;  // NAME=VALUE, added to or replacing the test's
  bool text = true;                      // false: the output's bytes as written
};

// The line end of text the programs write: "\r\n" on Windows.
#ifdef _WIN32
constexpr const char* LINE_END = "\r\n";
#else
constexpr const char* LINE_END = "\n";
#endif

// The file name of a program: "lamina", or "lamina.exe" on Windows.
inline std::string program_file_name(const std::string& program) {
#ifdef _WIN32
  return program + ".exe";
#else
  return program;
#endif
}

// The separator of the folders listed in PATH.
#ifdef _WIN32
constexpr char PATH_LIST_SEPARATOR = ';';
#else
constexpr char PATH_LIST_SEPARATOR = ':';
#endif

inline std::vector<unsigned char> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Text as the platform writes it into a file opened as text ("\r\n"
// line ends on Windows), read back as text: a bare "\n" stays.
inline std::string read_text(const std::filesystem::path& path) {
  const std::vector<unsigned char> bytes = read_bytes(path);
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
#ifdef _WIN32
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
#endif
    text += static_cast<char>(bytes[i]);
  }
  return text;
}

// A program started as `program` with `arguments`. `program` is the name as a
// user types it, which the program sees as its argv[0]: a path with a
// separator, relative to the working folder, or a name looked up in the
// folders of PATH (the PATH of options.environment when it sets one;
// relative folders are taken from the working folder). On Windows a '/' in
// it is typed as '\', and ".exe" is added to find the file.
class started_program {
 public:
  started_program(const std::string& program, const std::vector<std::string>& arguments,
                  const run_options& options = {});
  ~started_program();
  started_program(const started_program&) = delete;
  started_program& operator=(const started_program&) = delete;

  bool started() const;
  // What the program has written to its standard output so far.
  std::string output_so_far() const;
  // Sends SIGINT (POSIX systems only).
  void interrupt();
  // Ends the program at once, as SIGKILL does, giving it no chance to tidy
  // up.
  void kill_now();
  // Waits for the end and collects the status and the text; once.
  program_result wait();

 private:
  struct state;
  std::unique_ptr<state> state_;
};

inline program_result run_program(const std::string& program, const std::vector<std::string>& arguments,
                                  const run_options& options = {}) {
  return started_program(program, arguments, options).wait();
}

// The words of a command line's arguments, split at single spaces (for tests
// whose arguments contain none).
std::vector<std::string> words(const std::string& arguments);

// This process's id, to tell scratch folders of concurrent runs apart.
long process_id();

}  // namespace lamina::test
