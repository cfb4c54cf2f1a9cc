// Symbol table of a build context: keys and case, chains and lists, resets, swapping, deletion,
// file states, operation lists and the release of a whole context.
#include "engine/script/symtab.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/base/mem.h"
#include "engine/base/taskenv.h"
#include "engine/make/globsym.h"
#include "engine/make/mkexit.h"
#include "engine/make/outwin.h"

namespace fs = std::filesystem;

namespace {

class SymbolTable : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/symtabXXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("TMP", dir_.c_str(), 1);
    FREEENVIRONMENT();
    outwin_reset();
    outwin_set_interactive(0);
    task_table_reset();
    ALLOCATESYMTAB(&ctx_);
    INITSYM(ctx_);
  }
  void TearDown() override {
    if (ctx_ != nullptr) FreeSymTab(ctx_);
    outwin_set_interactive(-1);
    fs::remove_all(dir_);
  }
  const char *text(Symbol *s) { return static_cast<const char *>(s->value); }
  static std::vector<std::string> ops_of(Symbol *s) {
    std::vector<std::string> out;
    VList *l = &static_cast<RuleInfo *>(s->value)->ops;
    VListNode node{};
    for (void *d = vl_first(l, &node); d != nullptr; d = vl_next(l, &node))
      out.emplace_back(OpLineText(static_cast<OpLine *>(d)));
    return out;
  }
  std::set<std::string> names(int type) {
    std::set<std::string> out;
    HashIter it{};
    for (Symbol *s = nextsym(ctx_, type, &it); s != nullptr; s = nextsym(ctx_, type, &it))
      out.insert(s->name);
    return out;
  }

  fs::path dir_;
  GlobalSymTab *ctx_ = nullptr;
};

TEST_F(SymbolTable, InitialisedContextHasItsDefaults) {
  EXPECT_STREQ(ctx_->program_name, "Build");
  EXPECT_STREQ(ctx_->default_batch, "script");
  EXPECT_STREQ(ctx_->path_seps, "\\/");
  EXPECT_EQ(ctx_->build_status, 6);
  EXPECT_EQ(ctx_->builder_type, 1);
  EXPECT_EQ(ctx_->jobs_per_slave, 5);
  EXPECT_TRUE(QUERYGLOBALSETTING(ctx_, GS_SIGNON));
  EXPECT_TRUE(QUERYGLOBALSETTING(ctx_, GS_SHELL));
  EXPECT_EQ(std::string(ctx_->virt_pattern), (dir_ / "virt%04x.tmp").string());
  EXPECT_EQ(GETGLOBALSYMTABPTR(), ctx_);
  EXPECT_NE(ctx_->vmfile.name, nullptr);
}

TEST_F(SymbolTable, MacrosKeepCaseTargetsDoNot) {
  setsymstr(ctx_, "cflags", "-O", 1);
  setsymstr(ctx_, "CFLAGS", "-g", 1);
  EXPECT_STREQ(text(looksym(ctx_, "cflags", 1, nullptr)), "-O");
  EXPECT_STREQ(text(looksym(ctx_, "CFLAGS", 1, nullptr)), "-g");
  Symbol *t = defsym(ctx_, "Main.Obj", 10);
  EXPECT_EQ(looksym(ctx_, "MAIN.OBJ", 10, nullptr), t);
  EXPECT_EQ(looksym(ctx_, "main.obj", 10, nullptr), t);
  EXPECT_STREQ(t->name, "Main.Obj");
  ASSERT_NE(t->value, nullptr);
  EXPECT_EQ(static_cast<RuleInfo *>(t->value)->kind, 2);
}

