// PROCEDURE DIVISION grammar actions (proc32).
//
// Each statement is stored by the first rule of the next one (reduced with its verb as
// lookahead, so the verb is left for the new statement's text) or by the period that ends its
// sentence; the kind set at the verb is the kind of the construct. Operands go to the data-name
// reference analysis with their role, file names to the file verbs, procedure names and scope
// openers to the flow recorders, EXEC CICS and EXEC SQL blocks to their own grammars. The
// grammar pops itself with the first token after the division as lookahead.
#include "cobproc.h"

#include "cob232lx.h"
#include "cobact.h"
#include "cobcics.h"
#include "cobdivs.h"
#include "cobfiles.h"
#include "cobflow.h"
#include "cobnames.h"
#include "cobnest.h"
#include "cobolst1.h"
#include "cobsql.h"
#include "proc32_stamp.h"
#include "repository/commonlx.h"
#include "repository/loader.h"

int16_t cob_declaratives = 0;

namespace {

// Statement pairs: the first rule (at the verb) and the kind it sets; the second rule is the next
// number. NOTE takes three rules (62, 63, 64), so the pairs after it start at odd numbers.
struct Pair {
  int16_t first;
  int16_t kind;
};
constexpr Pair kPairs[] = {
    {18, 1},   {20, 2},   {22, 3},   {24, 5},   {26, 6},   {28, 7},   {30, 8},   {32, 10},  {34, 16},
    {36, 17},  {38, 18},  {40, 20},  {42, 21},  {44, 24},  {46, 28},  {48, 31},  {50, 32},  {52, 35},
    {54, 36},  {56, 42},  {58, 43},  {60, 44},  {62, 84},  {65, 47},  {67, 52},  {69, 58},  {71, 59},
    {73, 62},  {75, 63},  {77, 64},  {79, 68},  {81, 69},  {83, 72},  {85, 73},  {87, 74},  {89, 75},
    {91, 79},  {93, 83},  {95, 34},  {97, 55},  {99, 76},  {101, 60}, {103, 25}, {105, 78}, {107, 27},
    {109, 26}, {111, 81}, {113, 23}, {115, 19}, {117, 45}, {119, 11}, {121, 77}, {123, 67}, {125, 80},
    {127, 95}, {129, 96}, {131, 97}, {133, 98},
};
constexpr int16_t K_END_EVALUATE = 56, K_END_SEARCH = 86;

// Every reduction asks for its rule's place in the pairs: a table indexed by rule number, with
// the kind of a first rule (> 0) or -1 for a second rule.
constexpr int kPairRules = 136;
struct PairTable {
  int16_t role[kPairRules] = {};
  constexpr PairTable() {
    for (const Pair &p : kPairs) {
      role[p.first] = p.kind;
      if (p.first + 1 != 63) role[p.first + 1] = -1;
    }
  }
};
constexpr PairTable kPairTable;

// The table says for every rule what a walk over the pairs says.
constexpr bool table_matches_pairs() {
  for (int rule = 0; rule < kPairRules + 64; ++rule) {
    int16_t kind = 0;
    bool second = false;
    for (const Pair &p : kPairs) {
      if (p.first == rule) kind = p.kind;
      if (p.first + 1 == rule && rule != 63 && rule != 64) second = true;
    }
    const int16_t role = rule < kPairRules ? kPairTable.role[rule] : 0;
    if ((role > 0 ? role : 0) != kind || (role < 0) != second) return false;
  }
  return true;
}
static_assert(table_matches_pairs(), "statement pair table out of step with the pairs");

// Kind of a pair's first rule, 0 when the rule is none.
int16_t first_rule_kind(int16_t rule) {
  return rule >= 0 && rule < kPairRules && kPairTable.role[rule] > 0 ? kPairTable.role[rule] : 0;
}
bool is_second_rule(int16_t rule) { return rule >= 0 && rule < kPairRules && kPairTable.role[rule] < 0; }

int16_t statement_ended = 0;
int16_t section_flag = 0;
int16_t pending_flow = 0;   // GOTO 32, MERGE 42, PERFORM 52, SORT 69; 0 none
int16_t pending_role = 0;   // role of the remembered operands, 0 none
int16_t file_code_1 = 0;    // operation for the SORT/MERGE file (rule 235)
int16_t file_code_2 = 0;    // operation for the record of WRITE/REWRITE/RELEASE
int16_t index_flag = 0;
int16_t modify_first = 0;   // the INSPECT subject is also modified
int16_t goto_depending = 0; // the GO TO has a DEPENDING ON item: it can go on to the next statement

// Calls of the other parts that the shared helpers do not make are reported to the store hook
// too (tests).
void observe(const char *entry, KP_SYMBOL *token, int a, int b = 0) {
  if (cob_store_hook) cob_store_hook(entry, token, a, b);
}

// Stores the statement before the current token (with the kind and scope kind it was parsed
// with), then sets the next kind when one is given.
void store_statement(int16_t next_kind = -1) {
  observe("store", nullptr, cobolst1_kind(), scope_pending_kind());
  if (next_kind >= 0)
    cobolst1_store_statement_as(next_kind);
  else
    cobolst1_store_statement();
}

// Calls of the other parts, each reported to the store hook first.
void reference(KP_SYMBOL *t, int16_t role, int16_t cls) { cobnest::reference(t, role, cls); }
void file_verb(KP_SYMBOL *t, int16_t op) {
  observe("file_verb", t, op);
  cobolst2_file_verb(t, op);
}
void flow(int16_t event, KP_SYMBOL *t, int16_t type) {
  observe("flow", t, event, type);
  parasect_flow(event, t, type);
}
void scope_event(int16_t event) {
  observe("scope", nullptr, event);
  parasect_scope(event, 0, 0);
}
// Notes the scope kind of the statement being parsed in the recorder's pending-kind cell; the
// statement store hands it to the scope recorder when it stores that statement, and clears it.
void note_scope(int16_t kind) {
  observe("scope_kind", nullptr, kind);
  parasect_note_scope(kind);
}
void qualify(KP_SYMBOL *t, int16_t first) { cobnest::qualify(t, first); }
void set_qualified(KP_SYMBOL *t) { cobnest::set_qualified(t); }
void set_pending_role(int16_t role) {
  pending_role = role;
  observe("forget_operands", nullptr, role);
  cobolst1_forget_operands();
}

// Pop at the token that ends the division: it is read again by the main grammar.
void pop(KP_PIB *p) {
  p->errflag = 0;
  // Modes a statement cut short by an error may have left on.
  cob232lx_mode &= ~(LXM_SKIP | LXM_NOQUOTES | LXM_NOSEMI);
  cobnest::back_to_token(p, true);
  cobnest::pop("proc32");
}

// End of NOTE: its text was read in skip mode up to the period, which is read again as the end
// of the sentence. A period the lexer supplied (not in the source) is supplied once more.
void end_note(KP_PIB *p) {
  cob232lx_mode &= ~(LXM_SKIP | LXM_NOQUOTES);
  KP_SYMBOL *period = cob_below(p, 1);
  if (period && period == cob232lx_last_token())
    cobnest::back_to_token(p, true);
  else
    cob232lx_pending_period = 1;
  statement_ended = 1;
}

}  // namespace

