/*
 * Checks how the text label at the head of a cube file becomes a cube_label, and which labels are
 * then refused. Single lines go through apply_label_line, which changes the label it is given and
 * returns true once END is met; read_label does the same from an open file, piece by piece. The
 * filled label then goes to label_problem for the verdict and to band_centers for the parsed list,
 * while unquoted and iso_calendar_time are tried on plain text. The cases are mostly tables run
 * against a fresh cube_label, so a field the input does not mention shows its default.
 */
#include "cube/cube_label.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cube/cube_reader.h"
#include "test_support.h"

namespace lamina {
namespace {

// One input with the check to run on the label it gives. The line tests put a single line in it,
// IdentityTextsComeFromWholeLines the text of a whole file.
struct keyword_case {
  std::string line;
  std::function<void(const cube_label&)> check;
};

// How the keyword and conversion rules read single label lines.
TEST(LabelLine, KeywordFormsAndConversions) {
  // Numbers beyond the int range stop at its limits: 99999999999 gives 2147483647, and
  // -99999999999 gives the lowest int. Text without digits reads as 0, which is why CORE_NULL =
  // N/A gives 0. Keywords must match in case, so a case in lower or mixed letters expects the
  // default to remain.
  const std::vector<keyword_case> cases = {
      {"   CORE_ITEMS = (16,352,4)\r\n",
       [](const cube_label& l) {
         // The items stand in the order samples, bands, lines, so the second is the band count and
         // the third the height.
         EXPECT_EQ(l.swath_width, 16);
         EXPECT_EQ(l.band_count, 352);
         EXPECT_EQ(l.swath_height, 4);
       }},
      {"CORE_ITEMS=(16,352,4)", [](const cube_label& l) { EXPECT_EQ(l.swath_height, 4); }},
      {"CORE_ ITEMS = (16,352,4)\n", [](const cube_label& l) { EXPECT_EQ(l.swath_width, 16); }},
      {"core_items = (16,352,4)\n", [](const cube_label& l) { EXPECT_EQ(l.swath_width, 64); }},
      {"CORE_ITEMS = (16, 351, 4)\n",
       [](const cube_label& l) {
         // Any band count is stored as written here; it is label_problem that refuses 351.
         EXPECT_EQ(l.band_count, 351);
         EXPECT_EQ(l.swath_height, 4);
       }},
      // White space before a comma stops the scan after the first item.
      {"CORE_ITEMS = (16 ,351,4)\n",
       [](const cube_label& l) {
         EXPECT_EQ(l.swath_width, 16);
         // The label's 351 and 4 are never reached, so these two are the defaults, 352 bands and
         // 64 lines.
         EXPECT_EQ(l.band_count, 352);
         EXPECT_EQ(l.swath_height, 64);
       }},
      // Only spaces are skipped after '='; a tab makes '(' fail.
      {"CORE_ITEMS =\t(16,352,4)\n", [](const cube_label& l) { EXPECT_EQ(l.swath_width, 64); }},
      {"CORE_ITEMS = (99999999999,352,4)\n",
       [](const cube_label& l) { EXPECT_EQ(l.swath_width, 2147483647); }},
      {"^QUBE =         47\r\n",
       [](const cube_label& l) {
         // The record number is kept as written, counting from 1, unlike the offsets below:
         // X_OFFSET and Z_OFFSET are stored less one, so 33 gives 32, and "none" reads as 0 and
         // gives -1, which label_problem later refuses.
         EXPECT_EQ(l.qube_record, 47);
         // The flag tells a value the label gave from one left at its default; label_problem needs
         // it to report a missing keyword.
         EXPECT_TRUE(l.has_qube_record);
       }},
      {"X_OFFSET = 1\n", [](const cube_label& l) { EXPECT_EQ(l.x_offset, 0); }},
      {"Z_OFFSET = 33\n", [](const cube_label& l) { EXPECT_EQ(l.z_offset, 32); }},
      {"X_OFFSET = none\n", [](const cube_label& l) { EXPECT_EQ(l.x_offset, -1); }},
      {"SUFFIX_ITEMS = (1,4,0)\r\n",
       [](const cube_label& l) {
         EXPECT_EQ(l.suffix_samples, 1);
         EXPECT_EQ(l.suffix_bands, 4);
         EXPECT_TRUE(l.has_suffix_samples && l.has_suffix_bands);
       }},
      {"SUFFIX_ITEMS = (2)\n",
       [](const cube_label& l) {
         // Each item has its own flag, so a list that stops early leaves the later ones marked as
         // absent.
         EXPECT_EQ(l.suffix_samples, 2);
         EXPECT_TRUE(l.has_suffix_samples);
         EXPECT_FALSE(l.has_suffix_bands);
       }},
      {"EXPOSURE_DURATION = (320.000000,-999.000000)\r\n",
       [](const cube_label& l) {
         EXPECT_EQ(l.exposure_ir, 320.0f);
         // A negative exposure is stored as it stands, and counts as given.
         EXPECT_EQ(l.exposure_vis, -999.0f);
         EXPECT_TRUE(l.has_exposure_ir && l.has_exposure_vis);
       }},
      {"SAMPLING_MODE_ID = (\"HI-RES\",\"NORMAL\")\r\n",
       [](const cube_label& l) {
         // The mode texts keep their quotes, unlike the identity texts further down. Code that
         // compares modes must allow for both the quoted and the bare form.
         EXPECT_EQ(l.sampling_mode_ir, "\"HI-RES\"");
         EXPECT_EQ(l.sampling_mode_vis, "\"NORMAL\"");
       }},
      {"SAMPLING_MODE_ID = (\"NORMAL\")\n",
       [](const cube_label& l) {
         // The first item ends at a comma. With none in the list it runs on and takes the closing
         // parenthesis with it, though not the line end.
         EXPECT_EQ(l.sampling_mode_ir, "\"NORMAL\")");
         EXPECT_TRUE(l.has_sampling_mode_ir);
         EXPECT_FALSE(l.has_sampling_mode_vis);
       }},
      // Texts keep every character, and are not cut at a field size.
      {"BACKGROUND_SAMPLING_MODE_ID = (\"ZERO_SUB\", \"ZERO_SUB\")\n",
       [](const cube_label& l) {
         EXPECT_EQ(l.background_mode_ir, "\"ZERO_SUB\"");
         // The blank after the comma belongs to the second item; it is not trimmed.
         EXPECT_EQ(l.background_mode_vis, " \"ZERO_SUB\"");
       }},
      {"BACKGROUND_SAMPLING_MODE_ID = (SINGLE,ZERO_SUB)\n",
       [](const cube_label& l) {
         EXPECT_EQ(l.background_mode_ir, "SINGLE");
         EXPECT_EQ(l.background_mode_vis, "ZERO_SUB");
       }},
      {"SAMPLING_MODE_ID = (\"A_MODE_NAME_LONGER_THAN_TWENTY\",\"NORMAL\")\n",
       [](const cube_label& l) { EXPECT_EQ(l.sampling_mode_ir, "\"A_MODE_NAME_LONGER_THAN_TWENTY\""); }},
      // Special core values: as atol reads them, each into its own field.
      {"   CORE_NULL = -1000\r\n",
       [](const cube_label& l) {
         EXPECT_EQ(l.core_null, -1000);
         // The neighbouring special value still has its default, so CORE_NULL wrote to its own
         // field alone.
         EXPECT_EQ(l.core_low_repr_saturation, -32767);
       }},
      {"CORE_LOW_REPR_SATURATION = -32000",
       [](const cube_label& l) { EXPECT_EQ(l.core_low_repr_saturation, -32000); }},
      {"CORE_LOW_INSTR_SATURATION = -32001",
       [](const cube_label& l) { EXPECT_EQ(l.core_low_instr_saturation, -32001); }},
      {"CORE_HIGH_REPR_SATURATION =  4095 /* positive */\r\n",
       [](const cube_label& l) { EXPECT_EQ(l.core_high_repr_saturation, 4095); }},
      {"CORE_HIGH_INSTR_SATURATION = -32003\n",
       [](const cube_label& l) {
         EXPECT_EQ(l.core_high_instr_saturation, -32003);
         // The REPR and INSTR keywords differ in one word; the untouched REPR default shows that
         // they are not mixed up.
         EXPECT_EQ(l.core_high_repr_saturation, -32764);
         EXPECT_EQ(l.core_null, -8192);
       }},
      {"CORE_NULL = N/A\n", [](const cube_label& l) { EXPECT_EQ(l.core_null, 0); }},
      {"CORE_NULL = -99999999999\n", [](const cube_label& l) { EXPECT_EQ(l.core_null, -2147483647 - 1); }},
      {"core_null = -1\n", [](const cube_label& l) { EXPECT_EQ(l.core_null, -8192); }},
      {"SUFFIX_NULL = -1\n", [](const cube_label& l) { EXPECT_EQ(l.core_null, -8192); }},
      // Identity texts: without the quotes and the blanks around them.
      {"START_TIME = 2009-120T06:12:43.001Z\r\n",
       [](const cube_label& l) {
         EXPECT_EQ(l.identity.start_time, "2009-120T06:12:43.001Z");
         EXPECT_EQ(l.identity.stop_time, "");
       }},
      {"STOP_TIME=\"2009-120T06:19:01Z\"",
       [](const cube_label& l) { EXPECT_EQ(l.identity.stop_time, "2009-120T06:19:01Z"); }},
      {"  TARGET_NAME = \"MOON\"  \t\r\n",
       [](const cube_label& l) { EXPECT_EQ(l.identity.target_name, "MOON"); }},
      {"OBSERVATION_ID = \" OBS_120_A \"\r\n",
       [](const cube_label& l) { EXPECT_EQ(l.identity.observation_id, "OBS_120_A"); }},
      {"PRODUCT_ID = \"1_1620542195.12345\"\n",
       [](const cube_label& l) { EXPECT_EQ(l.identity.product_id, "1_1620542195.12345"); }},
      {"SPACECRAFT_CLOCK_START_COUNT = \"1/1620542195.123\"\n",
       [](const cube_label& l) { EXPECT_EQ(l.identity.spacecraft_clock_start_count, "1/1620542195.123"); }},
      {"INSTRUMENT_ID = \"SPECTROMETER\"\n",
       [](const cube_label& l) { EXPECT_EQ(l.identity.instrument_id, "SPECTROMETER"); }},
      {"INSTRUMENT_HOST_NAME = \"SURVEY PROBE\"\n",
       [](const cube_label& l) { EXPECT_EQ(l.identity.instrument_host_name, "SURVEY PROBE"); }},
      {"MISSION_NAME = SURVEY\n", [](const cube_label& l) { EXPECT_EQ(l.identity.mission_name, "SURVEY"); }},
      {"MISSION_NAME = \"\"\n", [](const cube_label& l) { EXPECT_EQ(l.identity.mission_name, ""); }},
      {"Mission_Name = SURVEY\n", [](const cube_label& l) { EXPECT_EQ(l.identity.mission_name, ""); }},
  };
  for (const keyword_case& c : cases) {
    SCOPED_TRACE(c.line);
    // A new label for each case keeps a value set by one line from hiding a failure in the next.
    cube_label label;
    // False means that the label goes on; none of these lines is END.
    EXPECT_FALSE(apply_label_line(c.line, label));
    c.check(label);
  }
}

// END counts as a keyword of its own: blanks before it and an "= anything" after it do no harm,
// but a longer word such as END_OBJECT, lower case, or END inside a comment does not end the
// label.
TEST(LabelLine, EndLineEndsTheLabel) {
  for (const char* line : {"END", "END\r\n", "END = anything\n", "  END\n"}) {
    cube_label label;
    EXPECT_TRUE(apply_label_line(line, label)) << line;
    // The end is told twice, by the return value for the caller's loop and by the flag for
    // label_problem.
    EXPECT_TRUE(label.end_found);
  }
  for (const char* line : {"END_OBJECT = QUBE\r\n", "end\n", "/* END */\n"}) {
    cube_label label;
    EXPECT_FALSE(apply_label_line(line, label)) << line;
  }
}

// Without the keywords, the special values keep their defaults and the
// identity stays empty; the values stored leave every other field as it is.
TEST(LabelLine, SpecialValuesAndIdentityDefaults) {
  const cube_label fresh;
  EXPECT_EQ(fresh.core_null, -8192);
  EXPECT_EQ(fresh.core_low_repr_saturation, -32767);
  EXPECT_EQ(fresh.core_low_instr_saturation, -32766);
  EXPECT_EQ(fresh.core_high_repr_saturation, -32764);
  EXPECT_EQ(fresh.core_high_instr_saturation, -32765);
  const cube_identity& id = fresh.identity;
  // Pointers let the loop visit the label's own strings without copying them.
  for (const std::string* text :
       {&id.start_time, &id.stop_time, &id.target_name, &id.observation_id, &id.product_id,
        &id.spacecraft_clock_start_count, &id.instrument_id, &id.instrument_host_name, &id.mission_name}) {
    EXPECT_EQ(*text, "");
  }

  // All seven lines go into one label, so the checks below also show that no line disturbs what
  // another has set.
  cube_label label;
  for (const char* line : {"CORE_NULL = 7", "CORE_LOW_REPR_SATURATION = 8", "CORE_LOW_INSTR_SATURATION = 9",
                           "CORE_HIGH_REPR_SATURATION = 10", "CORE_HIGH_INSTR_SATURATION = 11",
                           "START_TIME = 2009-120T06:12:43Z", "TARGET_NAME = \"MOON\""}) {
    EXPECT_FALSE(apply_label_line(line, label)) << line;
  }
  EXPECT_EQ(label.swath_width, 64);
  EXPECT_EQ(label.x_offset, 0);
  EXPECT_EQ(label.background_mode_ir, "NORMAL");
  EXPECT_FALSE(label.has_qube_record);
  EXPECT_EQ(label.band_center_text, "");
  EXPECT_EQ(label.core_null, 7);
  EXPECT_EQ(label.core_high_instr_saturation, 11);
}

// Blanks go first, then one outer pair of quotes, then the blanks inside it: " \" A B \" " gives
// "A B". Only the first and last characters are looked at, so "A","B" loses its outer quotes and
// keeps the inner ones. A lone quote is no pair and stays.
TEST(Unquoted, StripsBlanksAndOnePairOfQuotes) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"\"HI-RES\"", "HI-RES"},
      {"  \"NORMAL\"\t\r\n", "NORMAL"},
      {" \" A B \" ", "A B"},
      {"PLAIN", "PLAIN"},
      {"  PLAIN TEXT  ", "PLAIN TEXT"},
      {"\"\"", ""},
      {"\"", "\""},
      {"\"OPEN", "\"OPEN"},
      {"CLOSE\"", "CLOSE\""},
      {"\"\"TWICE\"\"", "\"TWICE\""},
      {"\"A\",\"B\"", "A\",\"B"},
      {"", ""},
      {" \t ", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(unquoted(text), expected) << "[" << text << "]";
}

// Turns a day of the year into month and day: in 2009 January to March take 90 days, so day 120 is
// 30 April. Day 60 is 29 February in 2008 and 2000 but 1 March in 1900, which is no leap year. The
// fraction is carried over digit by digit, never rounded. Refused text gives an empty string, and
// blanks or quotes around the time are enough for that, so a label's value has to go through
// unquoted first. A Z is accepted after a time but not after a bare date.
TEST(IsoCalendarTime, DayOfYearAndCalendarForms) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"2009-120T06:12:43.001Z", "2009-04-30T06:12:43.001"},
      {"2009-120T06:12:43.001", "2009-04-30T06:12:43.001"},
      {"2009-120T06:12:43Z", "2009-04-30T06:12:43"},
      {"2009-120T06:12:43", "2009-04-30T06:12:43"},
      {"2009-120", "2009-04-30"},
      {"2009-001T00:00:00", "2009-01-01T00:00:00"},
      {"2009-060", "2009-03-01"},
      {"2008-060", "2008-02-29"},
      {"2008-061", "2008-03-01"},
      {"2000-060", "2000-02-29"},
      {"1900-060", "1900-03-01"},
      {"2009-365T23:59:59.999999Z", "2009-12-31T23:59:59.999999"},
      {"2008-366T23:59:60.5Z", "2008-12-31T23:59:60.5"},  // a leap second that was
      {"2009-120T23:59:60.5Z", ""},                       // none ended that day
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60"},
      {"2017-12-31T23:59:60Z", ""},
      {"2008-366", "2008-12-31"},
      {"2008-335", "2008-11-30"},
      {"2005-120T06:12:43.1234567890Z", "2005-04-30T06:12:43.1234567890"},
      // Calendar form: checked and given back without the Z.
      {"2009-04-30T06:12:43.001Z", "2009-04-30T06:12:43.001"},
      {"2009-04-30T06:12:43", "2009-04-30T06:12:43"},
      {"2008-02-29T00:00:00Z", "2008-02-29T00:00:00"},
      {"2009-04-30", "2009-04-30"},
      // Refused.
      {"2009-000", ""},
      {"2009-366", ""},
      {"2008-367", ""},
      {"2009-02-29T00:00:00", ""},
      {"2009-13-01T00:00:00", ""},
      {"2009-00-10T00:00:00", ""},
      {"2009-04-31", ""},
      {"2009-04-00", ""},
      {"2009-120T24:00:00", ""},
      {"2009-120T23:60:00", ""},
      {"2009-120T22:59:60", ""},
      {"2009-120T06:12", ""},
      {"2009-120T06:12:43.", ""},
      {"2009-120T06:12:43.0a", ""},
      {"2009-120T06:12:43ZZ", ""},
      {"2009-120T06:12:43 ", ""},
      {" 2009-120T06:12:43", ""},
      {"2009-120t06:12:43", ""},
      {"2009-120Z", ""},
      {"2009-120T", ""},
      {"2009-12", ""},
      {"2009-1200", ""},
      {"2009-4-30", ""},
      {"09-120", ""},
      {"2009/120", ""},
      {"\"2009-120T06:12:43\"", ""},
      {"N/A", ""},
      {"", ""},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(iso_calendar_time(text), expected) << "[" << text << "]";
}

