/*
 * Runs a program with its output sent to temporary files and hands back its status and text. The
 * constructor builds the child's environment, looks the program up in it, and starts it; wait()
 * blocks until the end and then reads the files, and the destructor deletes them. Files rather
 * than pipes mean the child cannot stall on a full pipe and its output can be read while it runs.
 * The Windows and POSIX halves define the same small set of functions around `child`, so the class
 * below them is nearly free of platform code.
 */
#include "program_runner.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;
#endif

namespace lamina::test {

namespace fs = std::filesystem;

namespace {

// A captured stream as text (`text`, see read_text), or its bytes as they
// were written.
std::string captured(const fs::path& path, bool text) {
  if (text) return read_text(path);
  const std::vector<unsigned char> bytes = read_bytes(path);
  return {bytes.begin(), bytes.end()};
}

// A fresh name in the temporary folder for one captured stream.
fs::path capture_path(const char* stream) {
  // The process id separates concurrent test processes and the counter separates streams within
  // one, so a first run in process 812 gets lamina-run-812-0.out and lamina-run-812-1.err.
  static std::atomic<int> count{0};
  return fs::temp_directory_path() /
         ("lamina-run-" + std::to_string(process_id()) + "-" + std::to_string(count++) + "." + stream);
}

// The NAME part of a NAME=VALUE entry.
std::string variable_name(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Windows ignores case in variable names, so "Path" there matches "PATH"; elsewhere the two
// differ.
bool same_name(const std::string& a, const std::string& b) {
#ifdef _WIN32
  return CompareStringOrdinal(std::wstring(a.begin(), a.end()).c_str(), -1,
                              std::wstring(b.begin(), b.end()).c_str(), -1, TRUE) == CSTR_EQUAL;
#else
  return a == b;
#endif
}

// The test's environment with the options' entries added or replacing.
std::vector<std::string> child_environment(const std::vector<std::string>& changes) {
  std::vector<std::string> entries;
#ifdef _WIN32
  wchar_t* block = GetEnvironmentStringsW();
  // The block is a row of zero-terminated strings closed by an empty one, hence the step of length
  // plus one.
  for (const wchar_t* at = block; *at != L'\0'; at += wcslen(at) + 1) {
    // A length of -1 makes the count include the terminator, which pop_back() then drops from the
    // entry.
    const int bytes = WideCharToMultiByte(CP_ACP, 0, at, -1, nullptr, 0, nullptr, nullptr);
    std::string entry(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, at, -1, entry.data(), bytes, nullptr, nullptr);
    entry.pop_back();
    entries.push_back(entry);
  }
  FreeEnvironmentStringsW(block);
#else
  for (char** at = environ; *at != nullptr; ++at) entries.emplace_back(*at);
#endif
  for (const std::string& change : changes) {
    bool replaced = false;
    for (std::string& entry : entries) {
      // Entries appended by an earlier change are compared too, so of two changes to one name the
      // later wins: A=1 then A=2 leaves A=2.
      if (same_name(variable_name(entry), variable_name(change))) {
        entry = change;
        replaced = true;
      }
    }
    if (!replaced) entries.push_back(change);
  }
  return entries;
}

// The file of `program` as the system would start it, relative to the
// working folder `folder` or absolute; empty when there is none.
fs::path program_file(const std::string& program, const fs::path& folder,
                      const std::vector<std::string>& environment) {
  // The test is made against the working folder, but a relative path is returned still relative;
  // start() resolves it against the same folder.
  const auto candidate = [&](const fs::path& path) {
    fs::path file = path;
    if (!file.has_extension()) file.replace_filename(program_file_name(file.filename().string()));
    std::error_code ignored;
    return fs::is_regular_file(file.is_absolute() ? file : folder / file, ignored) ? file : fs::path();
  };
  if (program.find_first_of("/\\") != std::string::npos) return candidate(program);
  std::string path_list;
  for (const std::string& entry : environment) {
    // The child's environment is searched, not the test's, so a PATH set in the options decides.
    // The 5 skips "PATH=".
    if (same_name(variable_name(entry), "PATH")) path_list = entry.substr(5);
  }
  // With <= a trailing separator still yields its empty last entry: for "/bin:" the second round
  // starts at 5, the size, and looks in ".". An empty or absent PATH likewise gives one round, in
  // the working folder.
  for (std::size_t from = 0; from <= path_list.size();) {
    std::size_t end = path_list.find(PATH_LIST_SEPARATOR, from);
    if (end == std::string::npos) end = path_list.size();
    const std::string entry = path_list.substr(from, end - from);
    if (const fs::path found = candidate(fs::path(entry.empty() ? "." : entry) / program); !found.empty()) {
      return found;
    }
    from = end + 1;
  }
  return {};
}

}  // namespace

std::vector<std::string> words(const std::string& arguments) {
  std::vector<std::string> split;
  for (std::size_t from = 0; from < arguments.size();) {
    std::size_t end = arguments.find(' ', from);
    if (end == std::string::npos) end = arguments.size();
    // Neighbouring spaces give end == from and add no word, so "a  b" splits into a and b.
    if (end > from) split.push_back(arguments.substr(from, end - from));
    from = end + 1;
  }
  return split;
}

#ifdef _WIN32

long process_id() { return static_cast<long>(GetCurrentProcessId()); }

namespace {

std::wstring wide(const std::string& text) {
  // Passing the length instead of -1 keeps the terminator out of the count; empty text counts 0
  // and gives an empty string.
  const int count = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring converted(static_cast<std::size_t>(count), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), converted.data(), count);
  return converted;
}

// One argument as the C runtime's parser takes it back: quoted when it is
// empty or holds blanks or quotes, with the backslashes before a quote
// doubled.
std::wstring quoted(const std::wstring& argument) {
  // Without blanks or quotes, backslashes are literal to the parser, so a plain path passes
  // unchanged.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are held back until the next character shows their meaning. Before a quote, one
    // becomes three: two for itself and one to escape the quote. Before anything else they are
    // written as they were.
    text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    text += c;
  }
  text.append(2 * backslashes, L'\\');
  return text + L"\"";
}

// The handle must be inheritable for the child to receive it as a stream. The sharing flags let
// output_so_far() read a capture file while the child still holds it open for writing.
HANDLE open_inheritable(const fs::path& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A started program as the system knows it.
struct child {
  PROCESS_INFORMATION process{};
  // True from a successful start until end_status() closes the handles, so it also guards against
  // using them afterwards.
  bool running = false;
};

bool running(const child& started) { return started.running; }

// Starts the file `file` (found by program_file) as typed `program`, its
// streams from `input` and into the two capture files.
void start(child& started, const std::string& program, const std::vector<std::string>& arguments,
           const fs::path& file, const fs::path& folder, const std::vector<std::string>& environment,
           const fs::path& input, const fs::path& output_path, const fs::path& errors_path) {
  // The typed name leads the command line and becomes argv[0]; the file to load is passed
  // separately.
  std::wstring command_line = quoted(wide(program));
  for (const std::string& argument : arguments) command_line += L" " + quoted(wide(argument));
  std::wstring block;
  for (const std::string& entry : environment) block += wide(entry) + L'\0';
  // An extra zero closes the block: A=1 and B=2 become A=1\0B=2\0\0.
  block += L'\0';

  HANDLE in = open_inheritable(input.empty() ? fs::path("NUL") : folder / input, false);
  HANDLE out = open_inheritable(output_path, true);
  HANDLE err = open_inheritable(errors_path, true);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  // CreateProcessW would resolve a relative name against the test's current folder, not the
  // child's, so the path is joined first.
  const fs::path application = file.is_absolute() ? file : folder / file;
  if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE) {
    // The command line is passed as a writable buffer because CreateProcessW may modify it. The
    // wide environment block needs CREATE_UNICODE_ENVIRONMENT.
    started.running = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                     CREATE_UNICODE_ENVIRONMENT, block.data(), folder.c_str(), &startup,
                                     &started.process) != 0;
  }
  // The child has its own inherited copies, so these are closed whether or not the start
  // succeeded.
  for (HANDLE handle : {in, out, err}) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
}