void cobproc_reset() {
  parasect_note_scope(0);
  cob_declaratives = 0;
  statement_ended = 0;
  section_flag = 0;
  pending_flow = 0;
  pending_role = 0;
  file_code_1 = 0;
  file_code_2 = 0;
  index_flag = 0;
  modify_first = 0;
  goto_depending = 0;
}

int16_t p_proc32_action(void *arg, int16_t rule) {
  if (rule == -1) return cobnest::write_stamp(arg, proc32_grammar::stamp);
  auto *p = static_cast<KP_PIB *>(arg);
  if (!p) return 1;
  const bool store = !syntax_only;
  KP_SYMBOL *top = cob_below(p, 0);

  if (int16_t kind = first_rule_kind(rule)) {
    store_statement(kind);
    goto_depending = 0;
    statement_ended = 0;
    return 0;
  }
  if (is_second_rule(rule)) {
    switch (rule) {
      case 21:
      case 39:
      case 61:
      case 90:
        if (pending_role) {
          if (store) {
            observe("reference_remembered", nullptr, 1);
            cobolst1_reference_remembered(1);
          }
          pending_role = 0;
        }
        break;
      case 49:
        scope_event(905);
        break;
      case 51:
        // GO TO ... DEPENDING ON goes on to the next statement when the item is out of range: it
        // does not end the path.
        if (!goto_depending) scope_event(904);
        goto_depending = 0;
        break;
      case 86:
        scope_event(906);
        break;
      case 57:
      case 68:
      case 82:
        pending_flow = 0;
        break;
      case 114:
        note_scope(933);
        break;
      default:
        break;
    }
    // Token records live until the end of the source: the statement's token list is not freed.
    statement_ended = 1;
    return 0;
  }

  switch (rule) {
    case 1:
      store_statement();
      cobolst1_set_kind(K_NOTHING);
      break;
    case 2:
      pop(p);
      break;
    case 3:
      store_statement();
      cobolst1_set_kind(K_NOTHING);
      pop(p);
      break;
    case 16:
      if (!statement_ended) cobolst1_set_kind(K_UNKNOWN);
      pop(p);
      break;
    case 4:
      store_statement();
      statement_ended = 0;
      break;
    case 5:
      if (store) cobnest::fd_names(cob_below(p, 3), 5);
      cob_copybook_data = 0;
      // Also in a syntax-only run: period repair must not depend on -SYNTAX.
      cob232lx_procedure = 1;
      cob_division = DIV_PROCEDURE;
      statement_ended = 1;
      cobolst1_set_kind(K_PROCEDURE_H);
      p->errflag = 0;
      break;
    case 8:
      store_statement();
      cob_declaratives = 1;
      break;
    case 9:
      cobolst1_set_kind(K_PARA_SECT_H);
      p->errflag = 0;
      break;
    case 11:
      store_statement(K_PARA_SECT_H);
      break;
    case 12:
      section_flag = 0;
      break;
    case 1179:
      section_flag = 1;
      break;
    case 13:
      flow(48, cob_below(p, 2), section_flag);
      break;
    case 63:
      cob232lx_mode |= LXM_SKIP | LXM_NOQUOTES;
      break;
    case 64:
      end_note(p);
      break;
    case 156:
      observe("call_mode", nullptr, 15);
      cobolst2_set_call_mode(15);
      p->errflag = 0;
      break;
    case 157:
      observe("call_mode", nullptr, 0);
      cobolst2_set_call_mode(0);
      break;
    case 161:
      if (store) reference(top, 2, 15);
      break;
    case 160: case 389: case 451: case 452: case 460: case 461: case 464: case 465: case 467:
    case 468: case 487: case 488: case 489: case 530: case 814: case 1000: case 1002:
      if (store) reference(top, 2, 0);
      break;
    case 994:
    case 1018:
      if (store) reference(top, 1, 0);
      break;
    case 228:
      if (store) {
        reference(top, 1, 0);
        reference(top, 2, 0);
      }
      break;
    case 227:
      if (store) {
        KP_SYMBOL *subject = cob_below(p, 2);
        if (modify_first) reference(subject, 1, 0);
        reference(subject, 2, 0);
      }
      modify_first = 0;
      break;
    case 865:
    case 1118:
      modify_first = 1;
      break;
    case 438:
    case 440:
      if (store) {
        KP_SYMBOL *operand = cob_below(p, 1);
        if (pending_role) {
          observe("remember_operand", operand, pending_role);
          cobolst1_remember_operand(operand);
        }
        reference(operand, rule == 438 ? 1 : 2, 0);
      }
      break;
    case 182:
      if (store) set_pending_role(18);
      break;
    case 245:
      if (store) set_pending_role(44);
      break;
    case 309:
      if (store) set_pending_role(75);
      break;
    case 913:
      if (store) set_pending_role(2);
      break;
    case 807: case 846: case 893: case 916:
      if (store) set_pending_role(0);
      break;
    case 168: case 176: case 257: case 258: case 268: case 287: case 298: case 301: {
      static const struct { int16_t rule, op; } ops[] = {{168, 4}, {176, 5}, {257, 3}, {258, 3},
                                                         {268, 6}, {287, 5}, {298, 6}, {301, 2}};
      for (const auto &o : ops)
        if (o.rule == rule && store) file_verb(top, o.op);
      break;
    }
    case 299:
      if (store) {
        file_verb(top, 5);
        file_verb(top, 18);
      }
      break;
    case 273:
      if (store) file_verb(top, 6);
      break;
    case 234:
      file_code_1 = 5;
      p->errflag = 0;
      break;
    case 238:
      file_code_1 = 6;
      break;
    case 235:
      if (store) file_verb(cob_below(p, 5), file_code_1);
      file_code_1 = 0;
      break;
    case 270:
    case 276:
      file_code_2 = 8;
      p->errflag = 0;
      break;
    case 316:
      file_code_2 = 7;
      p->errflag = 0;
      break;
    case 992:
      file_code_2 = 9;
      break;
    case 1052:
    case 1056:
      file_code_2 = 10;
      break;
    case 271:
    case 277:
    case 317:
      if (store) file_verb(cob_below(p, 1), file_code_2);
      file_code_2 = 0;
      break;
    case 269:
      if (store) file_verb(cob_below(p, 5), 11);
      break;
    case 1060:
      if (store) file_verb(cob_below(p, 1), 148);
      break;
    case 249:
    case 251:
    case 253:
    case 255:
      observe("open_mode", nullptr, (rule - 247) / 2);
      cobolst1_open_mode(static_cast<int16_t>((rule - 247) / 2));
      break;
    case 178:
      cob232lx_mode |= LXM_NOSEMI;
      p->errflag = 0;
      break;
    case 179:
      cob232lx_mode &= ~LXM_NOSEMI;
      break;
    case 187:
      if (store) {
        observe("entry", top, 0);
        cobolst1_entry(top);
      }
      flow(21, top, 0);
      break;
    case 215:
      flow(32, top, 0);
      break;
    case 214:
      flow(32, top, 1);
      break;
    case 216:
      goto_depending = 1;
      flow(32, top, 2);
      break;
    case 236:
    case 262:
    case 293:
    case 296:
      pending_flow = rule == 236 ? 42 : rule == 262 ? 52 : 69;
      flow(pending_flow, top, 0);
      break;
    case 407:
      if (pending_flow) {
        flow(pending_flow, top, 1);
        pending_flow = 0;
      }
      break;
    case 190:
    case 278:
      p->errflag = 0;
      note_scope(936);
      if (rule == 278) index_flag = 0;
      break;
    case 193:
      p->errflag = 0;
      note_scope(938);
      break;
    case 217:
      note_scope(931);
      break;
    case 219:
      note_scope(930);
      break;
    case 345:
      note_scope(935);
      break;
    case 353:
      note_scope(932);
      break;
    case 352:
    case 359:
      note_scope(937);
      cobolst1_set_kind(rule == 352 ? K_END_EVALUATE : K_END_SEARCH);
      break;
    case 1137:
      scope_event(908);
      break;
    case 279:
      if (store) {
        observe("index_reference", top, index_flag);
        cobolst2_index_reference(top, index_flag);
      }
      break;
    case 1050:
      index_flag = 1;
      break;
    case 365:
      observe("end_declaratives", nullptr, 0);
      parasect_end_declaratives();
      cob_declaratives = 0;
      break;
    case 444:
    case 446:
      qualify(top, 1);
      break;
    case 450:
    case 952:
      qualify(top, 0);
      break;
    case 445:
    case 447:
      set_qualified(cob_below(p, 2));
      break;
    case 201:
      cob232lx_mode |= LXM_EXEC;
      cob232lx_text_mark(loader_input, COMMONLX_TEXT_SAVE);
      break;
    case 203:
      cobnest::back_to_mark(p, true);
      if (cobnest::push("cics10", cob232lx_next_token, p_cics10_action)) cics_handle_label = 0;
      break;
    case 204:
      cobnest::back_to_mark(p, true);
      if (cobnest::push("sql", sqllx_next_token, p_sql_action)) {
        sqlst_begin_statement(loader_input ? loader_input->name : "");
        cobolst1_publish_position();
      }
      break;
    case 205:
      cob232lx_mode |= LXM_EXEC | LXM_SKIP | LXM_NOQUOTES;
      break;
    case 206:
      cob232lx_mode &= ~(LXM_EXEC | LXM_SKIP | LXM_NOQUOTES);
      break;
    case 139:
      // An error item, reduced at once after the error: recovery ends only when the token held
      // can go on. Otherwise tokens are dropped up to the next statement or period (ending it
      // here would report the same token again and again).
      if (p->token < 0 || kp_canshift(p, p->token) == 1) p->errflag = 0;
      break;
    case 151: case 153: case 164: case 166: case 173: case 175: case 181: case 184:
    case 186: case 210: case 223: case 226: case 241: case 244: case 247: case 260: case 267:
    case 272: case 282: case 286: case 300: case 303: case 305: case 308: case 312:
      p->errflag = 0;
      break;
    default:
      break;
  }
  return 0;
}