TEST_F(SymbolTable, ListTypesKeepOrderAndSearchOnBehindAfter) {
  Symbol *a = newsym(ctx_, ".c.obj", 14);
  Symbol *b = newsym(ctx_, ".C.OBJ", 14);
  newsym(ctx_, ".asm.obj", 14);
  EXPECT_EQ(looksym(ctx_, ".c.OBJ", 14, nullptr), a);
  EXPECT_EQ(looksym(ctx_, ".c.obj", 14, a), b);
  EXPECT_EQ(looksym(ctx_, ".c.obj", 14, b), nullptr);
  EXPECT_EQ(nextlistsym(ctx_, 14, nullptr), a);
  EXPECT_EQ(nextlistsym(ctx_, 14, a), b);
  freesym(ctx_, a);
  EXPECT_EQ(nextlistsym(ctx_, 14, nullptr), b);
}

TEST_F(SymbolTable, SwappedMacrosComeBackOnLookup) {
  setsymstr(ctx_, "LONG", "a value that goes to the swap file", 1);
  setsymstr(ctx_, "SHORT", "x", 1);
  swapoutmacros(ctx_);
  Symbol *s = looksym(ctx_, "LONG", 1, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(text(s), "a value that goes to the swap file");
  EXPECT_FALSE(bigset_member(ATTR_SWAPPED, &s->attrs));
  HashIter it{};
  int seen = 0;
  for (Symbol *m = nextsym(ctx_, 1, &it); m != nullptr; m = nextsym(ctx_, 1, &it)) {
    EXPECT_FALSE(bigset_member(ATTR_SWAPPED, &m->attrs));
    ++seen;
  }
  EXPECT_EQ(seen, 2);
  EXPECT_STREQ(text(looksym(ctx_, "SHORT", 1, nullptr)), "x");
}

TEST_F(SymbolTable, DelsymsRemovesExactlyTheMarkedSymbols) {
  for (const char *n : {"A", "B", "C"}) setsymstr(ctx_, n, n, 1);
  for (const char *n : {"x.obj", "y.obj"}) defsym(ctx_, n, 10);
  bigset_add(ATTR_INIT_FILE, &looksym(ctx_, "B", 1, nullptr)->attrs);
  bigset_add(ATTR_INIT_FILE, &looksym(ctx_, "x.obj", 10, nullptr)->attrs);
  Symbol *rule = newsym(ctx_, ".c.obj", 14);
  bigset_add(ATTR_INIT_FILE, &rule->attrs);
  delsyms(ctx_, ATTR_INIT_FILE);
  EXPECT_EQ(names(1), (std::set<std::string>{"A", "C"}));
  EXPECT_EQ(names(10), (std::set<std::string>{"y.obj"}));
  EXPECT_EQ(nextlistsym(ctx_, 14, nullptr), nullptr);
}

// A symbol kept by pointer is known to be there while the free count stays: every way of freeing
// symbols moves it, and finding or defining symbols does not.
TEST_F(SymbolTable, FreeCountMovesWithEveryWayOfFreeingSymbols) {
  Symbol *state = DefineFileState(ctx_, "kept.h", 0, 3, 1, 7);
  uint32_t before = symtab_free_count();
  EXPECT_EQ(looksym(ctx_, "KEPT.H", 15, nullptr), state);
  EXPECT_EQ(DefineFileState(ctx_, "kept.h", 0, 3, 2, 8), state);
  defsym(ctx_, "other.h", 15);
  EXPECT_EQ(symtab_free_count(), before);
  struct Way {
    const char *what;
    std::function<void()> free;
  };
  const Way ways[] = {
      {"freesym", [&] { freesym(ctx_, looksym(ctx_, "other.h", 15, nullptr)); }},
      {"delsyms", [&] { delsyms(ctx_, ATTR_INIT_FILE); }},
      {"FreeSymTab", [&] {
         FreeSymTab(ctx_);
         ALLOCATESYMTAB(&ctx_);
         INITSYM(ctx_);
       }},
  };
  for (const Way &w : ways) {
    before = symtab_free_count();
    w.free();
    EXPECT_NE(symtab_free_count(), before) << w.what;
  }
}

// A copy of a file state's record is known to be current while the rewrite count stays and the
// symbol keeps its record: every way of writing a record over moves the count; reading, finding
// and making states leave it, and a reset gives the symbol a record of its own.
TEST_F(SymbolTable, RewriteCountMovesWithEveryWriteOverAFileStatesRecord) {
  Symbol *state = DefineFileState(ctx_, "kept.h", 0, 3, 1, 7);
  uint32_t before = filestate_rewrite_count();
  ASSERT_NE(GetFileState(ctx_, state), nullptr);
  EXPECT_EQ(looksym_or_define(ctx_, "KEPT.H", 15), state);
  DefineFileState(ctx_, "new.h", 0, 3, 2, 8);
  defsym(ctx_, "other.h", 15);
  EXPECT_EQ(filestate_rewrite_count(), before);
  void *record = state->value;
  resetsym(ctx_, state);
  EXPECT_NE(state->value, record);
  struct Way {
    const char *what;
    std::function<void()> write;
  };
  const Way ways[] = {
      {"SetFileState", [&] { SetFileState(ctx_, state, 1, 3, 4, 5); }},
      {"PutFileState", [&] {
         FileState fs = *GetFileState(ctx_, state);
         fs.time = 99;
         PutFileState(ctx_, state, &fs);
       }},
      {"DefineFileState of one there", [&] { DefineFileState(ctx_, "Kept.h", 1, 3, 6, 7); }},
  };
  for (const Way &w : ways) {
    before = filestate_rewrite_count();
    w.write();
    EXPECT_NE(filestate_rewrite_count(), before) << w.what;
  }
  EXPECT_EQ(GetFileState(ctx_, state)->seq, 6);
}

TEST_F(SymbolTable, LowerCaseTargetIsFreedInEveryEmulation) {
  for (uint16_t builder : {1, 2, 4}) {
    ctx_->builder_type = builder;
    Symbol *t = defsym(ctx_, "lower.exe", 10);
    freesym(ctx_, t);
    EXPECT_EQ(looksym(ctx_, "lower.exe", 10, nullptr), nullptr) << builder;
  }
}

TEST_F(SymbolTable, FileStatesLiveInTheValueList) {
  Symbol *f = defsym(ctx_, "src/Main.c", 15);
  FileState *fs = GetFileState(ctx_, f);
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(fs->status, 0);
  SetFileState(ctx_, f, 1, 3, 7, 0x12345678u);
  SetFileState(ctx_, f, 0xFFFFFFFFu, -1, 8, 0xFFFFFFFFu);
  fs = GetFileState(ctx_, f);
  EXPECT_EQ(fs->status, 3);
  EXPECT_EQ(fs->maker, 1u);
  EXPECT_EQ(fs->seq, 8);
  EXPECT_EQ(fs->time, 0x12345678u);
  resetsym(ctx_, f);  // a fresh record
  EXPECT_EQ(GetFileState(ctx_, f)->status, 0);
  EXPECT_STREQ(f->name, "src/Main.c");
}

TEST_F(SymbolTable, LookOrDefineMakesAMissingSymbolOnceAndLeavesAFoundOneAsItIs) {
  // Enough file states that the table grows and looks its keys up through its index.
  for (int i = 0; i < 300; ++i) defsym(ctx_, ("f" + std::to_string(i)).c_str(), 15);
  Symbol *made = looksym_or_define(ctx_, "src/New.c", 15);
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->name, "src/New.c");
  EXPECT_EQ(looksym(ctx_, "SRC/NEW.C", 15, nullptr), made);
  ASSERT_NE(GetFileState(ctx_, made), nullptr);  // a record of its own, as defsym makes
  EXPECT_EQ(GetFileState(ctx_, made)->status, 0);
  SetFileState(ctx_, made, 1, 3, 7, 0x1234u);
  // Found under another letter case: the same symbol, its state and name as they were.
  EXPECT_EQ(looksym_or_define(ctx_, "Src/new.C", 15), made);
  EXPECT_STREQ(made->name, "src/New.c");
  EXPECT_EQ(GetFileState(ctx_, made)->status, 3);
  EXPECT_EQ(GetFileState(ctx_, made)->time, 0x1234u);
  EXPECT_EQ(names(15).size(), 301u);
  // A type that keeps case, and a rule type, go the same way.
  Symbol *m = looksym_or_define(ctx_, "Mac", 1);
  EXPECT_EQ(looksym(ctx_, "Mac", 1, nullptr), m);
  EXPECT_EQ(looksym(ctx_, "MAC", 1, nullptr), nullptr);
  Symbol *t = looksym_or_define(ctx_, "prog.obj", 10);
  ASSERT_NE(t->value, nullptr);  // its rule record
  EXPECT_EQ(looksym_or_define(ctx_, "PROG.OBJ", 10), t);
}

