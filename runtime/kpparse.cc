// Parser engine: table loading, parser objects, the parse loop and the lexer's lookups.
#include "kpparse.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kpmem.h"
#include "kpmsg.h"
#include "kppdf.h"
#include "kptrace.h"

char *kp_pdfdir = nullptr;

namespace {

// Position of the last reported syntax error, for the whole run.
int32_t last_err_line = 0;
int16_t last_err_column = 0;

bool bad(const KP_PIB *p) { return !p || p->magic != KP_PIBMAGIC; }

// A parser that can be run: valid, with checked tables.
bool runnable(const KP_PIB *p) { return !bad(p) && p->ndef != 0; }

int lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Case-insensitive compare: ASCII letters folded to lower case, bytes unsigned.
int nocase_cmp(const char *a, const char *b) {
  for (;; a++, b++) {
    int x = lower(static_cast<unsigned char>(*a)), y = lower(static_cast<unsigned char>(*b));
    if (x != y) return x - y;
    if (!x) return 0;
  }
}

const char *symtext(const KP_SYMBOL *s) { return s && s->text ? s->text : ""; }

int depth(const KP_PIB *p) { return static_cast<int>(p->sp - p->sstack); }

void reset_stacks(KP_PIB *p) {
  p->sp = p->sstack;
  p->vp = p->vstack;
}

char *zone_copy(const char *text, size_t len) {
  char *s = static_cast<char *>(kp_getmem(static_cast<uint16_t>(len + 1)));
  if (s) memcpy(s, text, len);
  return s;
}

// Array of count words, of any size the file can give (kp_getarray: zone memory when it fits one
// request, else a heap block of its own); null for 0 words.
int16_t *zone_table(const std::vector<int16_t> &v) {
  if (v.empty()) return nullptr;
  auto *t = static_cast<int16_t *>(kp_getarray(v.size(), sizeof(int16_t)));
  memcpy(t, v.data(), v.size() * sizeof(int16_t));
  return t;
}

void free_tables(KP_PIB *p) {
  const bool shared = p->shared_tables;
  int16_t **tabs[] = {&p->exca, &p->act, &p->pact, &p->pgo, &p->r1, &p->r2, &p->chk, &p->def};
  for (int16_t **t : tabs) {
    if (*t && !shared) kp_freemem(*t);
    *t = nullptr;
  }
  for (KP_NAMEENTRY **tab : {&p->keywords, &p->toknames}) {
    int16_t n = tab == &p->keywords ? p->nkeywords : p->ntoknames;
    if (*tab && shared) {
      free(*tab);
    } else if (*tab) {
      for (int i = 0; i < n; i++)
        if ((*tab)[i].text) kp_freemem((*tab)[i].text);
      kp_freemem(*tab);
    }
    *tab = nullptr;
  }
  if (p->xgroup && !shared) kp_freemem(p->xgroup);
  p->xgroup = nullptr;
  p->shared_tables = false;
  p->keyword_index = nullptr;
  p->nkeywords = p->ntoknames = 0;
  p->nexca = p->nact = p->npact = p->npgo = p->nr1 = p->nr2 = p->nchk = p->ndef = 0;
}

// Keeps the keyword table in order: the entry just added at index n moves towards the front past
// every entry whose text is greater than or equal to its own.
void kp_sortkey(KP_NAMEENTRY *kw, int n) {
  KP_NAMEENTRY e = kw[n];
  int i = n;
  while (i > 0 && nocase_cmp(kw[i - 1].text, e.text) >= 0) {
    kw[i] = kw[i - 1];
    i--;
  }
  kw[i] = e;
}

// A table file's bytes, read block by block as fread would give them: a block that the bytes
// left cannot fill is not read.
struct FileSource {
  const std::vector<uint8_t> *bytes;
  size_t at = 0;
};

bool file_block(void *ctx, uint8_t *block) {
  auto *f = static_cast<FileSource *>(ctx);
  if (f->bytes->size() - f->at < KP_PDF_BLOCK) {
    f->at = f->bytes->size();
    return false;
  }
  memcpy(block, f->bytes->data() + f->at, KP_PDF_BLOCK);
  f->at += KP_PDF_BLOCK;
  return true;
}

// The whole file into bytes; false on a read error.
bool read_file(FILE *fp, std::vector<uint8_t> &bytes) {
  // Read at once when the size is known; then on to the end, in case it grew.
  long end = fseek(fp, 0, SEEK_END) == 0 ? ftell(fp) : -1;
  if (fseek(fp, 0, SEEK_SET) != 0) end = -1;
  const size_t size = end > 0 ? static_cast<size_t>(end) : 0;
  bytes.resize(size);
  bytes.resize(size ? fread(bytes.data(), 1, size, fp) : 0);
  uint8_t chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, fp)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  return !ferror(fp);
}

