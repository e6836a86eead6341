// The gallery's pages in a real browser, for the tests: Debian's chromium,
// headless, opens a copy of a page with a script of the test at its end,
// which reports what it found in <pre id="check">, read back from the DOM
// chromium dumps.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace lamina {

namespace fs = std::filesystem;

// Whether a browser test cannot run here: no chromium, or Windows.
inline bool browser_missing() {
#ifdef _WIN32
  return true;
#else
  return test::run_program("chromium", {"--version"}).status != 0;
#endif
}

// A URL's %XX decoded: a relative link of the gallery back to a path, or
// what encodeURIComponent() made of a text back to its UTF-8.
inline std::string decoded(const std::string& url) {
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

// A copy of `page` in its folder, named `copy`, with a script of the test
// at the end of its body, which reports in <pre id="check">.
inline void inject(const fs::path& page, const std::string& copy, const std::string& script) {
  std::string html = test::read_text(page);
  html.insert(html.find("</body>"), "<script>\n" + script + "\n</script>\n");
  test::write_text((page.parent_path() / copy).string(), html);
}

// What the test's script reported (%XX kept), and what the pages wrote on
// the console.
struct browsed {
  std::string check;
  std::vector<std::string> console;
};

// Debian's chromium, headless, as root without its sandbox: the page's DOM
// once its timers are done (virtual time).
inline std::vector<std::string> browser_flags(const fs::path& profile) {
  return {"--headless",
          "--no-sandbox",
          "--disable-gpu",
          "--disable-quic",
          "--no-first-run",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--user-data-dir=" + profile.string(),
          "--virtual-time-budget=10000"};
}

// The page's report, and a screenshot of it at 1280 x 900 when asked.
// Chromium now and then crashes before it shows any page on a loaded
// machine (the sanitizer suite beside it): a run that dumped no page at all
// is tried again, up to twice. A page whose script fails is still dumped,
// without the report, and fails the test.
inline browsed browse(const fs::path& page, const fs::path& profile, const std::string& screenshot = "") {
  std::vector<std::string> arguments = browser_flags(profile);
  if (!screenshot.empty())
    arguments.insert(arguments.end(), {"--window-size=1280,900", "--screenshot=" + screenshot});
  arguments.insert(arguments.end(),
                   {"--enable-logging=stderr", "--v=0", "--dump-dom", "file://" + page.string()});
  test::program_result result;
  for (int attempt = 0; attempt < 3 && result.output.find("<html") == std::string::npos; ++attempt) {
    result = test::run_program("chromium", arguments);
  }
  browsed seen;
  // Found without std::regex, whose matcher recurses once per character:
  // a long report would overflow the stack.
  const std::size_t opening = result.output.find("<pre id=\"check\"");
  const std::size_t start = opening == std::string::npos ? opening : result.output.find('>', opening);
  const std::size_t end = start == std::string::npos ? start : result.output.find("</pre>", start);
  if (end != std::string::npos) seen.check = result.output.substr(start + 1, end - start - 1);
  EXPECT_FALSE(seen.check.empty()) << "the test's script did not report:\n" << result.output << result.errors;
  std::istringstream errors(result.errors);
  for (std::string line; std::getline(errors, line);) {
    if (line.find(":CONSOLE") != std::string::npos) seen.console.push_back(line);
  }
  return seen;
}

// The lines of `check` that begin with `word`, each without it.
inline std::vector<std::string> lines_of(const std::string& check, const std::string& word) {
  std::vector<std::string> found;
  std::istringstream lines(check);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, word.size() + 1, word + " ") == 0) found.push_back(line.substr(word.size() + 1));
  }
  return found;
}

inline std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> found;
  for (std::string word; in >> word;) found.push_back(word);
  return found;
}

// The scripts the browser tests add. Each waits for its page, then reports.
inline const char* const WAIT = R"(
const until = async test => { while (!test()) await new Promise(done => setTimeout(done, 10)); };
const loaded = pictures => Promise.all(pictures.map(picture => picture.complete ? null
    : new Promise(done => { picture.onload = done; picture.onerror = done; })));
const report = lines => {
  const out = document.createElement('pre');
  out.id = 'check';
  out.hidden = true;
  out.textContent = lines.join('\n');
  document.body.appendChild(out);
};
)";

}  // namespace lamina
