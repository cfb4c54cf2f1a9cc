// Tests of token records, zone strings, symbol lists and link-cell lists.
#include "kptoken.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kpmem.h"

namespace {

// A symbol list of the given texts; returns its first entry.
std::vector<KP_SYMBOL *> make_list(std::initializer_list<const char *> texts) {
  std::vector<KP_SYMBOL *> v;
  for (const char *t : texts) {
    KP_SYMBOL *s = kp_newsym();
    kp_settext(s, t);
    if (!v.empty()) kp_sappend(s, v.back());
    v.push_back(s);
  }
  return v;
}

// The texts from first along next, checking every prev link on the way.
std::string walk(const KP_SYMBOL *first) {
  std::string out;
  EXPECT_EQ(first ? first->prev : nullptr, nullptr);
  for (const KP_SYMBOL *p = first; p; p = p->next) {
    if (p->next) {
      EXPECT_EQ(p->next->prev, p);
    }
    out += p->text;
  }
  return out;
}

void free_list(KP_SYMBOL *first) {
  while (first) {
    KP_SYMBOL *n = first->next;
    kp_freesym(first);
    first = n;
  }
}

TEST(KpToken, NewRecordIsZeroed) {
  KP_SYMBOL *s = kp_newsym();
  EXPECT_EQ(s->next, nullptr);
  EXPECT_EQ(s->prev, nullptr);
  EXPECT_EQ(s->code, 0);
  EXPECT_EQ(s->code2, 0);
  EXPECT_EQ(s->link, nullptr);
  EXPECT_EQ(s->text, nullptr);
  EXPECT_EQ(s->line, 0);
  EXPECT_EQ(s->column, 0);
  EXPECT_EQ(kp_freemem(s), sizeof(KP_SYMBOL));
}

TEST(KpToken, StrdupAndSettext) {
  char *c = kp_strdup("PERFORM");
  EXPECT_STREQ(c, "PERFORM");
  EXPECT_EQ(kp_freemem(c), 8);
  char *e = kp_strdup("");
  EXPECT_STREQ(e, "");
  EXPECT_EQ(kp_freemem(e), 1);

  KP_SYMBOL *s = kp_newsym();
  uint32_t frees = kp_memcounters().frees;
  char *t = kp_settext(s, "A");  // no old text: nothing freed
  EXPECT_EQ(kp_memcounters().frees, frees);
  EXPECT_EQ(s->text, t);
  kp_settext(s, "BB");  // the old copy is freed
  EXPECT_EQ(kp_memcounters().frees, frees + 1);
  EXPECT_STREQ(s->text, "BB");
  kp_freesym(s);
}

TEST(KpToken, OverlongTextEndsTheProgram) {
  // 70000 bytes would wrap a 16-bit request size.
  std::string big(70000, 'x');
  EXPECT_EXIT(kp_strdup(big.c_str()), ::testing::ExitedWithCode(1), "");
  std::string most(31743, 'y');  // with its NUL the largest zone object
  char *c = kp_strdup(most.c_str());
  EXPECT_EQ(c, most);
  EXPECT_EQ(kp_freemem(c), 31744);
}

TEST(KpToken, InsertAppendUnlink) {
  auto v = make_list({"a", "c"});
  KP_SYMBOL *b = kp_newsym();
  kp_settext(b, "b");
  kp_sinsert(b, v[1]);
  EXPECT_EQ(walk(v[0]), "abc");
  KP_SYMBOL *z = kp_newsym();
  kp_settext(z, "z");
  kp_sinsert(z, v[0]);  // before the first entry
  EXPECT_EQ(walk(z), "zabc");
  kp_sunlink(b);
  EXPECT_EQ(walk(z), "zac");
  EXPECT_EQ(b->prev, v[0]);  // its own links stay
  EXPECT_EQ(b->next, v[1]);
  kp_sappend(b, v[1]);  // after the last entry
  EXPECT_EQ(walk(z), "zacb");
  kp_freesym(z);
  EXPECT_EQ(walk(v[0]), "acb");
  // Null arguments do nothing.
  kp_sinsert(nullptr, v[0]);
  kp_sinsert(v[0], nullptr);
  kp_sappend(nullptr, v[0]);
  kp_sunlink(nullptr);
  kp_freesym(nullptr);
  EXPECT_EQ(walk(v[0]), "acb");
  free_list(v[0]);
}

TEST(KpToken, CopyAndLink) {
  auto v = make_list({"x", "y"});
  v[1]->code = 9;
  v[1]->line = 4;
  KP_SYMBOL copy{};
  EXPECT_EQ(kp_copysym(&copy, v[1]), &copy);
  EXPECT_EQ(copy.prev, v[0]);
  EXPECT_EQ(copy.text, v[1]->text);
  EXPECT_EQ(copy.code, 9);
  EXPECT_EQ(copy.line, 4);
  int cookie;
  EXPECT_EQ(kp_setlink(v[0], &cookie), &cookie);
  EXPECT_EQ(v[0]->link, &cookie);
  free_list(v[0]);
}

TEST(KpToken, DeleteSyntax) {
  struct Case {
    int first, last;
    const char *left;
  } cases[] = {{1, 1, "acde"}, {0, 1, "cde"}, {1, 3, "ae"}, {3, 4, "abc"}, {0, 4, ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.left);
    auto v = make_list({"a", "b", "c", "d", "e"});
    uint32_t frees = kp_memcounters().frees;
    EXPECT_EQ(kp_delete_syntax(v[c.first], v[c.last]), 0);
    EXPECT_EQ(kp_memcounters().frees, frees + 2u * (c.last - c.first + 1));
    KP_SYMBOL *head = c.first == 0 ? (c.last == 4 ? nullptr : v[c.last + 1]) : v[0];
    EXPECT_EQ(head ? walk(head) : std::string(), c.left);
    free_list(head);
  }
  auto v = make_list({"a"});
  EXPECT_EQ(kp_delete_syntax(nullptr, v[0]), 0);
  EXPECT_EQ(kp_delete_syntax(v[0], nullptr), 0);
  EXPECT_EQ(walk(v[0]), "a");
  free_list(v[0]);
}

TEST(KpToken, DeleteSyntaxOutOfSyncEndsTheProgram) {
  auto v = make_list({"a", "b", "c"});
  v[2]->prev = v[0];  // b's successor does not point back to b
  EXPECT_EXIT(kp_delete_syntax(v[0], v[2]), ::testing::ExitedWithCode(1), "");
  v[2]->prev = v[1];
  free_list(v[0]);
}

// An entry whose next field is followed by the back link, as in KP_SYMBOL.
struct Entry {
  int value;
  Entry *next;
  void *back;
};

std::string cells(Entry *head, Entry **cell) {
  std::string out;
  void *expect_back = cell;
  for (Entry *e = head; e; e = e->next) {
    EXPECT_EQ(e->back, expect_back);
    out += static_cast<char>('0' + e->value);
    expect_back = &e->next;
  }
  return out;
}

void **nx(Entry &e) { return reinterpret_cast<void **>(&e.next); }

TEST(KpToken, LinkCellLists) {
  Entry a{1, nullptr, nullptr}, b{2, nullptr, nullptr}, c{3, nullptr, nullptr}, d{4, nullptr, nullptr};
  Entry *head = nullptr;
  void **cell = reinterpret_cast<void **>(&head);
  EXPECT_EQ(kp_lappend(&c, nx(c), cell), 1);
  EXPECT_EQ(kp_lappend(&a, nx(a), cell), 1);
  EXPECT_EQ(cells(head, &head), "13");
  EXPECT_EQ(kp_lappend(&b, nx(b), nx(a)), 1);  // after a
  EXPECT_EQ(cells(head, &head), "123");
  EXPECT_EQ(kp_linsert(&d, nx(d), &a), 1);  // before the first entry
  EXPECT_EQ(cells(head, &head), "4123");
  EXPECT_EQ(kp_lunlink(&d, nx(d)), 1);  // the first entry
  EXPECT_EQ(cells(head, &head), "123");
  EXPECT_EQ(kp_lunlink(&b, nx(b)), 1);  // a middle entry
  EXPECT_EQ(cells(head, &head), "13");
  EXPECT_EQ(kp_linsert(&b, nx(b), &c), 1);
  EXPECT_EQ(cells(head, &head), "123");
  EXPECT_EQ(kp_lunlink(&c, nx(c)), 1);  // the last entry
  EXPECT_EQ(cells(head, &head), "12");
  // Missing arguments: nothing done.
  EXPECT_EQ(kp_lappend(nullptr, nx(c), cell), 0);
  EXPECT_EQ(kp_lappend(&c, nullptr, cell), 0);
  EXPECT_EQ(kp_lappend(&c, nx(c), nullptr), 0);
  EXPECT_EQ(kp_linsert(&c, nx(c), nullptr), 0);
  EXPECT_EQ(kp_lunlink(nullptr, nx(c)), 0);
  EXPECT_EQ(cells(head, &head), "12");
}

}  // namespace