// FNV-1a over the text with ASCII letters folded to lower case, as nocase_cmp compares.
uint32_t folded_hash(const char *text) {
  uint32_t h = 2166136261u;
  for (const unsigned char *t = reinterpret_cast<const unsigned char *>(text); *t; ++t)
    h = (h ^ static_cast<uint32_t>(lower(*t))) * 16777619u;
  return h;
}

// Open addressing over the sorted keyword entries: each slot holds the index of the first entry
// of a run of entries that compare equal, or kEmpty.
struct KeywordIndex {
  static constexpr uint16_t kEmpty = 0xFFFF;
  std::vector<uint16_t> slots;
  uint32_t mask = 0;
  void build(const std::vector<KP_NAMEENTRY> &kw) {
    size_t size = 16;
    while (size < 2 * kw.size()) size *= 2;
    slots.assign(size, kEmpty);
    mask = static_cast<uint32_t>(size - 1);
    for (size_t i = 0; i < kw.size(); i++) {
      if (i > 0 && nocase_cmp(kw[i - 1].text, kw[i].text) == 0) continue;
      uint32_t h = folded_hash(kw[i].text) & mask;
      while (slots[h] != kEmpty) h = (h + 1) & mask;
      slots[h] = static_cast<uint16_t>(i);
    }
  }
  // The index of the first entry equal to text, or -1.
  int find(const KP_NAMEENTRY *kw, const char *text) const {
    for (uint32_t h = folded_hash(text) & mask; slots[h] != kEmpty; h = (h + 1) & mask)
      if (nocase_cmp(kw[slots[h]].text, text) == 0) return slots[h];
    return -1;
  }
};

// A table file that loaded, kept for the rest of the run: a later load of the same path whose
// bytes are the same takes its tables from here instead of decoding and checking them again.
// The parser gets its own copies of the two name arrays (entries pointing at the texts kept
// here); the tables and xgroup are shared and never written.
struct LoadedFile {
  std::vector<uint8_t> bytes;
  uint32_t stamp = 0;
  uint16_t last = 0;
  uint16_t count[KP_NTABLES] = {};
  std::vector<int16_t> tables[KP_NTABLES];
  std::vector<char> texts;  // the name texts, each followed by a NUL
  std::vector<KP_NAMEENTRY> keywords, toknames;
  std::vector<int32_t> xgroup;
  KeywordIndex index;
};

std::vector<std::pair<std::string, std::unique_ptr<LoadedFile>>> &loaded_files() {
  static std::vector<std::pair<std::string, std::unique_ptr<LoadedFile>>> files;
  return files;
}

LoadedFile *loaded_file(const std::string &path) {
  for (auto &f : loaded_files())
    if (f.first == path) return f.second.get();
  return nullptr;
}

// The copy of a parser's freshly loaded tables that later loads share.
void keep_loaded(const std::string &path, std::vector<uint8_t> &bytes, const KpPdfHeader &h, const KP_PIB *p,
                 size_t ngroups) {
  auto f = std::make_unique<LoadedFile>();
  f->bytes.swap(bytes);
  f->stamp = h.stamp;
  f->last = h.last;
  const int16_t *tabs[KP_NTABLES] = {p->exca, p->act, p->pact, p->pgo, p->r1, p->r2, p->chk, p->def};
  for (int i = 0; i < KP_NTABLES; i++) {
    f->count[i] = h.count[i];
    if (tabs[i]) f->tables[i].assign(tabs[i], tabs[i] + h.count[i]);
  }
  size_t chars = 0;
  for (int i = 0; i < p->nkeywords; i++) chars += strlen(p->keywords[i].text) + 1;
  for (int i = 0; i < p->ntoknames; i++) chars += strlen(p->toknames[i].text) + 1;
  f->texts.resize(chars);
  size_t at = 0;
  // The texts' addresses are taken once the buffer has its final size.
  auto keep = [&](const KP_NAMEENTRY *from, int n, std::vector<KP_NAMEENTRY> &to) {
    for (int i = 0; i < n; i++) {
      size_t len = strlen(from[i].text) + 1;
      memcpy(f->texts.data() + at, from[i].text, len);
      to.push_back({f->texts.data() + at, from[i].code, from[i].code2});
      at += len;
    }
  };
  keep(p->keywords, p->nkeywords, f->keywords);
  keep(p->toknames, p->ntoknames, f->toknames);
  f->xgroup.assign(p->xgroup, p->xgroup + ngroups);
  if (f->keywords.size() < KeywordIndex::kEmpty) f->index.build(f->keywords);
  auto &files = loaded_files();
  for (auto &e : files)
    if (e.first == path) {
      // Parsers still running on the tables of the file's former bytes keep them.
      static std::vector<std::unique_ptr<LoadedFile>> retired;
      retired.push_back(std::move(e.second));
      e.second = std::move(f);
      return;
    }
  files.emplace_back(path, std::move(f));
}