// Lines longer than 255 characters arrive in pieces, each a line of its own;
// the reader stops at END and does not read on.
TEST(ReadLabel, ReadsPiecesOfAtMost255CharactersUpToEnd) {
  test::scratch_dir dir;
  const std::string path = dir / "label.qub";
  // The 255 '#' fill the first piece exactly, so CORE_ITEMS opens the second and is read as a
  // keyword line.
  test::write_text(path,
                   std::string(255, '#') + "CORE_ITEMS = (8,352,8)\r\nEND\r\nCORE_ITEMS = (9,352,9)\r\n");
  // Binary mode keeps the CR LF bytes as written on every platform, so the pieces break where the
  // test counts them.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  cube_label label;
  read_label(file, label);
  // read_label leaves the file open; closing it is the caller's part.
  std::fclose(file);
  EXPECT_TRUE(label.end_found);
  // The width would be 9 if reading went on past END.
  EXPECT_EQ(label.swath_width, 8);
}

// Writes the text to a file in the given folder and reads it back through read_label. The same
// name is used on each call, so a new text takes the place of the last.
cube_label label_of_text(const test::scratch_dir& dir, const std::string& text) {
  const std::string path = dir / "label.qub";
  test::write_text(path, text);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  cube_label label;
  read_label(file, label);
  std::fclose(file);
  return label;
}

