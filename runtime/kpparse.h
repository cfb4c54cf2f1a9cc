// Parser engine of the workbench runtime library: an LALR(1) interpreter for the yacc table set.
//
// A KP_PIB holds one grammar's tables (loaded by kp_loadpdf from "p_<grammar>.pdf", layout in
// kppdf.h), its two parse stacks and the loader's two callbacks, a lexer and the grammar's action
// routine. Grammars nest: the loader keeps the current parser in a cell and hands the cell's address
// to kp_parse; an action switches to a sub-grammar by storing kp_pushparser's result in the cell
// and back by storing kp_popparser's. The parse loop reads the cell before every stack push, so a
// switch takes effect at once and one loop runs the whole nest.
#pragma once
#include <cstdint>

#include "kptoken.h"

struct KP_PIB;

// Lexer: returns the next token's code; 0 or a negative value is the end of input. Before it
// returns it hands the token's record to the parser with kp_setlval.
typedef int16_t (*KP_LEXFN)();

// Action routine: called as (parser, rule) after each reduction, with the goto state already in
// the parser's state; the result is ignored. At table-load time it is called once as (address of
// a uint32_t holding 0, -1): a routine with a stamp stores it there.
typedef int16_t (*KP_ACTFN)(void *parser_or_stamp, int16_t rule);

struct KP_NAMEENTRY {
  char *text;     // zone string
  int16_t code;
  int16_t code2;  // second code; equal to code for entries read from a table file
};

constexpr uint16_t KP_PIBMAGIC = 0x8F83;
constexpr int KP_STACKSIZE = 300;

struct KP_PIB {
  uint16_t magic;
  char *grammar;            // zone copy of the grammar name
  KP_SYMBOL *lval;          // newest token, set by the lexer through kp_setlval
  KP_SYMBOL *val;           // value pushed with the next state
  KP_NAMEENTRY *keywords;   // sorted case-insensitively
  KP_NAMEENTRY *toknames;   // file order
  int16_t nkeywords;
  int16_t ntoknames;
  int16_t *exca;
  uint16_t last;            // act index n is valid when 0 <= n < last
  int16_t *act;
  int16_t *pact;
  int16_t *pgo;
  int16_t *r1;
  int16_t *r2;
  int16_t *chk;
  int16_t *def;
  KP_SYMBOL **vstack;       // slot 0 lies below the first entry; entries 1..300; slot 301 spare
  int16_t token;            // lookahead; -1 = none held
  int16_t nerrs;
  int16_t errflag;          // 0 normal, 3 right after an error, lowered by one per shifted token
  int16_t state;
  int16_t *sp;              // top entry of sstack (sstack itself when empty)
  int16_t n;                // working value of the loop
  int16_t *sstack;          // slot 0 lies below the first entry; entries 1..300
  int16_t j;                // goto index, working value of the loop
  int16_t rule;             // rule being reduced
  KP_SYMBOL **vtop;         // vstack top before the current reduction popped it
  KP_SYMBOL **vp;           // top entry of vstack
  int16_t *xp;              // cursor into exca
  KP_LEXFN lexfn;
  KP_ACTFN actfn;
  KP_PIB *inner;
  KP_PIB *outer;
  // Table sizes as loaded (for kp_freeparser and the bound checks).
  uint16_t nexca, nact, npact, npgo, nr1, nr2, nchk, ndef;
  // sp as the last reduction (or error recovery) of the parse loop left it: `state` is not on the
  // stack yet while sp still equals it (the next push moves sp), as when an action runs.
  // kp_canshift pushes it on its trial copy then.
  int16_t *unpushed;
  // Per state: index in exca of the first pair of its group (-1 none), found once at load so that
  // a decision does not scan exca from its start.
  int32_t *xgroup;
  // The tables, the name texts and xgroup belong to the run's cache of loaded table files (only
  // the two name arrays are the parser's own): kp_freeparser leaves them.
  bool shared_tables;
  // With shared tables: the cache's hash index of the keyword texts (kp_keyword), else null.
  const void *keyword_index;
};

// Directory prefix of the table files (its text ends with its separator), or null for the
// current directory.
extern char *kp_pdfdir;

// Loads "p_<name>.pdf" into p, checked against the action routine's stamp; p or null.
KP_PIB *kp_loadpdf(const char *name, KP_PIB *p, KP_ACTFN act);

KP_PIB *kp_newparser();
int16_t kp_freeparser(KP_PIB *p);
KP_PIB *kp_loadgrammar(const char *name, KP_PIB *p, KP_ACTFN act);
KP_PIB *kp_pushparser(KP_PIB *outer, const char *name, KP_LEXFN lex, KP_ACTFN act);
KP_PIB *kp_popparser(KP_PIB *p);

// 0 accepted (or the cell became empty), 1 aborted, -1 when the cell holds a bad parser or one
// whose tables did not load. Tables that would drive the loop round and round without reading
// input abort it with the internal error "parser loops without reading input".
int16_t kp_parse(KP_PIB **cell);

// 1 when p would shift t after the reductions it calls for (nothing is run); 0 on error or
// acceptance (or when the tables would reduce for ever); -1 bad parser or no tables loaded. A 1
// lowers a positive errflag by one. Works from the lexer (the state is on the stack) and from an
// action (the goto state is not pushed yet) alike.
int16_t kp_canshift(KP_PIB *p, int16_t t);

int16_t kp_keyword(KP_PIB *p, const char *text, int16_t *code, int16_t *code2, int16_t unused);
int16_t kp_tokcode(KP_PIB *p, const char *name, int16_t unused);
int16_t kp_setlval(KP_PIB *p, KP_SYMBOL *value);
int16_t kp_lookahead(KP_PIB *p);
const char *kp_grammar(KP_PIB *p);

// Test support: forgets the position of the last reported syntax error.
void kp_parsereset();
