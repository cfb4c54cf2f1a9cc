// Transformation macros: the functions over file names, word lists and texts.
#include "engine/script/transform.h"

#include "engine/script/reader_fixture.h"

namespace reader_test {
namespace {

// Checks the transformation functions through the expander: a table of texts and expected results,
// then the functions that read the directory, then the modes and malformed input. A reference to
// an unknown function is expected back unchanged.
class Transform : public Reader {};

TEST_F(Transform, FunctionTable) {
  // Lets the table show that a macro inside a reference is expanded before the function sees its
  // argument.
  PUTMACRO(ctx_, "SRC", mem_strdup("/src/main.c"), 5);
  struct Case {
    const char *text;
    const char *expected;
  } cases[] = {
      {"$[Base,/src/main.c]", "main"},
      {"$[R,/src/main.c]", "main"},
      {"$[Root,/src/main.c]", "/src/main"},
      {"$[Extension,a.tar.gz]", "tar.gz"},
      {"$[Directory,/src/main.c]", "/src"},
      {"$[Path,/src/main.c]", "/src/"},
      {"$[Drive,C:/x]", "C"},
      {"$[Drive,/x]", ""},
      {"$[Clip,hello,2,4]", "ell"},
      {"$[Clip,hello,2,]", "ello"},
      {"$[Clip,hello,2]", ""},
      {"$[Clip,hello,0,9]", "hello"},
      {"$[Separators,;,a b c]", "a;b;c"},
      {"$[Separators,\"+ \\n\",a b]", "a+ \nb"},
      {"$[Translate,ab,xy,abc]", "xyc"},
      {"$[Translate,a,,abc]", "bc"},
      {"$[Match,*.c,a.c b.h c.C]", "a.c c.C"},
      {"$[Match,*,a.c b]", "b"},
      {"$[upper,abc]", "ABC"},
      {"$[U,abc]", "ABC"},
      {"$[Lower,AbC]", "abc"},
      {"$[Nosuch,x]", "$[Nosuch,x]"},
      {"$[Base,$(SRC)]", "main"},
      {"$[Filename,/o,a b,obj]", "/o/a.obj /o/b.obj"},
      {"<$[Volume,\\\\srv\\share\\x]>", "<share>"},
      {"x$[Lower,$[Upper,ab]c]y", "xabcy"},  // the inner reference first
  };
  for (const Case &c : cases) EXPECT_EQ(expand(c.text), c.expected) << c.text;
}

TEST_F(Transform, ListsAndIncludeReadTheDirectory) {
  std::filesystem::create_directory("sub");
  write("a.c", "");
  write("b.c", "");
  // Double blanks, a carriage return, line ends and the 0x1a byte must all vanish, leaving three
  // words with single blanks between them.
  write("words.txt", "one  two\r\nthree\x1a\n");
  EXPECT_EQ(expand("$[Filelist,*.c]"), "a.c b.c");
  EXPECT_EQ(expand("$[DirList,*]"), "sub");
  EXPECT_EQ(expand("$[Include,words.txt]"), "one two three");
  EXPECT_EQ(expand("$[Normalize,sub/../a.c]"), (dir_ / "a.c").string());
  // Mode 1 is used here because a file that cannot be opened ends the build only while the lines
  // are active.
  EXPECT_EQ(exit_code([&](GlobalSymTab *c) { ExpandMacros(c, "$[Include,missing.txt]", 1); }), 6);
  EXPECT_NE(g_output.find("Can't open token file \"missing.txt\""), std::string::npos);
}

TEST_F(Transform, ModesThatLeaveThemAlone) {
  // Modes 2, 3 and 4 must return the reference as written, while mode 0 evaluates it.
  EXPECT_EQ(expand("$[Upper,a]", 2), "$[Upper,a]");
  EXPECT_EQ(expand("$[Upper,a]", 3), "$[Upper,a]");
  EXPECT_EQ(expand("$[Upper,a]", 4), "$[Upper,a]");
  EXPECT_EQ(expand("$[Upper,a]", 0), "A");
  // A reference without its closing bracket ends the build with status 6.
  EXPECT_EQ(exit_code([&](GlobalSymTab *c) { ExpandMacros(c, "$[Upper,a", 1); }), 6);
}

}  // namespace
}  // namespace reader_test