// The parser's own copy of a kept name array (a heap block, freed by free_tables).
KP_NAMEENTRY *name_array(const std::vector<KP_NAMEENTRY> &names) {
  if (names.empty()) return nullptr;
  auto *a = static_cast<KP_NAMEENTRY *>(malloc(names.size() * sizeof(KP_NAMEENTRY)));
  if (!a) kp_nomem(static_cast<uint16_t>(names.size() * sizeof(KP_NAMEENTRY)));
  memcpy(a, names.data(), names.size() * sizeof(KP_NAMEENTRY));
  return a;
}

// The table sizes of a checked file into the parser: a parser without them cannot be run.
void set_counts(KP_PIB *p, const uint16_t *count) {
  p->nexca = count[KP_EXCA];
  p->nact = count[KP_ACT];
  p->npact = count[KP_PACT];
  p->npgo = count[KP_PGO];
  p->nr1 = count[KP_R1];
  p->nr2 = count[KP_R2];
  p->nchk = count[KP_CHK];
  p->ndef = count[KP_DEF];
}

// The parser's tables from a kept file (its tables freed before).
void use_loaded(KP_PIB *p, LoadedFile &f) {
  p->last = f.last;
  p->keywords = name_array(f.keywords);
  p->toknames = name_array(f.toknames);
  p->nkeywords = static_cast<int16_t>(f.keywords.size());
  p->ntoknames = static_cast<int16_t>(f.toknames.size());
  int16_t **dest[KP_NTABLES] = {&p->exca, &p->act, &p->pact, &p->pgo, &p->r1, &p->r2, &p->chk, &p->def};
  for (int i = 0; i < KP_NTABLES; i++) *dest[i] = f.tables[i].empty() ? nullptr : f.tables[i].data();
  p->xgroup = f.xgroup.data();
  p->shared_tables = true;
  p->keyword_index = f.index.slots.empty() ? nullptr : &f.index;
  set_counts(p, f.count);
}

// The name blocks into the parser's two tables.
bool kp_readnames(FileSource *src, const KpPdfHeader &h, KP_PIB *p) {
  std::vector<KpPdfName> names;
  if (!kp_pdf_read_names(file_block, src, h, names)) return false;
  if (h.nkeywords > 0x7FFF || h.ntoknames > 0x7FFF) return false;
  // An empty name table needs no storage.
  if (h.nkeywords) p->keywords = static_cast<KP_NAMEENTRY *>(kp_getarray(h.nkeywords, sizeof(KP_NAMEENTRY)));
  if (h.ntoknames) p->toknames = static_cast<KP_NAMEENTRY *>(kp_getarray(h.ntoknames, sizeof(KP_NAMEENTRY)));
  for (const KpPdfName &e : names) {
    char *text = zone_copy(e.text.data(), e.text.size());
    if (!text) return false;
    KP_NAMEENTRY ne{text, static_cast<int16_t>(e.code), static_cast<int16_t>(e.code)};
    if (e.keyword) {
      p->keywords[p->nkeywords] = ne;
      kp_sortkey(p->keywords, p->nkeywords);
      p->nkeywords++;
    } else {
      p->toknames[p->ntoknames++] = ne;
    }
  }
  return true;
}