TEST_F(SymbolTable, OneKeyServesTablesThatFoldCaseAndTablesThatKeepIt) {
  // Short names convert into the key's own bytes, long ones (past 256 bytes) apart.
  for (const std::string &name : {std::string("Main.Obj"), std::string(300, 'a') + ".Obj"}) {
    std::string upper = name;
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    SCOPED_TRACE(name.size());
    setsymstr(ctx_, name.c_str(), "as written", 1);
    SymKey key(name.c_str());
    EXPECT_EQ(looksym_keyed(ctx_, &key, 10), nullptr);
    Symbol *rule = newsym_keyed(ctx_, &key, 10);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->name, name);
    Symbol *state = DefineFileStateKeyed(ctx_, &key, 0, 3, 4, 0x1234u);
    EXPECT_EQ(state->name, name);
    // The key made for one type serves the others that fold case, and leaves case to those
    // that keep it.
    EXPECT_EQ(looksym_keyed(ctx_, &key, 10), rule);
    EXPECT_EQ(looksym_keyed(ctx_, &key, 15), state);
    EXPECT_EQ(looksym(ctx_, upper.c_str(), 10, nullptr), rule);
    EXPECT_EQ(looksym(ctx_, upper.c_str(), 15, nullptr), state);
    Symbol *macro = looksym_keyed(ctx_, &key, 1);
    ASSERT_NE(macro, nullptr);
    EXPECT_STREQ(text(macro), "as written");
    EXPECT_EQ(looksym(ctx_, upper.c_str(), 1, nullptr), nullptr);
    SymKey upper_key(upper.c_str());
    EXPECT_EQ(looksym_keyed(ctx_, &upper_key, 1), nullptr);
    EXPECT_EQ(DefineFileStateKeyed(ctx_, &upper_key, 1, -1, -1, 0xFFFFFFFFu), state);
    EXPECT_EQ(GetFileState(ctx_, state)->maker, 1u);
    EXPECT_EQ(GetFileState(ctx_, state)->time, 0x1234u);
  }
}

