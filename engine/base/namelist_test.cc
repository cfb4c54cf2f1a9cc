/*
 * Checks the list functions from plain container work in memory, through cutting texts and
 * argument vectors into entries, to list files and wildcard search on disk. Lists are built from
 * string vectors and turned back into them, so that a whole result, order included, is compared at
 * once. Each test makes and frees its own lists. The file tests use relative names and therefore
 * need the fixture's temporary directory as the working directory.
 */
#include "engine/base/namelist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/bigset.h"
#include "engine/base/filesys.h"
#include "engine/base/mem.h"
#include "engine/base/sjis_fixture.h"

namespace {

using Texts = std::vector<std::string>;

// Reads each text up to its first zero, so "be\0ta" shows as "be"; buffer contents and sizes need
// checks of their own. The list stays with the caller.
Texts texts(NameList list) {
  Texts out;
  for (NameListNode *n = list; n != nullptr; n = n->next) out.push_back(n->text);
  return out;
}

// Every entry gets the same value.
NameList make(const Texts &t, uint16_t value = 0) {
  NameList list = nullptr;
  for (const std::string &s : t) append_namelist(&list, s.c_str(), value);
  return list;
}

// Texts of the list, freed.
Texts take(NameList list) {
  // The strings are copied before the nodes go. Only the local head is cleared, so a variable
  // passed in must not be used again.
  Texts t = texts(list);
  FREE_NAMELIST(&list);
  return t;
}

TEST(NameList, ContainerOperations) {
  NameList list = nullptr;
  EXPECT_EQ(append_namelist(&list, nullptr, 1), nullptr);
  EXPECT_EQ(list, nullptr);
  NameListNode *a = append_namelist(&list, "alpha", 7);
  ASSERT_NE(a, nullptr);
  // Five letters and the terminating zero.
  EXPECT_EQ(a->size, 6u);
  EXPECT_EQ(a->value, 7);
  // Six bytes with a zero in the middle: 2 + 1 + 2 + 1. The text reads as "be", while the size
  // still counts everything.
  append_namelist_n(&list, "be\0ta", 6, 8);
  append_namelist(&list, "gamma", 9);
  EXPECT_EQ(namelist_count(list), 3u);
  EXPECT_EQ(namelist_total_length(list), 6u + 6u + 6u);
  EXPECT_STREQ(namelist_last(list)->text, "gamma");
  EXPECT_STREQ(namelist_before_last(list)->text, "be");
  EXPECT_STREQ(namelist_nth(list, 0)->text, "gamma");
  EXPECT_STREQ(namelist_nth(list, 1)->text, "alpha");
  EXPECT_STREQ(namelist_nth(list, 2)->text, "be");
  EXPECT_STREQ(namelist_nth(list, 9)->text, "gamma");

  NameList copy = copy_namelist(list);
  EXPECT_EQ(texts(copy), (Texts{"alpha", "be", "gamma"}));
  EXPECT_EQ(namelist_nth(copy, 2)->size, 6u);
  // Shows that copying goes by size, as a string copy would lose "ta".
  EXPECT_EQ(memcmp(namelist_nth(copy, 2)->text, "be\0ta", 6), 0);
  EXPECT_EQ(copy->value, 7);

  // Growing: an inline text moves into a block of its own, which then grows again.
  NameListNode *g = namelist_nth(copy, 1);
  ASSERT_EQ(grow_namelist_node(g, 4), 1);  // large enough already: stays inline, size kept
  EXPECT_EQ(g->text, reinterpret_cast<char *>(g + 1));
  EXPECT_EQ(g->size, 6u);
  ASSERT_EQ(grow_namelist_node(g, 32), 1);
  EXPECT_NE(g->text, reinterpret_cast<char *>(g + 1));
  EXPECT_STREQ(g->text, "alpha");
  // Needs 5 + 15 + 1 = 21 bytes, which fit the 32 just made; the inline buffer of 6 would
  // overflow.
  strcat(g->text, "-more-text-here");
  ASSERT_EQ(grow_namelist_node(g, 64), 1);
  EXPECT_STREQ(g->text, "alpha-more-text-here");
  EXPECT_EQ(g->size, 64u);

  // The head is the grown node, so this also takes the path that frees a separate text block.
  drop_namelist_head(&copy);
  EXPECT_EQ(texts(copy), (Texts{"be", "gamma"}));
  // The entries go behind those already in the target, and the source variable is left null.
  move_namelist(&list, &copy);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(texts(list), (Texts{"alpha", "be", "gamma", "be", "gamma"}));

  NameListNode *solo = nullptr;
  EXPECT_EQ(new_namelist_node(nullptr, &solo, "solo", 3), 1);
  EXPECT_EQ(solo->next, nullptr);
  EXPECT_EQ(solo->value, 3);
  // The node needs a second holder, because the failing call below sets solo to null.
  NameList one = solo;
  EXPECT_EQ(namelist_before_last(one), solo);
  EXPECT_EQ(new_namelist_node(nullptr, &solo, nullptr, 3), 0);
  EXPECT_EQ(solo, nullptr);
  FREE_NAMELIST(&one);
  EXPECT_EQ(FREE_NAMELIST(&list), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(namelist_last(nullptr), nullptr);
  EXPECT_EQ(namelist_nth(nullptr, 1), nullptr);
}

TEST(NameList, JoinFindAndDuplicates) {
  NameList list = make({"a", "b"});
  char *j = join_namelist(list);
  EXPECT_STREQ(j, "a b");
  // The joined text is a block of its own that the caller releases.
  mem_free(j);
  EXPECT_EQ(join_namelist(nullptr), nullptr);
  FREE_NAMELIST(&list);

  list = make({"Make.BLD", "lib/x.lib", "xx x"});
  EXPECT_EQ(find_namelist("make.bld", list, 1), 1);
  EXPECT_EQ(find_namelist("make.bld", list, 0), 0);
  NameListNode *hit = nullptr;
  EXPECT_EQ(find_namelist_substr("X.LIB", list, 1, &hit), 1);
  EXPECT_STREQ(hit->text, "lib/x.lib");
  // A miss must also clear the node left in hit by the search before.
  EXPECT_EQ(find_namelist_substr("X.LIB", list, 0, &hit), 0);
  EXPECT_EQ(hit, nullptr);
  // Only the first 4 characters, "lib/", are searched for, so the "zz" does not matter.
  EXPECT_EQ(find_namelist_containing("lib/zz", 4, list, 0, &hit), 1);
  EXPECT_STREQ(hit->text, "lib/x.lib");
  BigSet *blank = nullptr;
  bigset_create_list(&blank, 1, ' ');
  // Only the first occurrence is looked at: "x" first occurs inside "xx".
  EXPECT_EQ(find_namelist_word("x", list, 0, blank, &hit), 0);
  // Starts at the beginning of the entry and is followed by a blank, so both ends of the word are
  // good.
  EXPECT_EQ(find_namelist_word("xx", list, 0, blank, &hit), 1);
  EXPECT_STREQ(hit->text, "xx x");
  EXPECT_EQ(find_namelist_word("lib", list, 0, blank, &hit), 0);  // followed by '/', no separator
  // The end of the entry closes a word just as a separator does.
  EXPECT_EQ(find_namelist_word("make.bld", list, 1, blank, &hit), 1);
  EXPECT_STREQ(hit->text, "Make.BLD");
  bigset_free(&blank);
  FREE_NAMELIST(&list);

  list = make({"a", "a", "a", "b", "b", "a"});
  // The last "a" stays because a "b" stands between it and the others.
  drop_duplicate_next(list);
  EXPECT_EQ(take(list), (Texts{"a", "b", "a"}));
}

TEST(NameList, Words) {
  EXPECT_EQ(take(split_words("  a.c  {x y}.h b")), (Texts{"a.c", "{x y}.h", "b"}));
  EXPECT_EQ(take(split_words("a{b c")), (Texts{"a{b", "c"}));  // an unmatched brace is ordinary
  // The group with its ';' stays in the word, while the tab and the newline end words.
  EXPECT_EQ(take(split_words("{src;lib}*.c\tz\n")), (Texts{"{src;lib}*.c", "z"}));
  EXPECT_EQ(take(split_words("   ")), Texts{});
  EXPECT_EQ(take(split_words(nullptr)), Texts{});
}

TEST(NameList, SplitAtSeparators) {
  BigSet *semi = nullptr;
  bigset_create_list(&semi, 1, ';');
  // Leading and doubled separators give no empty entries, and the second "a" is dropped.
  EXPECT_EQ(take(split_namelist_set(nullptr, ";a;;b;a", semi, 0, 0)), (Texts{"a", "b"}));
  NameList held = make({"a", "b"});
  // Both pieces are already in the list handed in, so nothing is added.
  held = split_namelist_set(held, ";a;;b;a", semi, 0, 0);
  EXPECT_EQ(take(held), (Texts{"a", "b"}));
  EXPECT_EQ(take(split_namelist_set(nullptr, ";a;;b;a", semi, 0, 1)), (Texts{"a", "b", "a"}));
  // "a  " and "a" are equal only after the trailing blanks are cut, so one of them goes.
  EXPECT_EQ(take(split_namelist_set(nullptr, "c ;a  ;b;a", semi, 1, 0)), (Texts{"a", "b", "c"}));
  EXPECT_EQ(take(split_namelist_set(nullptr, "c;a;b;a", semi, 1, 1)), (Texts{"a", "a", "b", "c"}));
  // With no set the ';' is ordinary text; the blanks at the end are still cut.
  EXPECT_EQ(take(split_namelist_set(nullptr, "a;b c  ", nullptr, 0, 0)), (Texts{"a;b c"}));
  // More pieces than one growth step of the sorting array.
  std::string many;
  // The numbers run down from 1199 to 1000, the reverse of the wanted order. All have four digits,
  // so byte order and numeric order agree.
  for (int i = 199; i >= 0; i--) many += std::to_string(1000 + i) + ";";
  Texts sorted = take(split_namelist_set(nullptr, many.c_str(), semi, 1, 0));
  ASSERT_EQ(sorted.size(), 200u);
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
  bigset_free(&semi);
}

TEST(NameList, Arguments) {
  // Collecting starts behind "-OBJ", matched without regard to case, stops at "-Z" so that "c" is
  // left out, and starts again at "-obj". The empty word is not collected.
  const char *words[] = {"x", "-OBJ", "a", "", "b", "/abs/path", "-Z", "c", "-obj", "d", nullptr};
  NameList list = nullptr;
  argv_to_namelist(&list, const_cast<char **>(words), "obj", 0);
  // '/' starts a path on this system, so "/abs/path" is collected like any other word.
  EXPECT_EQ(take(list), (Texts{"a", "b", "/abs/path", "d"}));
  list = nullptr;
  const char *few[] = {"p", "-q", nullptr};
  // With all set and no "-obj" among the words, everything comes back, "-q" included.
  argv_to_namelist(&list, const_cast<char **>(few), "obj", 1);
  EXPECT_EQ(take(list), (Texts{"p", "-q"}));

  list = nullptr;
  append_to_last_name(&list, "ab", 1);
  // Turns "ab" into "abcd" in the same entry; the value 2 replaces the 1.
  append_to_last_name(&list, "cd", 2);
  append_namelist(&list, "x", 0);
  append_to_last_name(&list, "yz", 5);
  EXPECT_EQ(texts(list), (Texts{"abcd", "xyz"}));
  EXPECT_EQ(namelist_last(list)->value, 5);
  FREE_NAMELIST(&list);
}

class NameListFiles : public ebpath::TempDirFixture {};

TEST_F(NameListFiles, ListFiles) {
  std::string longline(700, 'q');
  // Covers blanks around and inside a line, both kinds of line ending, lines that are empty or
  // blank, and a last line without a newline.
  Touch("list.txt", "  first   entry \r\n\r\n   \nsecond\n" + longline + " tail\nlast-no-newline");
  NameList list = nullptr;
  ASSERT_EQ(read_namelist("list.txt", &list), 1);
  // A line longer than any fixed buffer stays one entry.
  EXPECT_EQ(texts(list), (Texts{"first entry", "second", longline + " tail", "last-no-newline"}));
  NameList before = list;
  EXPECT_EQ(read_namelist("missing.txt", &list), 0);
  // A file that cannot be opened must leave the list alone, head pointer included.
  EXPECT_EQ(list, before);
  ASSERT_EQ(write_namelist(list, "out.txt"), 1);
  std::ifstream f(root + "/out.txt", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str(), "\r\nfirst entry\r\nsecond\r\n" + longline + " tail\r\nlast-no-newline");
  // The directory does not exist, so the file cannot be created and the result is 0.
  EXPECT_EQ(write_namelist(list, "nodir/out.txt"), 0);
  FREE_NAMELIST(&list);
}

TEST_F(NameListFiles, WildcardWords) {
  Touch("src/a.c");
  Touch("src/b.c");
  Touch("src/b.h");
  Touch("src/.hidden.c");
  MkDir("src/dir.c");
  Touch("lib/x.c");
  Touch("lib/y.cc");
  Touch("only/z.c");
  Touch("top.c");
  Touch("top.h");
  MkDir("empty");
  struct Case {
    const char *text;
    Texts want;
  } cases[] = {
      {"{src;lib}*.c", {"lib/x.c"}},             // the last directory is searched first
      {"{lib;src}*.c", {"src/a.c", "src/b.c"}},
      {"{empty;src}*.h", {"src/b.h"}},
      {"{src;empty}*.h", {"src/b.h"}},           // the first one that yields names wins
      {"{src/;lib/}*.cc", {"lib/y.cc"}},
      {"src/*.c", {"src/a.c", "src/b.c"}},       // no hidden files, no directories
      {"src/?.h", {"src/b.h"}},
      {"*.c", {"top.c"}},
      {"*.none", {}},                            // a pattern that matches nothing disappears
      {"{empty;only}*.h", {}},
      {"keep.me *.h src/b.?", {"keep.me", "top.h", "src/b.c", "src/b.h"}},
      {root.c_str(), {root}},                    // no wildcard: kept as written
  };
  for (const Case &c : cases) {
    NameList list = add_words_namelist(nullptr, c.text, 4);
    // The value must reach words kept as written as well as names found by a wildcard.
    for (NameListNode *n = list; n; n = n->next) EXPECT_EQ(n->value, 4);
    EXPECT_EQ(take(list), c.want) << c.text;
  }
  // An absolute directory is kept in front of the names.
  std::string abs = root + "/src/*.h";
  EXPECT_EQ(take(add_words_namelist(nullptr, abs.c_str(), 0)), (Texts{root + "/src/b.h"}));
  // A directory name far beyond 80 bytes is searched whole.
  std::string deep(120, 'd');
  Touch(deep + "/f.c");
  std::string word = deep + "/*.c";
  EXPECT_EQ(take(add_words_namelist(nullptr, word.c_str(), 0)), (Texts{deep + "/f.c"}));
  // The long directory is searched first, being the last in the group, and already yields the
  // name.
  word = "{empty;" + deep + "}*.c";
  EXPECT_EQ(take(add_words_namelist(nullptr, word.c_str(), 0)), (Texts{deep + "/f.c"}));

  NameList existing = make({"first"});
  // Found names go behind the entries that are already there.
  existing = add_words_namelist(existing, "src/a*", 1);
  EXPECT_EQ(take(existing), (Texts{"first", "src/a.c"}));

  // Calls the transfer directly, without the word handling around it, to check that the names are
  // taken over in order with the given value.
  FileNameNode *names = expand("src/*.c", 1);
  NameList moved = nullptr;
  move_expand_list(&names, &moved, 6);
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(moved->value, 6);
  EXPECT_EQ(take(moved), (Texts{"src/a.c", "src/b.c"}));
}

}  // namespace