// One table into zone memory.
bool kp_readtable(FileSource *src, uint16_t count, std::vector<int16_t> &words, int16_t *&out) {
  if (!kp_pdf_read_table(file_block, src, count, words)) return false;
  if (count == 0) return true;
  out = zone_table(words);
  return out != nullptr;
}

}  // namespace

KP_PIB *kp_loadpdf(const char *name, KP_PIB *p, KP_ACTFN act) {
  if (!name || bad(p) || !act) return nullptr;
  std::string path = std::string(kp_pdfdir ? kp_pdfdir : "") + "p_" + name + ".pdf";
  FILE *fp = fopen(path.c_str(), "rb");
  if (!fp) {
    serv_trace("Error: Unable to open pdf file \"%s\"\n", path.c_str());
    return nullptr;
  }
  std::vector<uint8_t> bytes;
  const bool read = read_file(fp, bytes);
  fclose(fp);
  FileSource src{&bytes};
  KP_PIB *result = nullptr;
  uint8_t block[KP_PDF_BLOCK];
  KpPdfHeader h;
  free_tables(p);
  LoadedFile *kept = read ? loaded_file(path) : nullptr;
  if (kept && kept->bytes == bytes) {
    // The same bytes as a file that loaded: only the stamp can fail, as it failed before.
    uint32_t stamp = 0;
    act(&stamp, -1);
    if (stamp != 0 && stamp != kept->stamp) {
      serv_trace("Error: Pdf file \"%s\" doesn't match its action file\n", path.c_str());
      return nullptr;
    }
    use_loaded(p, *kept);
    return p;
  }
  do {
    if (!file_block(&src, block)) {
      serv_trace("Error: Incorrect pdf file \"%s\"\n", path.c_str());
      break;
    }
    kp_pdf_read_header(block, h);
    uint32_t stamp = 0;
    act(&stamp, -1);
    if (stamp != 0 && stamp != h.stamp) {
      serv_trace("Error: Pdf file \"%s\" doesn't match its action file\n", path.c_str());
      break;
    }
    if (!kp_pdf_magic_ok(h)) {
      serv_trace("Error: Incorrect Pdf file \"%s\"\n", path.c_str());
      break;
    }
    p->last = h.last;
    if (!kp_readnames(&src, h, p)) break;
    KpPdfTables t;
    t.last = h.last;
    t.stamp = h.stamp;
    int16_t **dest[KP_NTABLES] = {&p->exca, &p->act, &p->pact, &p->pgo, &p->r1, &p->r2, &p->chk, &p->def};
    bool ok = true;
    for (int i = 0; i < KP_NTABLES && ok; i++) ok = kp_readtable(&src, h.count[i], t.tables[i], *dest[i]);
    if (!ok) {
      serv_trace("Error: Incorrect Pdf file \"%s\"\n", path.c_str());
      break;
    }
    // The parse loop indexes the tables with values taken from them; a file whose tables could
    // lead it outside them is refused here.
    std::string why;
    if (!kp_pdf_check(t, &why)) {
      serv_trace("Error: Incorrect Pdf file \"%s\"\n", path.c_str());
      break;
    }
    const std::vector<int> group = kp_pdf_exca_groups(t);
    p->xgroup = static_cast<int32_t *>(kp_getarray(group.size(), sizeof(int32_t)));
    std::copy(group.begin(), group.end(), p->xgroup);
    // The sizes are set only for checked tables.
    set_counts(p, h.count);
    if (read) {
      keep_loaded(path, bytes, h, p, group.size());
      free_tables(p);
      use_loaded(p, *loaded_file(path));
    }
    result = p;
  } while (false);
  return result;
}

KP_PIB *kp_newparser() {
  auto *p = static_cast<KP_PIB *>(kp_getmem(sizeof(KP_PIB)));
  if (!p) return nullptr;
  // The stacks are heap blocks: a parser is made for every grammar switch.
  p->vstack = static_cast<KP_SYMBOL **>(calloc(KP_STACKSIZE + 2, sizeof(KP_SYMBOL *)));
  p->sstack = static_cast<int16_t *>(calloc(KP_STACKSIZE + 1, sizeof(int16_t)));
  if (!p->vstack || !p->sstack) kp_nomem((KP_STACKSIZE + 2) * sizeof(KP_SYMBOL *));
  p->magic = KP_PIBMAGIC;
  p->token = -1;
  p->state = 0;
  reset_stacks(p);
  p->unpushed = p->sp;
  p->vtop = p->vp;
  return p;
}