TEST_F(SymbolTable, DefiningAFileStateWritesANewOneOnceAndSetsAFoundOneInPlace) {
  auto nodes = [&] {
    int n = 0;
    VListNode node;
    for (void *d = vl_first(&ctx_->values, &node); d != nullptr; d = vl_next(&ctx_->values, &node)) ++n;
    return n;
  };
  const int start = nodes();
  Symbol *f = DefineFileState(ctx_, "obj/Main.o", 0, 3, 9, 0x2222u);
  EXPECT_EQ(nodes(), start + 1);  // one record, written with its values
  EXPECT_STREQ(f->name, "obj/Main.o");
  EXPECT_EQ(looksym(ctx_, "OBJ/MAIN.O", 15, nullptr), f);
  FileState *fs = GetFileState(ctx_, f);
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(fs->status, 3);
  EXPECT_EQ(fs->maker, 0u);
  EXPECT_EQ(fs->seq, 9);
  EXPECT_EQ(fs->time, 0x2222u);
  EXPECT_EQ(vl_is_empty(&fs->names), 1);
  EXPECT_EQ(fs->owned, nullptr);
  // Unset arguments leave a new record's fields at zero, as a reset leaves them.
  fs = GetFileState(ctx_, DefineFileState(ctx_, "b.o", 0xFFFFFFFFu, -1, -1, 0xFFFFFFFFu));
  EXPECT_EQ(fs->status | fs->maker | fs->seq | fs->time, 0u);
  // A found state is set in place: no new record, the unset fields as they were.
  const int before = nodes();
  EXPECT_EQ(DefineFileState(ctx_, "Obj/main.O", 1, -1, 10, 0xFFFFFFFFu), f);
  EXPECT_EQ(nodes(), before);
  fs = GetFileState(ctx_, f);
  EXPECT_EQ(fs->status, 3);
  EXPECT_EQ(fs->maker, 1u);
  EXPECT_EQ(fs->seq, 10);
  EXPECT_EQ(fs->time, 0x2222u);
}