void interrupt(child&) {}

// The handles stay open here; end_status() must still collect the process.
void end_now(child& started) {
  if (started.running) TerminateProcess(started.process.hProcess, 137);
}

// Waits for the end of a running program: its status, see program_result.
int end_status(child& started) {
  WaitForSingleObject(started.process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(started.process.hProcess, &code);
  CloseHandle(started.process.hProcess);
  CloseHandle(started.process.hThread);
  started.running = false;
  // exit(-1) ends with 0xFFFFFFFF, exit(255) with 255: both are the byte
  // 255. Codes beyond a byte either way are exceptions (0xC0000005).
  return code <= 255u || code >= 0xFFFFFF80u ? static_cast<int>(code & 0xFFu) : -1;
}

}  // namespace

#else

long process_id() { return static_cast<long>(getpid()); }

namespace {

// A started program as the system knows it.
struct child {
  pid_t pid = -1;
};

// The test for a positive id also matters to the signals below: kill() with 0 or -1 addresses
// whole groups of processes.
bool running(const child& started) { return started.pid > 0; }

// Starts the file `file` (found by program_file) as typed `program`, its
// streams from `input` and into the two capture files.
void start(child& started, const std::string& program, const std::vector<std::string>& arguments,
           const fs::path& file, const fs::path& folder, const std::vector<std::string>& environment,
           const fs::path& input, const fs::path& output_path, const fs::path& errors_path) {
  // The arrays borrow the strings' storage, which the caller keeps alive through the spawn, and
  // both must end in a null pointer.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  const std::string input_path = input.empty() ? "/dev/null" : (folder / input).string();
  // O_CLOEXEC closes these descriptors in the new program, while the copies made by the dup2
  // actions stay open as 0, 1 and 2.
  const int in = open(input_path.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in >= 0 && out >= 0 && err >= 0) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file is found after the change of folder, as a shell's cd would.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    // posix_spawn does no PATH search, as program_file() has already done it. On failure the id's
    // content is unspecified, so it is reset.
    if (posix_spawn(&started.pid, file.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      started.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  for (const int fd : {in, out, err}) {
    if (fd >= 0) close(fd);
  }
}

void interrupt(child& started) {
  if (started.pid > 0) kill(started.pid, SIGINT);
}

// A program that has ended but was not waited for keeps its id reserved, so the signal cannot hit
// an unrelated process.
void end_now(child& started) {
  if (started.pid > 0) kill(started.pid, SIGKILL);
}

// Waits for the end of a running program: its status, see program_result.
int end_status(child& started) {
  int status = 0;
  // A signal delivered to the test can interrupt the wait, which is then simply repeated.
  while (waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Once collected, the id may be reused by the system, so it must be forgotten.
  started.pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

#endif

struct started_program::state {
  fs::path output_path = capture_path("out");
  fs::path errors_path = capture_path("err");
  child process;
  bool text = true;
};

started_program::started_program(const std::string& program, const std::vector<std::string>& arguments,
                                 const run_options& options)
    : state_(std::make_unique<state>()) {
  state_->text = options.text;
  const fs::path folder = options.folder.empty() ? fs::current_path() : fs::absolute(options.folder);
  const std::vector<std::string> environment = child_environment(options.environment);
#ifdef _WIN32
  std::string typed = program;
  for (char& c : typed) {
    if (c == '/') c = '\\';
  }
#else
  const std::string& typed = program;
#endif
  const fs::path file = program_file(typed, folder, environment);
  // A program that is not found throws nothing: started() is false and wait() returns status -1
  // with empty texts.
  if (file.empty()) return;
  start(state_->process, typed, arguments, file, folder, environment, options.input, state_->output_path,
        state_->errors_path);
}

// Waiting first keeps the files from being removed under a running program, so this blocks until
// the program ends unless kill_now() came before. After an earlier wait() it returns at once. It
// is defined here because unique_ptr needs the complete `state` to delete it.
started_program::~started_program() {
  wait();
  std::error_code ignored;
  fs::remove(state_->output_path, ignored);
  fs::remove(state_->errors_path, ignored);
}

// Stays true for a program that has ended by itself, and turns false once wait() has collected it.
bool started_program::started() const { return running(state_->process); }

std::string started_program::output_so_far() const { return captured(state_->output_path, state_->text); }

// The qualified name is needed: a bare interrupt would find this member instead of the platform
// function.
void started_program::interrupt() { lamina::test::interrupt(state_->process); }

void started_program::kill_now() { end_now(state_->process); }

// The files are read only after the program's end, when its output is complete. A second call
// finds nothing running and returns the default result, status -1.
program_result started_program::wait() {
  program_result result;
  if (!started()) return result;
  result.status = end_status(state_->process);
  result.output = captured(state_->output_path, state_->text);
  result.errors = captured(state_->errors_path, state_->text);
  return result;
}

}  // namespace lamina::test