int16_t kp_freeparser(KP_PIB *p) {
  if (bad(p)) return -1;
  free_tables(p);
  if (p->grammar) kp_freemem(p->grammar);
  free(p->vstack);
  free(p->sstack);
  p->magic = 0;
  kp_freemem(p);
  return 0;
}

KP_PIB *kp_loadgrammar(const char *name, KP_PIB *p, KP_ACTFN act) {
  if (!name || bad(p)) return nullptr;
  return kp_loadpdf(name, p, act);
}

KP_PIB *kp_pushparser(KP_PIB *outer, const char *name, KP_LEXFN lex, KP_ACTFN act) {
  if (!name || !lex || !act) return nullptr;
  if (outer && bad(outer)) return nullptr;
  KP_PIB *p = kp_newparser();
  if (!p) return nullptr;
  if (!kp_loadgrammar(name, p, act)) {
    kp_freeparser(p);
    return nullptr;
  }
  p->lexfn = lex;
  p->actfn = act;
  p->grammar = kp_strdup(name);
  if (outer) {
    p->outer = outer;
    outer->inner = p;
  }
  if (kp_debug) kp_trace("kp_debug: ***** push parser %s\n", p->grammar);
  return p;
}

KP_PIB *kp_popparser(KP_PIB *p) {
  if (bad(p)) return nullptr;
  KP_PIB *outer = p->outer;
  if (outer) {
    outer->inner = nullptr;
    outer->lval = p->lval;
  }
  if (kp_debug) kp_trace("kp_debug: ***** pop parser %s\n", p->grammar ? p->grammar : "");
  if (outer) outer->token = -1;
  kp_freeparser(p);
  return outer;
}

namespace {

bool stop() { return kp_maxsev >= 10; }

// Guard against tables that drive the loop round for ever without reading input (a cycle of
// reductions). The loop is deterministic between two tokens, so it never ends exactly when a
// configuration repeats. After IDLE_FREE reductions without reading, each reduction compares the
// configuration with a saved one, saved anew at doubling intervals (Brent's cycle search): a
// sound parse is never cut, a loop is found within a few turns.
constexpr int IDLE_FREE = 256;

struct LoopGuard {
  unsigned power = 0;  // 0: nothing saved yet
  unsigned steps = 0;  // reductions since the save
  const void *owner = nullptr;
  int depth = 0, state = 0, token = 0, errflag = 0;
  int16_t stack[KP_STACKSIZE + 1];

  // True when (owner, stack[0..depth-1], state, token, errflag) equals a configuration seen since
  // the last token was read; `fresh` starts the search anew.
  [[gnu::noinline]] bool repeats(bool fresh, const void *who, const int16_t *s, int d, int st, int tok, int ef) {
    if (fresh) power = 0;
    if (power != 0) {
      steps++;
      if (who == owner && d == depth && st == state && tok == token && ef == errflag &&
          memcmp(s, stack, d * sizeof(int16_t)) == 0)
        return true;
      if (steps < power) return false;
    }
    power = power ? 2 * power : 1;
    steps = 0;
    owner = who;
    depth = d;
    state = st;
    token = tok;
    errflag = ef;
    memcpy(stack, s, d * sizeof(int16_t));
    return false;
  }
};

// Counts a step against `budget` (IDLE_FREE after each token read, lowered by reductions and
// recoveries); true when the loop can never end. The stack is s[0..d-1] with st as the state to
// be pushed next.
inline bool looping(int &budget, LoopGuard &guard, const void *who, const int16_t *s, int d, int st, int tok,
                    int ef) {
  if (--budget > 0) return false;
  const bool fresh = budget == 0;
  budget = -1;
  return guard.repeats(fresh, who, s, d, st, tok, ef);
}

// Reads the next token into p->token; the end of input and negative codes become 0.
void read_token(KP_PIB *p, int &budget) {
  int16_t t = p->lexfn();
  p->token = t < 0 ? 0 : t;
  budget = IDLE_FREE;
}

// Action of the exca group of state s for token t (the load checked that the group exists and
// ends).
int exca_action(const KP_PIB *p, int s, int t) {
  int at = p->xgroup[s];
  if (at < 0) return 0;
  for (const int16_t *x = p->exca + at, *end = p->exca + p->nexca; x < end; x += 2)
    if (x[0] < 0 || x[0] == t) return x[1];
  return 0;
}

// Goto state after reducing to nonterminal a with state below on the stack.
[[gnu::always_inline]] inline int goto_state(const KP_PIB *p, int a, int below) {
  int j = p->pgo[a] + below + 1;
  if (j < p->last && p->chk[p->act[j]] == -a) return p->act[j];
  return p->act[p->pgo[a]];
}

bool shifts(const KP_PIB *p, int base, int t, int &to) {
  int n = base + t;
  if (n < 0 || n >= p->last) return false;
  int s = p->act[n];
  if (p->chk[s] != t) return false;
  to = s;
  return true;
}

}  // namespace