TEST_F(SymbolTable, ReleasingTheContextFreesTheBlockAFileStateOwns) {
  // A context of its own, counted from before it is made: what it takes it gives back.
  FreeSymTab(ctx_);
  ctx_ = nullptr;
  const uint16_t flags = mem_stats.flags;
  mem_stats.flags = MEM_FLAG_MEMSTATS;
  const long live = static_cast<long>(mem_stats.live_blocks);
  ALLOCATESYMTAB(&ctx_);
  INITSYM(ctx_);
  Symbol *f = DefineFileState(ctx_, "a.o", 0, 3, 1, 0x10u);
  DefineFileState(ctx_, "b.o", 0, 3, 2, 0x10u);
  FileState copy = *GetFileState(ctx_, f);
  copy.owned = mem_alloc(40);
  PutFileState(ctx_, f, &copy);
  FreeSymTab(ctx_);
  ctx_ = nullptr;
  const long left = static_cast<long>(mem_stats.live_blocks) - live;
  mem_stats.flags = flags;
  EXPECT_EQ(left, 0);
}

TEST_F(SymbolTable, PrivateNamesShareTheirEntrysBlockAndGoWithIt) {
  // Targets, file states and cached directories keep the name as first written; a new one is a
  // single block with its key. Each way of making and dropping one gives back what it took.
  const uint16_t flags = mem_stats.flags;
  mem_stats.flags = MEM_FLAG_MEMSTATS;
  struct Case {
    int type;
    const char *name, *again;  // again: a second spelling newsym makes the symbol afresh with
  } cases[] = {{10, "Main.Obj", nullptr}, {15, "obj/Main.o", nullptr}, {20, "Src/Dir", nullptr},
               {10, "all", "ALL"}, {15, "a.h", "A.H"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The type's table and the swap file's buffer for reads exist: they are not counted below.
    Symbol *other = defsym(ctx_, "other", c.type);
    if (c.type == 15) GetFileState(ctx_, other);
    const long live = static_cast<long>(mem_stats.live_blocks);
    Symbol *s = c.type == 15 ? DefineFileState(ctx_, c.name, 0, 3, 1, 0x10u) : newsym(ctx_, c.name, c.type);
    const long taken = static_cast<long>(mem_stats.live_blocks) - live;
    EXPECT_STREQ(s->name, c.name);
    EXPECT_EQ(looksym(ctx_, c.name, c.type, nullptr), s);
    if (c.again != nullptr) {
      EXPECT_EQ(newsym(ctx_, c.again, c.type), s);  // the same entry, named anew
      EXPECT_STREQ(s->name, c.again);
      EXPECT_EQ(looksym(ctx_, c.name, c.type, nullptr), s);
    }
    if (c.type == 20) {
      EXPECT_EQ(taken, 1);  // entry, key and name; no value
    }
    freesym(ctx_, s);
    EXPECT_EQ(looksym(ctx_, c.name, c.type, nullptr), nullptr);
    EXPECT_EQ(static_cast<long>(mem_stats.live_blocks), live);
  }
  mem_stats.flags = flags;
}

TEST_F(SymbolTable, ATargetsRuleRecordLivesInTheBlockOfItsEntry) {
  const uint16_t flags = mem_stats.flags;
  mem_stats.flags = MEM_FLAG_MEMSTATS;
  defsym(ctx_, "other", 10);  // the table exists
  const long live = static_cast<long>(mem_stats.live_blocks);
  Symbol *t = defsym(ctx_, "t.o", 10);
  EXPECT_EQ(static_cast<long>(mem_stats.live_blocks) - live, 1);  // entry, key, name and record
  auto *r = static_cast<RuleInfo *>(t->value);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, 2);
  EXPECT_TRUE(vl_is_empty(&r->deps) && vl_is_empty(&r->ops));
  resetsym(ctx_, t);  // emptied where it is
  EXPECT_EQ(t->value, r);
  EXPECT_EQ(static_cast<long>(mem_stats.live_blocks) - live, 1);
  // Made anew under another spelling the symbol has no value; its next record takes the room.
  EXPECT_EQ(newsym(ctx_, "T.O", 10), t);
  EXPECT_EQ(t->value, nullptr);
  resetsym(ctx_, t);
  EXPECT_EQ(t->value, r);
  freesym(ctx_, t);
  EXPECT_EQ(static_cast<long>(mem_stats.live_blocks), live);
  mem_stats.flags = flags;
  // The record keeps what a rule holds until it goes with its entry.
  t = defsym(ctx_, "u.o", 10);
  r = static_cast<RuleInfo *>(t->value);
  ASSERT_EQ(vl_append(&r->deps, 4, "dep"), 0);
  AppendOpLine(&r->ops, "\tcmd", 0, nullptr);
  EXPECT_EQ(ops_of(t), std::vector<std::string>{"\tcmd"});
  resetsym(ctx_, t);
  EXPECT_TRUE(vl_is_empty(&r->deps) && vl_is_empty(&r->ops));
  ASSERT_EQ(vl_append(&r->deps, 4, "two"), 0);
  freesym(ctx_, t);
  EXPECT_EQ(looksym(ctx_, "u.o", 10, nullptr), nullptr);
}