// Identity texts come from their whole line, whatever its length, while
// lamina's own keywords still read each 255-byte piece as a line: a later
// piece that looks like a keyword line sets lamina's keyword, never an
// identity text. A line longer than LABEL_LINE_LIMIT gives its first bytes.
TEST(ReadLabel, IdentityTextsComeFromWholeLines) {
  const std::string name(300, 'T');
  // NOTE = " is 8 characters, so 247 more fill the first 255-byte piece and whatever follows the
  // filler starts the second.
  const std::string filler(255 - std::string("NOTE = \"").size(), 'n');
  const std::string huge(LABEL_LINE_LIMIT + 1000, 'H');
  const std::vector<keyword_case> cases = {
      {"TARGET_NAME = \"" + name + "\"\r\nEND\r\n",
       [&](const cube_label& l) {
         EXPECT_EQ(l.identity.target_name, name);
         EXPECT_TRUE(l.end_found);
       }},
      // The whole line of an identity text, its own keywords in later pieces.
      {"OBSERVATION_ID = \"" + std::string(240, 'O') + " X_OFFSET = 5 " + std::string(40, 'O') +
           "\"\r\nEND\r\n",
       [](const cube_label& l) {
         // The 18 characters up to the opening quote leave room for 237 of the 240 letters in the
         // first piece. X_OFFSET therefore falls in the second, and the identity text has to be
         // joined again across the break.
         EXPECT_EQ(l.identity.observation_id,
                   std::string(240, 'O') + " X_OFFSET = 5 " + std::string(40, 'O'));
       }},
      {"NOTE = \"" + filler + "X_OFFSET = 5\r\nTARGET_NAME = \"MOON\"\r\nEND\r\n",
       [](const cube_label& l) {
         // 5 from the second piece, less one: the filler has brought X_OFFSET to the start of a
         // piece.
         EXPECT_EQ(l.x_offset, 4);
         // The long NOTE line does not upset the line after it, whose identity text is taken as
         // usual.
         EXPECT_EQ(l.identity.target_name, "MOON");
       }},
      {"NOTE = \"" + filler + "TARGET_NAME = \"FAKE\"\r\nEND\r\n",
       [](const cube_label& l) { EXPECT_EQ(l.identity.target_name, ""); }},
      // A NUL byte ends its line's text; the next line is a line of its own.
      {std::string("TARGET_NAME = \"A") + '\0' + "B\"\r\nPRODUCT_ID = \"P\"\r\nEND\r\n",
       [](const cube_label& l) {
         // The text stops before the closing quote, so the opening one has no partner and
         // unquoting leaves it.
         EXPECT_EQ(l.identity.target_name, "\"A");
         EXPECT_EQ(l.identity.product_id, "P");
       }},
      {"TARGET_NAME = \"" + huge + "\"\r\nMISSION_NAME = M\r\nEND\r\n",
       [](const cube_label& l) {
         // TARGET_NAME = " takes 15 of the LABEL_LINE_LIMIT bytes kept, and the rest are H. The
         // closing quote is cut off, so the opening one stays in the text.
         EXPECT_EQ(l.identity.target_name, "\"" + std::string(LABEL_LINE_LIMIT - 15, 'H'));
         // The bytes beyond the limit are passed over up to the line end, so the next line starts
         // where it should.
         EXPECT_EQ(l.identity.mission_name, "M");
         EXPECT_TRUE(l.end_found);
       }},
      // A line without '=' sets no text; the last line needs no line end.
      {"TARGET_NAME = MOON\r\nTARGET_NAME\r\nMISSION_NAME = \"M\"",
       [](const cube_label& l) {
         // The bare TARGET_NAME neither clears nor replaces the value set by the line before it.
         EXPECT_EQ(l.identity.target_name, "MOON");
         EXPECT_EQ(l.identity.mission_name, "M");
         EXPECT_FALSE(l.end_found);
       }},
      // Nothing after END counts, not even the rest of its line.
      {std::string(255, '#') + "END\r\nTARGET_NAME = MOON\r\n",
       [](const cube_label& l) {
         // END stands at the start of the second piece, and a piece counts as a line for this
         // purpose too.
         EXPECT_TRUE(l.end_found);
         EXPECT_EQ(l.identity.target_name, "");
       }},
  };
  test::scratch_dir dir;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The index names the case, since the text itself can be longer than LABEL_LINE_LIMIT.
    SCOPED_TRACE(i);
    cases[i].check(label_of_text(dir, cases[i].line));
  }
}

