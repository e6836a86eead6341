// Names are bytes: their readable, escaped and printable forms.
#include "platform/name_text.h"

#include <gtest/gtest.h>

namespace lamina {
namespace {

// Is every name told right as UTF-8 or not, shown with replacement
// characters where it is not, escaped to ASCII and back to the same bytes,
// and printed without its control characters?
TEST(NameText, EveryFormOfAName) {
  const struct {
    std::string name;
    bool utf8;
    const char* readable;
    const char* escaped;
    const char* printable;
  } cases[] = {
      {"plain.qub", true, "plain.qub", "plain.qub", "plain.qub"},
      {"caf\xE9.qub", false, "caf\xEF\xBF\xBD.qub", "caf%E9.qub", "caf\xE9.qub"},  // Latin-1
      {"\xC3\xBCn\xC3\xAF\xE2\x82\xAC"
       "ode.qub",
       true,
       "\xC3\xBCn\xC3\xAF\xE2\x82\xAC"
       "ode.qub",
       "%C3%BCn%C3%AF%E2%82%ACode.qub",
       "\xC3\xBCn\xC3\xAF\xE2\x82\xAC"
       "ode.qub"},
      {"in/bad\nvictim.qub", true, "in/bad\nvictim.qub", "in/bad%0Avictim.qub", "in/bad\\x0Avictim.qub"},
      {"esc\x1B[31mRED.qub", true, "esc\x1B[31mRED.qub", "esc%1B[31mRED.qub", "esc\\x1B[31mRED.qub"},
      {"100%.qub", true, "100%.qub", "100%25.qub", "100%.qub"},
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "%ED%A0%80",
       "\xED\xA0\x80"},                                                       // a surrogate
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD", "%C0%AF", "\xC0\xAF"},  // an overlong '/'
      {"\xF0\x9F\x98", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "%F0%9F%98",
       "\xF0\x9F\x98"},                                                      // cut short
      {std::string("nul\0in", 6), true, nullptr, "nul%00in", "nul\\x00in"},  // readable: the same bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.name));
    EXPECT_EQ(is_valid_utf8(c.name), c.utf8);
    EXPECT_EQ(readable_utf8(c.name), c.readable != nullptr ? std::string(c.readable) : c.name);
    EXPECT_EQ(escaped_bytes(c.name), c.escaped);
    EXPECT_EQ(unescaped_bytes(c.escaped), c.name);
    EXPECT_EQ(printable(c.name), c.printable);
  }
}

// Is a text that no escaping gives refused rather than read as some name?
TEST(NameText, RefusesWhatIsNoEscapedName) {
  for (const char* text : {"%", "%4", "%G0", "a%zz", "caf\xE9", "tab\there"}) {
    EXPECT_EQ(unescaped_bytes(text), std::nullopt) << printable(text);
  }
  EXPECT_EQ(unescaped_bytes("%41%62"), "Ab");
}

}  // namespace
}  // namespace lamina