TEST_F(SymbolTable, OperationListsKeepTextsAndCallbacks) {
  Symbol *t = defsym(ctx_, "all", 10);
  auto *r = static_cast<RuleInfo *>(t->value);
  AppendOpLine(&r->ops, "cc -c main.c", OP_SILENT, nullptr);
  PrependOpLine(&r->ops, "echo start", 0, nullptr);
  AddCallbackOp(&r->ops, 1, reinterpret_cast<OpCallback>(1), nullptr);
  AppendOpLine(&r->ops, "echo end", 0, nullptr);
  std::string seen;
  VListNode node;
  for (void *d = vl_first(&r->ops, &node); d != nullptr; d = vl_next(&r->ops, &node)) {
    auto *op = static_cast<OpLine *>(d);
    const char *s = OpLineText(op);
    seen += s != nullptr ? s : "<callback>";
    seen += "|";
  }
  EXPECT_EQ(seen, "echo start|cc -c main.c|<callback>|echo end|");
  OpLine *first = static_cast<OpLine *>(vl_first(&r->ops, &node));
  OpLine *copy = CopyOpLine(first);
  vl_next(&r->ops, &node);  // replaces the shared buffer
  EXPECT_STREQ(copy->text, "echo start");
  mem_free(copy);
}

TEST_F(SymbolTable, ExtensionLookupFallsBackToTheDefaultSymbol) {
  setsymint(ctx_, ".C", 5, 26);
  EXPECT_EQ(looksymext(ctx_, "/src/MAIN.C", 26), looksym(ctx_, ".C", 26, nullptr));
  EXPECT_EQ(looksymext(ctx_, "/src/main.obj", 26), nullptr);
  setsymint(ctx_, "", 1, 26);
  EXPECT_EQ(looksymext(ctx_, "/src/main.obj", 26), looksym(ctx_, "", 26, nullptr));
  setsymint(ctx_, ".ASM", 2, 26);
  EXPECT_EQ(looksymext(ctx_, "asm", 26), looksym(ctx_, ".ASM", 26, nullptr));
  EXPECT_EQ(looksymext(ctx_, "main.c", 26), looksym(ctx_, ".C", 26, nullptr));
}