// A line handed over whole reads as the reader reads it.
TEST(LabelLine, WholeLineReadsAsTheReaderReadsIt) {
  const std::string name(400, 'N');
  cube_label label;
  EXPECT_FALSE(apply_label_line("TARGET_NAME = \"" + name + "\"\r\n", label));
  EXPECT_EQ(label.identity.target_name, name);
  // NOTE = and its blank are 7 characters, so with 248 more blanks X_OFFSET begins at byte 256,
  // the start of the second piece. apply_label_line has to split a long line just as read_label
  // does.
  EXPECT_FALSE(apply_label_line("NOTE = " + std::string(248, ' ') + "X_OFFSET = 9", label));
  EXPECT_EQ(label.x_offset, 8);
  // An END at the start of a later piece is reported through the return value as well.
  EXPECT_TRUE(apply_label_line("NOTE = " + std::string(248, ' ') + "END", label));
}

TEST(ReadLabel, StopsAtTheEndOfTheFileWithoutEnd) {
  test::scratch_dir dir;
  const std::string path = dir / "label.qub";
  test::write_text(path, "CORE_ITEMS = (8,352,8)\r\nEND_OBJECT = QUBE");
  std::FILE* file = std::fopen(path.c_str(), "rb");
  cube_label label;
  read_label(file, label);
  std::fclose(file);
  // END_OBJECT on the last line, which has no line end, must not pass for END.
  EXPECT_FALSE(label.end_found);
  EXPECT_EQ(label.swath_width, 8);
}