int16_t kp_parse(KP_PIB **cell) {
  KP_PIB *p = cell ? *cell : nullptr;
  if (!runnable(p)) return -1;
  p->token = -1;
  p->nerrs = 0;
  p->errflag = 0;
  p->state = 0;
  reset_stacks(p);
  p->unpushed = p->sp;
  LoopGuard guard;
  int budget = IDLE_FREE;

  enum Step { PUSH, DECIDE } step = PUSH;
  for (;;) {
    if (step == PUSH) {
      if (stop()) return 1;
      // Only an action changes the cell; a parser found there is checked once.
      if (*cell != p) {
        p = *cell;
        if (!p) return 0;
        if (!runnable(p)) return -1;
      }
      if (kp_debug) {
        if (p->token != -1)
          kp_trace("[%s] state %d, tok %d\n", p->grammar, p->state, p->token);
        else
          kp_trace("[%s] state %d\n", p->grammar, p->state);
      }
      if (depth(p) >= KP_STACKSIZE) {
        kplib_error("parser stack overflow");
        return 1;
      }
      *++p->sp = p->state;
      *++p->vp = p->val;
    }
    step = PUSH;
    int n = p->pact[p->state];
    if (n > KP_PDF_FLAG) {
      if (p->token < 0) {
        read_token(p, budget);
        if (stop()) return 1;
        if (kp_debug)
          kp_trace("kp_debug: [%s] received token type %d, token (%s)\n", p->grammar, p->token,
                   symtext(p->lval));
      }
      int to;
      if (shifts(p, n, p->token, to)) {
        p->token = -1;
        p->val = p->lval;
        // The push follows at once (no callback runs in between), so unpushed is not set here.
        p->state = static_cast<int16_t>(to);
        if (p->errflag > 0) p->errflag--;
        if (kp_debug) kp_trace("kp_debug: shift to ");
        continue;
      }
    }
    n = p->def[p->state];
    if (n == KP_PDF_DEF_EXCA) {
      if (p->token < 0) {
        read_token(p, budget);
        if (stop()) return 1;
      }
      n = exca_action(p, p->state, p->token);
    }
    if (n < 0) {
      if (kp_debug) kp_trace("kp_debug: [%s] accept\n", p->grammar);
      return 0;
    }
    if (n == 0) {
      if (p->errflag == 3) {
        if (kp_debug) kp_trace("kp_debug: [%s] recovery discards tok %d\n", p->grammar, p->token);
        // At the end of input, or in a state that reads no token (nothing to discard, the same
        // error would come for ever), recovery cannot go on.
        if (p->token <= 0) return 1;
        p->token = -1;
        step = DECIDE;
        continue;
      }
      if (p->errflag == 0) {
        static KP_SYMBOL none{};
        KP_SYMBOL *tok = p->lval ? p->lval : &none;
        if (tok->line != last_err_line || tok->column != last_err_column) {
          kp_error(tok, "syntax error");
          last_err_line = tok->line;
          last_err_column = tok->column;
        }
        p->nerrs++;
      }
      p->errflag = 3;
      bool found = false;
      while (depth(p) > 0) {
        int s = *p->sp;
        int to;
        if (shifts(p, p->pact[s], KP_PDF_ERRTOKEN, to)) {
          if (looping(budget, guard, p, p->sstack + 1, depth(p), to, p->token, p->errflag)) {
            kplib_error("parser loops without reading input");
            return 1;
          }
          p->state = static_cast<int16_t>(to);
          p->unpushed = p->sp;
          if (kp_debug) kp_trace("kp_debug: sim shift to ");
          found = true;
          break;
        }
        if (kp_debug)
          kp_trace("kp_debug: [%s] recovery pops %d, uncovers %d\n", p->grammar, s,
                   depth(p) > 1 ? p->sp[-1] : -1);
        p->sp--;
        p->vp--;
      }
      if (!found) {
        p->unpushed = p->sp;
        return 1;
      }
      continue;
    }
    // Reduce by rule n.
    if (kp_debug) kp_trace("kp_debug: [%s] reduce by %d \n", p->grammar, n);
    int len = p->r2[n];
    if (len >= depth(p)) return 1;  // tables that would pop below the start state
    p->sp -= len;
    p->vtop = p->vp;
    p->vp -= len;
    p->val = p->vp[1];
    p->rule = static_cast<int16_t>(n);
    p->state = static_cast<int16_t>(goto_state(p, p->r1[n], *p->sp));
    p->unpushed = p->sp;
    if (looping(budget, guard, p, p->sstack + 1, depth(p), p->state, p->token, p->errflag)) {
      kplib_error("parser loops without reading input");
      return 1;
    }
    p->actfn(p, p->rule);
    if (stop()) return 1;
  }
}

