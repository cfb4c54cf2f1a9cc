/*
 * Exercises the locale library through its public functions, against locale files written afresh
 * for each test. The fixture lays down a "de" and a "fr" table and environment file, and most
 * tests then choose variables with UseEnv, call set_locale through the helper set() and read back
 * the published names, values and live character table. That state is library-wide, so tests that
 * loop over cases go back to "C" wherever a later case depends on it. The smaller helpers (line
 * parsing, name lists, file names, line reading) are called directly. The last test makes one
 * allocation after another fail and checks that all categories are published or none.
 */
#include "engine/base/locales.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/mem.h"
#include "engine/base/taskenv.h"
#include "platform/plat_heap.h"
#include "engine/base/locale_fixture.h"

namespace {

using eblocale::CharTableBytes;
using eblocale::LocaleFixture;

// Owns an allocated text from the library.
struct Text {
  // Null when set_locale reports failure.
  char *p;
  explicit Text(char *s) : p(s) {}
  ~Text() { mem_free(p); }
  // Failure becomes the text "(null)", so a test can compare success and failure with the same
  // string check.
  std::string str() const { return p ? p : "(null)"; }
};

// The temporary Text lives until the end of the full expression, so str() has copied the names
// before the allocation is freed.
std::string set(int mask, const char *names) { return Text(set_locale(mask, names)).str(); }

// Holds the odd cases on purpose: blanks around "=", a trailing blank in INT_CUR_SYM, numbers with
// trailing letters or outside one byte, a NOSTR list with two pieces for three slots, and keys
// left out altogether, such as NLLMONTH and the sign texts.
const char kDeEnv[] =
    "# German conventions\n"
    "DEC_PNT=,\n"
    "THOUS_SEP = .\n"
    "GROUPING=3\n"
    "\n"
    "INT_CUR_SYM=DEM \n"
    "CUR_SYM=DM\n"
    "MON_DEC_PNT=,\n"
    "FRAC_DIG=2\n"
    "INT_FRAC= 12abc\n"
    "P_CS_PRE=-1\n"
    "N_CS_PRE=300\n"
    "NLSDAY=So:Mo:Di:Mi:Do:Fr:Sa\n"
    "NLLDAY=Sonntag:Montag:Dienstag:Mittwoch:Donnerstag:Freitag:Samstag\n"
    "NLSMONTH=Jan:Feb:Mrz:Apr:Mai:Jun:Jul:Aug:Sep:Okt:Nov:Dez\n"
    "AMPMSTR=vorm.:nachm.\n"
    "NLTIME=%H.%M.%S\n"
    "NLDATE=%d.%m.%y\n"
    "YESSTR=ja:j:J\n"
    "NOSTR=nein:n\n";

// The decimal point ";" differs from both the German "," and the built-in ".", so a check can tell
// which locale a category came from.
const char kFrEnv[] =
    "DEC_PNT=;\n"
    "CUR_SYM=F\n"
    "NLSDAY=dim:lun:mar:mer:jeu:ven:sam\n"
    "YESSTR=oui\n";

// Adds the two sample locales to the base fixture. fr.TAB is the unchanged built-in table, so a
// switch from de to fr shows at byte 0xE9, which has an upper-case form only in de.
class Locales : public LocaleFixture {
 protected:
  // The base set-up has to run first, because the paths below are built from dir.
  void SetUp() override {
    LocaleFixture::SetUp();
    loc = dir + "/loc";
    std::filesystem::create_directory(loc);
    // de: 0xE9 and 0xC9 are the two cases of one letter.
    CharTableBytes de = BuiltinTable();
    de.Set(0xE9, CT_LOWER | CT_ALPHA | CT_GRAPH, 0xC9, 0xE9);
    de.Set(0xC9, CT_UPPER | CT_ALPHA | CT_GRAPH, 0xC9, 0xE9);
    WriteFile(loc + "/de.TAB", de.Encode());
    WriteFile(loc + "/de.ENV", kDeEnv);
    WriteFile(loc + "/fr.TAB", BuiltinTable().Encode());
    WriteFile(loc + "/fr.ENV", kFrEnv);
    // The search must get past a directory that does not exist, and must accept a directory that
    // ends in a slash.
    locpath = "LOCPATH=" + dir + "/missing:" + loc + "/";
  }
  std::string loc, locpath;
};

TEST_F(Locales, CLocaleWithoutVariables) {
  UseEnv({});
  EXPECT_EQ(set(-1, ""), "C C C C C C");
  UseEnv({locpath});  // files present, but no variable names them
  EXPECT_EQ(set(-1, ""), "C C C C C C");
  EXPECT_EQ(locale_conv()->decimal_point, std::string("."));
  EXPECT_EQ(locale_conv()->thousands_sep, std::string(""));
  EXPECT_EQ(locale_conv()->currency_symbol, std::string(""));
  // In the C locale 255 stands in these number fields; a key missing from a loaded file gives 0
  // instead, as LangNamesEveryCategory shows.
  EXPECT_EQ(locale_conv()->frac_digits, 255);
  EXPECT_EQ(locale_conv()->n_sign_posn, 255);
  const LocaleTimeNames *t = locale_time();
  EXPECT_STREQ(t->short_day[0], "Sun");
  EXPECT_STREQ(t->long_day[6], "Saturday");
  EXPECT_STREQ(t->short_month[11], "Dec");
  EXPECT_STREQ(t->long_month[8], "September");
  EXPECT_STREQ(t->ampm[1], "PM");
  EXPECT_STREQ(t->time_fmt, "%H:%M:%S");
  EXPECT_STREQ(t->date_fmt, "%m/%d/%y");
  EXPECT_STREQ(t->long_date_fmt, "%b %d %Y");
  EXPECT_STREQ(t->date_time_fmt, "%d %b %Y %H:%M:%S");
  EXPECT_STREQ(locale_messages()->yes[1], "y");
  EXPECT_STREQ(locale_messages()->no[2], "N");
}

// Checks all 256 entries: the ranges follow one another from 0x00 to 0xFF without a gap, and both
// ends of a range are included.
TEST_F(Locales, BuiltinCharacterTable) {
  struct Case {
    int first, last;
    uint16_t cls;
  } cases[] = {
      {0x00, 0x08, 0x0020}, {0x09, 0x0D, 0x0028}, {0x0E, 0x1F, 0x0020}, {0x20, 0x20, 0x0408},
      {0x21, 0x2F, 0x0110}, {0x30, 0x39, 0x0184}, {0x3A, 0x40, 0x0110}, {0x41, 0x46, 0x01C1},
      {0x47, 0x5A, 0x0141}, {0x5B, 0x60, 0x0110}, {0x61, 0x66, 0x01C2}, {0x67, 0x7A, 0x0142},
      {0x7B, 0x7E, 0x0110}, {0x7F, 0x7F, 0x0020}, {0x80, 0xFF, 0x0000},
  };
  for (const Case &c : cases)
    for (int b = c.first; b <= c.last; b++) {
      EXPECT_EQ(char_table[b].cls, c.cls) << std::hex << b;
      // Only ASCII letters change case, by 32: 'a' is 97 and its upper-case form 65. Every other
      // byte must map to itself in both directions.
      int up = (b >= 'a' && b <= 'z') ? b - 32 : b;
      int low = (b >= 'A' && b <= 'Z') ? b + 32 : b;
      EXPECT_EQ(char_table[b].upper, up) << std::hex << b;
      EXPECT_EQ(char_table[b].lower, low) << std::hex << b;
    }
  // is_print depends on the bits of CT_PRINTABLE (0x417). A blank has 0x0408 and passes through
  // CT_PRINT, '~' has 0x0110 and passes through CT_PUNCT, '7' has 0x0184 and passes through
  // CT_DIGIT. Tab has 0x0028, which shares no bit with the mask.
  EXPECT_NE(is_print(' '), 0);
  EXPECT_NE(is_print('~'), 0);
  EXPECT_NE(is_print('7'), 0);
  EXPECT_EQ(is_print('\t'), 0);
  EXPECT_EQ(is_print(0x7F), 0);
  EXPECT_EQ(is_print(0xE9), 0);
}

TEST_F(Locales, LangNamesEveryCategory) {
  UseEnv({"LANG=de", locpath});
  EXPECT_EQ(set(-1, ""), "de de de de de de");
  EXPECT_EQ(char_table[0xE9].upper, 0xC9);
  EXPECT_EQ(char_table[0xC9].lower, 0xE9);
  // Printable now because the de table gives 0xE9 the CT_LOWER bit; under the built-in table its
  // class is 0.
  EXPECT_NE(is_print(0xE9), 0);
  const LocaleConv *c = locale_conv();
  EXPECT_STREQ(c->decimal_point, ",");
  EXPECT_STREQ(c->thousands_sep, ".");
  EXPECT_STREQ(c->grouping, "3");
  EXPECT_STREQ(c->int_curr_symbol, "DEM ");  // trailing blanks belong to the value
  EXPECT_STREQ(c->currency_symbol, "DM");
  EXPECT_STREQ(c->negative_sign, "");  // missing text
  EXPECT_EQ(c->frac_digits, 2);
  EXPECT_EQ(c->int_frac_digits, 12);  // the number at the start of the value
  // The fields are uint8_t, so values wrap modulo 256: -1 becomes 255, and 300 - 256 is 44.
  EXPECT_EQ(c->p_cs_precedes, 255);   // -1 kept in one byte
  EXPECT_EQ(c->n_cs_precedes, 44);    // 300 kept in one byte
  EXPECT_EQ(c->n_sign_posn, 0);       // missing number
  const LocaleTimeNames *t = locale_time();
  EXPECT_STREQ(t->short_day[1], "Mo");
  EXPECT_STREQ(t->long_day[0], "Sonntag");
  EXPECT_STREQ(t->short_month[2], "Mrz");
  EXPECT_STREQ(t->long_month[0], "");  // NLLMONTH missing
  EXPECT_STREQ(t->ampm[0], "vorm.");
  EXPECT_STREQ(t->time_fmt, "%H.%M.%S");
  EXPECT_STREQ(t->long_date_fmt, "");
  EXPECT_STREQ(locale_messages()->yes[0], "ja");
  EXPECT_STREQ(locale_messages()->no[1], "n");
  EXPECT_STREQ(locale_messages()->no[2], "");
  // Null names only ask, while "" chooses from the environment; the two must not be mixed up.
  EXPECT_EQ(set(-1, nullptr), "de de de de de de");
  // One name comes back for each asked bit, so a mask of two bits gives two names.
  EXPECT_EQ(set(LC_BIT_NUMERIC | LC_BIT_COLLATE, nullptr), "de de");
}

// The order is the category's own variable, then LANG, then LC_default. In the fourth row the
// empty LC_NUMERIC counts as not set, and LANG=de wins over LC_default=fr. In the last row "C" is
// a real choice, so LANG does not replace it. The names read in bit order: collation, ctype,
// monetary, numeric, time, messages.
TEST_F(Locales, CategoryVariablesComeBeforeLang) {
  struct Case {
    std::vector<std::string> vars;
    const char *names;
    const char *decimal_point;  // numeric category
    const char *currency;       // monetary category
    const char *monday;         // time category
  } cases[] = {
      {{"LANG=de", "LC_TIME=fr"}, "de de de de fr de", ",", "DM", "lun"},
      {{"LANG=fr", "LC_MONETARY=de", "LC_NUMERIC=de"}, "fr fr de de fr fr", ",", "DM", "lun"},
      {{"LC_default=de"}, "de de de de de de", ",", "DM", "Mo"},
      {{"LANG=de", "LC_default=fr", "LC_NUMERIC="}, "de de de de de de", ",", "DM", "Mo"},
      {{"LANG=fr", "LC_CTYPE=C", "LC_TIME=C"}, "fr C fr fr C fr", ";", "F", "Mon"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> vars = c.vars;
    vars.push_back(locpath);
    UseEnv(vars);
    EXPECT_EQ(set(-1, ""), c.names);
    EXPECT_STREQ(locale_conv()->decimal_point, c.decimal_point) << c.names;
    EXPECT_STREQ(locale_conv()->currency_symbol, c.currency) << c.names;
    EXPECT_STREQ(locale_time()->short_day[1], c.monday) << c.names;
    // Going back to C keeps a row from passing on values left by the row before it.
    EXPECT_EQ(set(-1, "C"), "C C C C C C");
  }
}

// In the first two rows a single category fails while the other five could load "fr". Nothing of
// "fr" may show afterwards, since categories are loaded first and published together.
TEST_F(Locales, AFailedCategoryChangesNothing) {
  UseEnv({"LANG=de", locpath});
  ASSERT_EQ(set(-1, ""), "de de de de de de");
  // The address is kept, not just the contents: after a failure char_table must still point at the
  // very same table.
  const CharTableEntry *live = char_table;
  struct Case {
    std::vector<std::string> vars;
  } cases[] = {
      {{"LANG=fr", "LC_COLLATE=xx"}},  // collation file missing, though never read
      {{"LANG=fr", "LC_MESSAGES=xx"}},
      {{"LANG=nowhere"}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> vars = c.vars;
    vars.push_back(locpath);
    UseEnv(vars);
    EXPECT_EQ(set(-1, ""), "(null)");
    EXPECT_EQ(set(-1, nullptr), "de de de de de de");
    EXPECT_EQ(char_table, live);
    EXPECT_STREQ(locale_conv()->decimal_point, ",");
    EXPECT_STREQ(locale_time()->short_day[1], "Mo");
    EXPECT_STREQ(locale_messages()->yes[0], "ja");
  }
  UseEnv({"LANG=de"});  // no LOCPATH: no file to be found
  EXPECT_EQ(set(-1, "fr"), "(null)");
}

TEST_F(Locales, TableFilesAreChecked) {
  UseEnv({locpath});
  std::string good = BuiltinTable().Encode();
  // Entry 'x' starts at 4 + 4 * 120 = 484, and the class word is little-endian, so this byte holds
  // its low bits. 0x42 becomes 0x52, and the upper-case and lower-case forms stay as they were.
  good[4 + 4 * 'x'] |= CT_PUNCT;  // a mark to see the table loaded
  // A full file has 4 + 256 * 4 = 1028 bytes. 1027 is therefore one byte short and refused, while
  // bytes beyond the table do no harm.
  struct Case {
    const char *what;
    std::string bytes;
    bool accepted;
  } cases[] = {
      {"swapped header words", good.substr(2, 2) + good.substr(0, 2) + good.substr(4), false},
      {"short contents", good.substr(0, 1027), false},
      {"header only", good.substr(0, 4), false},
      {"empty", "", false},
      {"bytes after the table", good + "trailing", true},
      {"exact", good, true},
  };
  int n = 0;
  for (const Case &c : cases) {
    std::string name = "t" + std::to_string(n++);
    WriteFile(loc + "/" + name + ".TAB", c.bytes);
    if (c.accepted) {
      EXPECT_EQ(set(LC_BIT_CTYPE, name.c_str()), name) << c.what;
      EXPECT_EQ(char_table['x'].cls & CT_PUNCT, CT_PUNCT) << c.what;
    } else {
      EXPECT_EQ(set(LC_BIT_CTYPE, name.c_str()), "(null)") << c.what;
      EXPECT_EQ(set(LC_BIT_CTYPE, nullptr), "C") << c.what;
    }
    EXPECT_EQ(set(LC_BIT_CTYPE, "C"), "C");
    // The built-in class must be back without the mark, which shows that loading a table does not
    // write into the built-in one.
    EXPECT_EQ(char_table['x'].cls, 0x0142);
  }
}

TEST_F(Locales, ParseLine) {
  // Blanks go from both sides of the key and from the front of the value, but stay at its end. The
  // first "=" splits the line, so "K==v" gives the value "=v". Only "#" in the very first column
  // makes a comment; an indented one is an ordinary line, refused here for want of "=".
  struct Case {
    const char *line;
    int result;
    const char *key;  // null: no key
    const char *value;
  } cases[] = {
      {"KEY=value", 1, "KEY", "value"},
      {"  KEY  =  value with blanks  ", 1, "KEY", "value with blanks  "},
      {"\tK\t=\tv", 1, "K", "v"},
      {"K==v", 1, "K", "=v"},
      {"K=", 1, "K", ""},
      {"K =", 1, "K", ""},
      {"# comment without equals", 1, nullptr, nullptr},
      {"#K=v", 1, nullptr, nullptr},
      {"", 1, nullptr, nullptr},
      {" \t ", 1, nullptr, nullptr},
      {"  # not a comment", 0, nullptr, nullptr},
      {"KEY value", 0, nullptr, nullptr},
      {"KEY", 0, nullptr, nullptr},
  };
  for (const Case &c : cases) {
    // The parser works in place, so it gets a writable copy that lives as long as key and value
    // are looked at.
    std::string buf = c.line;
    char *key = nullptr, *value = nullptr;
    EXPECT_EQ(locale_parse_line(buf.data(), &key, &value), c.result) << c.line;
    // After a refusal the key and value are not looked at; only the result counts.
    if (c.result == 0) continue;
    if (c.key == nullptr) {
      EXPECT_EQ(key, nullptr) << c.line;
    } else {
      ASSERT_NE(key, nullptr) << c.line;
      EXPECT_STREQ(key, c.key) << c.line;
      EXPECT_STREQ(value, c.value) << c.line;
    }
  }
}

TEST_F(Locales, EnvironmentFileRules) {
  UseEnv({locpath});
  struct Case {
    const char *what;
    std::string text;
    const char *monday;  // null: the file is refused
    // Null in a row that is accepted stands for the text of 300 'z', filled in below.
    const char *time_fmt;
  } cases[] = {
      {"later key replaces", "NLSDAY=a:b\nNLSDAY=x:y\nNLTIME=t\n", "y", "t"},
      {"last line without line end", "NLSDAY=a:b\nNLTIME=end", "b", "end"},
      {"CR LF lines", "NLSDAY=a:b\r\nNLTIME=t \r\n", "b", "t "},
      {"comments and blank lines", "# x\n\n   \nNLSDAY=:m\n#NLTIME=no\n", "m", ""},
      {"indented hash is no comment", "NLSDAY=a:b\n   # note\n", nullptr, nullptr},
      {"line without equals", "NLSDAY=a:b\nNLTIME\n", nullptr, nullptr},
      {"long line", "NLTIME=" + std::string(300, 'z') + "\nNLSDAY=1:2\n", "2", nullptr},
  };
  int n = 0;
  for (const Case &c : cases) {
    std::string name = "e" + std::to_string(n++);
    WriteFile(loc + "/" + name + ".ENV", c.text);
    if (c.monday == nullptr) {
      EXPECT_EQ(set(LC_BIT_TIME, name.c_str()), "(null)") << c.what;
      // The refused files begin with a good NLSDAY line, yet none of it may be published. "Mon"
      // can be expected here because each accepted row ends by going back to C.
      EXPECT_STREQ(locale_time()->short_day[1], "Mon") << c.what;
      continue;
    }
    EXPECT_EQ(set(LC_BIT_TIME, name.c_str()), name) << c.what;
    EXPECT_STREQ(locale_time()->short_day[1], c.monday) << c.what;
    std::string fmt = c.time_fmt != nullptr ? c.time_fmt : std::string(300, 'z');
    EXPECT_EQ(locale_time()->time_fmt, fmt) << c.what;
    EXPECT_EQ(set(LC_BIT_TIME, "C"), "C");
  }
}

// A list shorter than its slots leaves "" in the rest, and pieces beyond the last slot are
// dropped. An empty piece still takes a slot: "YESSTR=:y" puts "" in yes[0] and "y" in yes[1].
TEST_F(Locales, ListsFillTheirSlots) {
  UseEnv({locpath});
  WriteFile(loc + "/three.ENV", "NLSDAY=a:b:c\nAMPMSTR=x\nYESSTR=:y\n");
  WriteFile(loc + "/nine.ENV", "NLSDAY=1:2:3:4:5:6:7:8:9\nAMPMSTR=am:pm:extra\nNOSTR=q:r:s:t\n");
  ASSERT_EQ(set(LC_BIT_TIME | LC_BIT_MESSAGES, "three"), "three three");
  std::vector<std::string> days(locale_time()->short_day, locale_time()->short_day + 7);
  EXPECT_EQ(days, (std::vector<std::string>{"a", "b", "c", "", "", "", ""}));
  EXPECT_STREQ(locale_time()->ampm[0], "x");
  EXPECT_STREQ(locale_time()->ampm[1], "");
  EXPECT_STREQ(locale_messages()->yes[0], "");
  EXPECT_STREQ(locale_messages()->yes[1], "y");
  // Published straight over "three" without going through C, so the slots that were "" before must
  // now be filled.
  ASSERT_EQ(set(LC_BIT_TIME | LC_BIT_MESSAGES, "nine"), "nine nine");
  days.assign(locale_time()->short_day, locale_time()->short_day + 7);
  EXPECT_EQ(days, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_STREQ(locale_time()->ampm[1], "pm");
  EXPECT_STREQ(locale_messages()->no[2], "s");
}

TEST_F(Locales, CPutsTheBuiltinValuesBack) {
  UseEnv({"LANG=de", locpath});
  // These addresses are taken before any locale is loaded. The later comparisons check that "C"
  // brings back the same built-in objects, not copies with equal texts.
  const LocaleTimeNames *builtin_time = locale_time();
  const LocaleMessages *builtin_msgs = locale_messages();
  const CharTableEntry *builtin_table = char_table;
  ASSERT_EQ(set(-1, ""), "de de de de de de");
  EXPECT_NE(locale_time(), builtin_time);
  EXPECT_EQ(set(LC_BIT_TIME, "C"), "C");
  EXPECT_EQ(locale_time(), builtin_time);
  EXPECT_STREQ(locale_time()->short_day[1], "Mon");
  // Only the fifth name, the time category, has changed; the other categories keep their loaded
  // values.
  EXPECT_EQ(set(-1, nullptr), "de de de de C de");
  EXPECT_EQ(set(-1, "C"), "C C C C C C");
  EXPECT_EQ(locale_messages(), builtin_msgs);
  EXPECT_EQ(char_table, builtin_table);
  EXPECT_STREQ(locale_conv()->decimal_point, ".");
  EXPECT_STREQ(locale_conv()->currency_symbol, "");
  EXPECT_EQ(locale_conv()->frac_digits, 255);
}

TEST_F(Locales, NameListGivesOneNameACategory) {
  UseEnv({locpath});
  // Names are handed out in bit order, so ctype takes "de" and time takes "fr".
  EXPECT_EQ(set(LC_BIT_CTYPE | LC_BIT_TIME, "de fr"), "de fr");
  EXPECT_EQ(char_table[0xE9].upper, 0xC9);
  EXPECT_STREQ(locale_time()->short_day[1], "lun");
  EXPECT_EQ(set(-1, "fr"), "fr fr fr fr fr fr");  // one name names every category
  // fr.TAB has no case pair for this byte, so it maps to itself again.
  EXPECT_EQ(char_table[0xE9].upper, 0xE9);
  // A list that runs out gives the whole list to the later categories: "fr de" names no file.
  EXPECT_EQ(set(LC_BIT_COLLATE | LC_BIT_CTYPE | LC_BIT_TIME, "fr de"), "(null)");
  // Collation and ctype had names that could be loaded, "fr" and "de", but the failure of time
  // holds them back too.
  EXPECT_EQ(set(-1, nullptr), "fr fr fr fr fr fr");
}

// Each call gives the next name and moves the cursor on. Once the cursor is at the end, the call
// returns the whole list as it stands, blanks included; this is how one name can serve every
// category.
TEST_F(Locales, NextName) {
  const char *list = "  de\tfr  ";
  const char *cursor = list;
  EXPECT_EQ(Text(locale_next_name(&cursor, list)).str(), "de");
  EXPECT_EQ(Text(locale_next_name(&cursor, list)).str(), "fr");
  // The blanks after the last name are passed as well, so the next call already sees the end of
  // the list.
  EXPECT_EQ(*cursor, '\0');
  EXPECT_EQ(Text(locale_next_name(&cursor, list)).str(), list);
  const char *empty = "";
  cursor = empty;
  EXPECT_EQ(Text(locale_next_name(&cursor, empty)).str(), "");
}

TEST_F(Locales, SameEnvFileIsReadOnce) {
  UseEnv({"LANG=de", locpath});
  ASSERT_EQ(set(-1, ""), "de de de de de de");
  // The table still holds de.ENV: a changed file is not read again for the same path.
  std::string changed = kDeEnv;
  changed.replace(changed.find("Mo:"), 3, "MO:");
  WriteFile(loc + "/de.ENV", changed);
  // Going to C and back makes the library load the time category again; the old "Mo" below shows
  // that this used the table it still held.
  ASSERT_EQ(set(LC_BIT_TIME, "C"), "C");
  ASSERT_EQ(set(LC_BIT_TIME, "de"), "de");
  EXPECT_STREQ(locale_time()->short_day[1], "Mo");
  // A failed read leaves no file held, so de.ENV is read anew.
  WriteFile(loc + "/bad.ENV", "NLSDAY=a\nbroken line\n");
  // The first line of bad.ENV is good and the second has no "=", so the read fails part of the way
  // through.
  EXPECT_EQ(set(LC_BIT_MESSAGES, "bad"), "(null)");
  ASSERT_EQ(set(LC_BIT_TIME, "C"), "C");
  ASSERT_EQ(set(LC_BIT_TIME, "de"), "de");
  EXPECT_STREQ(locale_time()->short_day[1], "MO");
}

// A name that is itself a file is opened as given, without .TAB or .ENV added, and the path
// becomes the category's current name.
TEST_F(Locales, NameThatIsAFileIsUsedAsIt) {
  UseEnv({locpath});
  std::string env = dir + "/times.txt";
  WriteFile(env, "NLSDAY=s:m\n");
  std::string tab = dir + "/table.bin";
  CharTableBytes t = BuiltinTable();
  // '_' is punctuation in the built-in table, so the class CT_ALPHA alone shows that this file was
  // loaded.
  t.Set('_', CT_ALPHA, '_', '_');
  WriteFile(tab, t.Encode());
  EXPECT_EQ(set(LC_BIT_TIME, env.c_str()), env);
  EXPECT_STREQ(locale_time()->short_day[1], "m");
  EXPECT_EQ(set(LC_BIT_CTYPE, tab.c_str()), tab);
  EXPECT_EQ(char_table['_'].cls, CT_ALPHA);
  EXPECT_EQ(set(LC_BIT_CTYPE, dir.c_str()), "(null)");  // a directory is no file
}

TEST_F(Locales, CurrentDirectoryComesBeforeLocpath) {
  UseEnv({locpath});
  WriteFile(dir + "/here.ENV", "NLSDAY=cwd:cwd\n");
  WriteFile(loc + "/here.ENV", "NLSDAY=path:path\n");
  // The current directory belongs to the whole process. The results are stored first and checked
  // only after the old directory is back.
  std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::string got = set(LC_BIT_TIME, "here");
  std::string monday = locale_time()->short_day[1];
  std::filesystem::current_path(saved);
  EXPECT_EQ(got, "here");
  EXPECT_EQ(monday, "cwd");
}

// All categories are set in one call while the C table is still live. The day list must
// nevertheless be split with the table just loaded, which is pending until everything is
// published; with the live one, 0x81 would not be a lead byte.
TEST_F(Locales, ListsSplitWithTheTableOfTheSameCall) {
  CharTableBytes dbcs = BuiltinTable();
  dbcs.Set(0x81, CT_LEAD, 0x81, 0x81);
  WriteFile(loc + "/jp.TAB", dbcs.Encode());
  // The hex escape ends at ':', which is no hex digit. The value is 0x81 ':' as one double-byte
  // character, then 'A', then a ':' that splits, then 'B'.
  WriteFile(loc + "/jp.ENV", "NLSDAY=\x81:A:B\n");
  UseEnv({"LANG=jp", locpath});
  ASSERT_EQ(set(-1, ""), "jp jp jp jp jp jp");
  EXPECT_STREQ(locale_time()->short_day[0], "\x81:A");  // ':' as a trail byte does not split
  EXPECT_STREQ(locale_time()->short_day[1], "B");
  // With the C table live the same value splits at every ':'.
  ASSERT_EQ(set(-1, "C"), "C C C C C C");
  WriteFile(loc + "/jp2.ENV", "NLSDAY=\x81:A:B\n");
  ASSERT_EQ(set(LC_BIT_TIME, "jp2"), "jp2");
  EXPECT_STREQ(locale_time()->short_day[0], "\x81");
  EXPECT_STREQ(locale_time()->short_day[1], "A");
}

// An empty line is an allocated "" and the end of the file is null, so "\n\nx\n" gives three lines
// and an empty file gives none. Long lines must come back whole.
TEST_F(Locales, ReadLine) {
  struct Case {
    const char *what;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"plain", "a\nbb\n", {"a", "bb"}},
      {"no final line end", "a\nlast", {"a", "last"}},
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"empty lines", "\n\nx\n", {"", "", "x"}},
      {"long", std::string(127, 'p') + "\n" + std::string(400, 'q') + "\r\n",
       {std::string(127, 'p'), std::string(400, 'q')}},
      {"empty file", "", {}},
  };
  for (const Case &c : cases) {
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fwrite(c.text.data(), 1, c.text.size(), f);
    std::rewind(f);
    std::vector<std::string> got;
    // The line is freed in the loop's step, after push_back has copied it into a string.
    for (char *line; (line = read_line(f)) != nullptr; mem_free(line)) got.push_back(line);
    std::fclose(f);
    EXPECT_EQ(got, c.lines) << c.what;
  }
}

// Collation and ctype share the .TAB ending and the other four categories share .ENV, so one name
// leads to two files.
TEST_F(Locales, FileNamesAndSkipSpaces) {
  EXPECT_EQ(Text(locale_file_name(LC_BIT_COLLATE, "de")).str(), "de.TAB");
  EXPECT_EQ(Text(locale_file_name(LC_BIT_CTYPE, "de")).str(), "de.TAB");
  for (int bit : {LC_BIT_MONETARY, LC_BIT_NUMERIC, LC_BIT_TIME, LC_BIT_MESSAGES})
    EXPECT_EQ(Text(locale_file_name(bit, "de")).str(), "de.ENV");
  const char *text = " \t x";
  skip_spaces(&text);
  EXPECT_STREQ(text, "x");
}

}  // namespace

namespace {

// Returns 1 for one request only, the one that brings the counter to 0. Starting from 3 it counts
// 2, 1, 0 and hits the third; later requests take the counter below zero and go through.
int fail_request(void *user, size_t) { return --*static_cast<long *>(user) == 0; }

// Whichever allocation fails, set_locale publishes every category or none, and leaks nothing.
TEST_F(Locales, OutOfMemoryPublishesAllOrNothing) {
  UseEnv({"LANG=de", locpath});
  ASSERT_NE(dll_getenv("LANG"), nullptr);  // the task's environment copy is made
  MemHandler saved = mem_set_handler(nullptr);
  bool succeeded = false;
  // Each round lets request number n fail, until a round ends without reaching its number. The
  // limit of 400 only keeps the loop finite.
  for (long n = 1; n < 400 && !succeeded; n++) {
    long left = n;
    plat_heap_set_hook(fail_request, &left);
    char *r = set_locale(-1, "");
    // The hook comes off before anything is checked, because the checks call set_locale and
    // allocate memory themselves.
    plat_heap_set_hook(nullptr, nullptr);
    std::string names = Text(r).str();
    if (r != nullptr) {  // every category published (a failure that costs nothing is allowed)
      EXPECT_EQ(names, "de de de de de de") << "request " << n;
      EXPECT_STREQ(locale_time()->short_day[1], "Mo") << "request " << n;
      EXPECT_STREQ(locale_conv()->decimal_point, ",") << "request " << n;
      EXPECT_STREQ(locale_messages()->yes[0], "ja") << "request " << n;
      EXPECT_EQ(char_table[0xE9].upper, 0xC9) << "request " << n;
      // If the call makes 200 requests, n = 200 ends with left at 0, the last one having failed,
      // and n = 201 ends with 1 left, so no request failed.
      succeeded = left > 0;  // no request failed: every one has been tried
      if (!succeeded) {
        // The next round must start from C, or a failure there would find the "de" names instead
        // of the expected "C" ones.
        ASSERT_EQ(set(-1, "C"), "C C C C C C");
      }
    } else {
      EXPECT_EQ(names, "(null)") << "request " << n;
      EXPECT_EQ(set(-1, nullptr), "C C C C C C") << "request " << n;
      EXPECT_STREQ(locale_time()->short_day[1], "Mon") << "request " << n;
      EXPECT_STREQ(locale_conv()->decimal_point, ".") << "request " << n;
      EXPECT_EQ(char_table['a'].upper, 'A');
    }
  }
  mem_set_handler(saved);
  // Stays false if the loop hit its limit before a round ran without a failed request, in which
  // case not every request was tried.
  EXPECT_TRUE(succeeded);
}

}  // namespace