// Gives a label that label_problem accepts, holding only the keywords that must be present. Size
// and offsets stay at their defaults, a swath that fills the 64 x 64 frame with 352 bands, so a
// case that changes one of them must reckon with the others: z_offset alone is tested against a
// height of 64.
cube_label complete_label() {
  cube_label label;
  for (const char* line : {"^QUBE = 3", "SUFFIX_ITEMS = (1,4,0)", "EXPOSURE_DURATION = (160,320)",
                           "SAMPLING_MODE_ID = (\"NORMAL\",\"NORMAL\")", "END"}) {
    apply_label_line(line, label);
  }
  return label;
}

// Which labels the tool refuses, and that the reason names what is wrong.
TEST(LabelProblem, RefusesLabelsItCannotConvert) {
  // One change to a complete label, and a piece of text that the refusal must contain.
  struct refusal {
    const char* what;
    std::function<void(cube_label&)> change;
    const char* reason;  // empty: accepted
  };
  const std::vector<refusal> cases = {
      {"complete", [](cube_label&) {}, ""},
      {"empty swath",
       [](cube_label& l) {
         l.swath_width = 0;
         l.swath_height = 0;
       },
       ""},
      {"swath at the far corner",
       [](cube_label& l) {
         l.swath_width = 1;
         // 63 + 1 = 64 just fits; the case "pushed out" below gives 60 + 5 = 65 and does not.
         l.x_offset = 63;
         l.z_offset = 63;
         l.swath_height = 1;
       },
       ""},
      {"no END", [](cube_label& l) { l.end_found = false; }, "END"},
      {"no ^QUBE", [](cube_label& l) { l.has_qube_record = false; }, "^QUBE"},
      {"no band suffix count", [](cube_label& l) { l.has_suffix_bands = false; }, "SUFFIX_ITEMS item 2"},
      {"no VIS exposure", [](cube_label& l) { l.has_exposure_vis = false; }, "EXPOSURE_DURATION item 2"},
      {"no IR sampling mode", [](cube_label& l) { l.has_sampling_mode_ir = false; },
       "SAMPLING_MODE_ID item 1"},
      {"negative offset", [](cube_label& l) { l.x_offset = -1; }, "outside the 64 x 64 frame"},
      {"negative size",
       [](cube_label& l) {
         // Offset 1 and height -1 add up to 0, which is inside the frame, so checking the sum
         // alone would let this through. The huge offset further down tests the other end:
         // 2147483647 + 64 does not fit an int, so the check must not rest on a plain int sum.
         l.swath_height = -1;
         l.z_offset = 1;
       },
       "outside the 64 x 64 frame"},
      {"too wide", [](cube_label& l) { l.swath_width = 65; }, "outside the 64 x 64 frame"},
      {"pushed out",
       [](cube_label& l) {
         l.swath_width = 5;
         l.x_offset = 60;
       },
       "outside the 64 x 64 frame"},
      {"pushed out by a huge offset", [](cube_label& l) { l.z_offset = 2147483647; },
       "outside the 64 x 64 frame"},
      {"351 bands", [](cube_label& l) { l.band_count = 351; }, "351 bands, not 352"},
      {"record 0", [](cube_label& l) { l.qube_record = 0; }, "below 1"},
      {"negative suffix", [](cube_label& l) { l.suffix_bands = -1; }, "negative"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting again from a complete label keeps each refusal down to the one change made.
    cube_label label = complete_label();
    c.change(label);
    // No problem comes back as an empty optional, turned here into an empty string.
    const std::string problem = label_problem(label).value_or("");
    // Accepted cases need their own branch: an empty text is found in every string, so the search
    // below would pass whatever the refusal said.
    if (*c.reason == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
    }
  }
}

// BAND_BIN_CENTER spreads over lines without '=': the list is read up to its
// closing parenthesis; only a list of 352 numbers gives the band centres,
// and an END line still ends the label inside an unclosed list.
TEST(LabelLine, BandCentresOverSeveralLines) {
  std::string first = "   BAND_BIN_CENTER = (";
  std::vector<std::string> rest;
  for (int b = 0; b < 352; ++b) {
    // Eight values to a line: bands 0 to 7 go on the first, and each later multiple of 8 starts a
    // new one, 44 lines in all. The reference is taken afresh for each band because emplace_back
    // may move the strings.
    std::string& line = b < 8 ? first : (b % 8 == 0 ? rest.emplace_back("      ") : rest.back());
    // Band 351 gets 1 + 3.51 = 4.51 and the closing parenthesis in place of a comma.
    line += std::to_string(1 + b * 0.01) + (b + 1 < 352 ? "," : ")");
  }
  cube_label label;
  EXPECT_FALSE(apply_label_line((first + "\r\n").c_str(), label));
  for (const std::string& line : rest) EXPECT_FALSE(apply_label_line((line + "\r\n").c_str(), label));
  // The parenthesis has closed the list, so this is read as a keyword line again and not added to
  // the band centres.
  EXPECT_FALSE(apply_label_line("CORE_ITEMS = (2,352,3)\r\n", label));
  EXPECT_EQ(label.swath_width, 2);
  const std::vector<float> centres = band_centers(label);
  ASSERT_EQ(centres.size(), 352u);
  EXPECT_EQ(centres[0], 1.0f);
  EXPECT_EQ(centres[351], 4.51f);

  // A closed list of the wrong length gives an empty result and not a partial one.
  cube_label short_list;
  apply_label_line("BAND_BIN_CENTER = (0.5,0.6)", short_list);
  EXPECT_TRUE(band_centers(short_list).empty());
  cube_label not_numbers;
  apply_label_line("BAND_BIN_CENTER = (\"N/A\")", not_numbers);
  EXPECT_TRUE(band_centers(not_numbers).empty());
  cube_label unclosed;
  apply_label_line("BAND_BIN_CENTER = (0.5,", unclosed);
  // Inside an open list, a line without '=' continues it and is no error.
  EXPECT_FALSE(apply_label_line("0.6,", unclosed));
  EXPECT_TRUE(apply_label_line("END\r\n", unclosed));
  // The label has ended with the list still open, so no band centres come out of it.
  EXPECT_TRUE(band_centers(unclosed).empty());
}

}  // namespace
}  // namespace lamina