int16_t kp_canshift(KP_PIB *p, int16_t t) {
  if (!runnable(p)) return -1;
  int16_t copy[KP_STACKSIZE + 1];
  int top = depth(p);
  memcpy(copy + 1, p->sstack + 1, top * sizeof(int16_t));
  int st = p->state;
  if (p->sp == p->unpushed) {
    if (top >= KP_STACKSIZE) return 0;
    copy[++top] = static_cast<int16_t>(st);
  }
  LoopGuard guard;
  int budget = IDLE_FREE;
  for (;;) {
    int n = p->pact[st];
    int to;
    if (n > KP_PDF_FLAG && shifts(p, n, t, to)) {
      if (p->errflag > 0) p->errflag--;
      return 1;
    }
    n = p->def[st];
    if (n == KP_PDF_DEF_EXCA) {
      if (t < 0) return 0;
      n = exca_action(p, st, t);
    }
    if (n <= 0) return 0;
    int len = p->r2[n];
    if (len >= top) return 0;
    top -= len;
    st = goto_state(p, p->r1[n], copy[top]);
    if (looping(budget, guard, p, copy + 1, top, st, t, 0)) return 0;
    if (top >= KP_STACKSIZE) return 0;
    copy[++top] = static_cast<int16_t>(st);
  }
}

int16_t kp_keyword(KP_PIB *p, const char *text, int16_t *code, int16_t *code2, int16_t) {
  if (bad(p)) return -1;
  if (code) *code = 0;
  if (code2) *code2 = 0;
  if (!text) return 0;
  if (p->keyword_index) {
    int i = static_cast<const KeywordIndex *>(p->keyword_index)->find(p->keywords, text);
    if (i < 0) return 0;
    const KP_NAMEENTRY &e = p->keywords[i];
    if (code) *code = e.code;
    if (code2) *code2 = e.code2;
    return e.code2 < 512 ? e.code2 : e.code;
  }
  int lo = 0, hi = p->nkeywords;  // first entry not below text
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (nocase_cmp(p->keywords[mid].text, text) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == p->nkeywords || nocase_cmp(p->keywords[lo].text, text) != 0) return 0;
  const KP_NAMEENTRY &e = p->keywords[lo];
  if (code) *code = e.code;
  if (code2) *code2 = e.code2;
  return e.code2 < 512 ? e.code2 : e.code;
}

int16_t kp_tokcode(KP_PIB *p, const char *name, int16_t) {
  if (bad(p) || !name) return -1;
  for (int i = 0; i < p->ntoknames; i++)
    if (nocase_cmp(p->toknames[i].text, name) == 0) return p->toknames[i].code;
  return -1;
}

int16_t kp_setlval(KP_PIB *p, KP_SYMBOL *value) {
  if (bad(p)) return 0;
  p->lval = value;
  return 1;
}

int16_t kp_lookahead(KP_PIB *p) {
  if (bad(p)) return -1;
  return p->token != -1 ? 1 : 0;
}

const char *kp_grammar(KP_PIB *p) { return bad(p) ? nullptr : p->grammar; }

void kp_parsereset() {
  last_err_line = 0;
  last_err_column = 0;
}