TEST_F(SymbolTable, PrefixLookupStopsAtTheEndOrADot) {
  setsymint(ctx_, "LIB.DEBUG", 1, 27);
  Symbol *cursor = nullptr;
  const char *dot = nullptr;
  Symbol *s = looksymprefix(ctx_, "lib", 27, &cursor, &dot);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(cursor, s);
  EXPECT_STREQ(dot, ".DEBUG");
  EXPECT_EQ(looksymprefix(ctx_, "li", 27, &cursor, &dot), nullptr);
}

TEST_F(SymbolTable, DirectoryCacheOnlyWhileKeepDirIsOn) {
  fs::create_directory(dir_ / "src");
  for (const char *n : {"b.c", "A.h", "c.obj"}) std::ofstream(dir_ / "src" / n) << "x";
  std::string src = (dir_ / "src").string();
  EXPECT_EQ(DirCacheGet(ctx_, src.c_str()), nullptr);
  GLOBALSETTING(ctx_, GS_KEEPDIR, 1);
  Symbol *d = DirCacheGet(ctx_, src.c_str());
  ASSERT_NE(d, nullptr);
  const DirEntryRec *e = DirCacheFind(d, "/any/dir/a.H");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name, "A.h");
  EXPECT_EQ(DirCacheFind(d, "missing.c"), nullptr);
  std::ofstream(dir_ / "src" / "new.c") << "x";
  EXPECT_EQ(DirCacheFind(d, "new.c"), nullptr);  // the listing is kept
  DirCacheFlush(ctx_);
  DirCacheFill(d);
  EXPECT_NE(DirCacheFind(d, "new.c"), nullptr);
}

TEST_F(SymbolTable, PatternListsCompileAndABadPatternEndsTheBuild) {
  AddSymRegex(ctx_, "hdr", "^#include", 36, 0);
  AddSymRegex(ctx_, "hdr", "^%include", 36, 1);
  Symbol *s = looksym(ctx_, "HDR", 36, nullptr);
  ASSERT_NE(s, nullptr);
  auto *chain = static_cast<RegexChain *>(s->value);
  ASSERT_NE(chain, nullptr);
  ASSERT_NE(chain->next, nullptr);
  EXPECT_EQ(chain->next->next, nullptr);
  GlobalSymTab *ctx = ctx_;
  ctx_ = nullptr;
  try {
    AddSymRegex(ctx, "bad", "\\(", 37, 0);
    FAIL() << "no exit";
  } catch (const MkExit &e) {
    EXPECT_EQ(ExitPathCode(e), 6);
  }
}

TEST_F(SymbolTable, UnknownTypeIsAnInternalError) {
  GlobalSymTab *ctx = ctx_;
  ctx_ = nullptr;  // the exit path releases it
  try {
    looksym(ctx, "x", 2, nullptr);
    FAIL() << "no exit";
  } catch (const MkExit &e) {
    EXPECT_EQ(ExitPathCode(e), 9);
    EXPECT_TRUE(e.released);
  }
  EXPECT_EQ(GETGLOBALSYMTABPTR(), nullptr);
}

TEST_F(SymbolTable, FreeSymTabRemovesTheSwapFileAndClearsTheRow) {
  setsymstr(ctx_, "A", "1", 1);
  defsym(ctx_, "t", 10);
  defsym(ctx_, "f", 15);
  std::string swap = ctx_->vmfile.name;
  EXPECT_TRUE(fs::exists(swap));
  FreeSymTab(ctx_);
  ctx_ = nullptr;
  EXPECT_FALSE(fs::exists(swap));
  EXPECT_EQ(GETGLOBALSYMTABPTR(), nullptr);
}

}  // namespace
