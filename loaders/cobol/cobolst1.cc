// The COBOL program store, statement constructs and pending relationships (see cobolst1.h).
#include "cobolst1.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cob232lx.h"
#include "cobact.h"
#include "cobcopy.h"
#include "cobfiles.h"
#include "cobflow.h"
#include "cobitems.h"
#include "cobkey.h"
#include "coblayout.h"
#include "cobnames.h"
#include "cobproc.h"
#include "cobreparse.h"
#include "recdb/dbbtree.h"
#include "recdb/dbfile.h"
#include "repository/access.h"
#include "repository/commonlx.h"
#include "repository/commonst.h"
#include "repository/loader.h"
#include "repository/velt.h"
#include "runtime/kpmem.h"
#include "runtime/kpmsg.h"

// Builds the repository records of one COBOL source while the parser runs, with cob as the state
// shared by all steps. cobolst1_program_start opens or takes over a session, and cobolst1_reset
// makes the empty tables. Statements then go through cobolst1_store_statement, which chains each
// to cob.last and gives it the pending links collected so far. Statements met in the
// identification division before the program exists wait in a queue until cobolst1_program can own
// them. cobolst2_parse_end stores the last statement, flushes the chain and lets
// cobolst1_source_end resolve names and flow before the session ends.
CobContext cob;
int16_t cob_division = 0;

namespace {

enum : int16_t {
  kMsgUnmark = 11,
  kMsgClause = 93,
  kMsgCopyForm = 94,
  kMsgNoProgramId = 657,
  kMsgSecondProgramId = 658,
  kMsgNoFlow = 678,
};

// Call-site numbers of the reporting store operations.
enum : int16_t { kSiteProgram = 4101, kSiteProgramCode = 4102 };

const char *const kKindNames[K_KIND_MAX + 1] = {
    "NOTHING", "ACCEPT", "ADD", "ALTER", "AUTHOR", "CALL", "CANCEL", "CLOSE", "COMPUTE", "CONFIGURATION_H",
    "CONTINUE", "CONTROL", "DATA_H", "DATA_ITEM", "DATE-COMPILED", "DATE-WRITTEN", "DELETE", "DISPLAY", "DIVIDE",
    "END", "ENTER", "ENTRY", "ENVI_H", "ERROR", "EVALUATE", "EXAMINE", "EXECUTE", "EXHIBIT", "EXIT", "FD_SD",
    "FILE_CONTROL_H", "GOBACK", "GOTO", "IDENT_H", "IF", "INITIALIZE", "INSPECT", "INSTALLATION", "I_O_CONTROL",
    "I_O_CONTROL_H", "I_O_SECTION_H", "LINKAGE_H", "MERGE", "MOVE", "MULTIPLY", "NEXT", "OBJECT_COMPUTER", "OPEN",
    "PARA_SECT_H", "FILE_SECT_H", "DUMMY", "COPY", "PERFORM", "PROCEDURE_H", "UNKNOWN", "ELSE", "END_EVALUATE",
    "PROGRAM", "READ", "RELEASE", "REMAINDER", "REMARKS", "RETURN", "REWRITE", "SEARCH", "SECURITY", "SELECT",
    "SERVICE", "SET", "SORT", "SOURCE_COMPUTER", "SPECIAL_NAMES", "START", "STOP", "STRING", "SUBTRACT", "THEN",
    "TRACE", "TRANSFORM", "UNSTRING", "USE", "WHEN", "WORKING_H", "WRITE", "NOTE", "UNSUPPORTED_INCLUDE",
    "END_SEARCH", " ", "REPORT_DESC", "FD", "REPORT_H", " ", " ", " ", " ", "GENERATE", "INITIATE", "SUPPRESS",
    "TERMINATE", " ", "PRE_COPY", "NOTHING"};

const char *const kCicsNames[COB_CICS_KIND_MAX + 1] = {
    "NOTHING", "CICS ABEND", "CICS ADDRESS", "CICS ASKTIME", "CICS ASSIGN", "CICS BIF DEEDIT", "CICS CANCEL",
    "CICS DELAY", "CICS DELETE", "CICS DELETEQ TD", "CICS DELETEQ TS", "CICS DEQ", "CICS DUMP", "CICS ENDBR",
    "CICS ENQ", "CICS ENTER", "CICS FORMATTIME", "CICS FREEMAIN", "CICS GETMAIN", "CICS HANDLE ABEND",
    "CICS HANDLE AID", "CICS HANDLE CONDITION", "CICS IGNORE CONDITION", "CICS ISSUE", "CICS JOURNAL", "CICS LINK",
    "CICS LOAD", "CICS POP HANDLE", "CICS POST", "CICS PURGE MESSAGE", "CICS PUSH HANDLE", "CICS READ",
    "CICS READNEXT", "CICS READPREV", "CICS READQ TD", "CICS READQ TS", "CICS RECEIVE", "CICS RECEIVE MAP",
    "CICS RELEASE", "CICS RESETBR", "CICS RETRIEVE", "CICS RETURN", "CICS REWRITE", "CICS ROUTE",
    "CICS SEND CONTROL", "CICS SEND FROM", "CICS SEND MAP", "CICS SEND PAGE", "CICS SEND TEXT", "CICS START",
    "CICS STARTBR", "CICS SUSPEND", "CICS SYNCPOINT", "CICS TRACE", "CICS UNLOCK", "CICS WAIT EVENT",
    "CICS WAIT JOURNAL", "CICS WRITE", "CICS WRITEQ TD", "CICS WRITEQ TS", "CICS XCTL", "", "", "", "", "", "", "",
    "", "", "", "", "", "", "", "", "", "", "", "", "", ""};

// Code and text are set apart: cobolst1_set_cics_kind replaces only kind_text, so tests on kind
// still see the code set before it.
int16_t kind = 0;
std::string kind_text;
bool warned_94 = false;              // once per run
uint32_t skip_list[64];
int nskip = 0;

// A statement queued before PROGRAM-ID.
struct Deferred {
  Deferred *next;
  int8_t kind_byte;
  std::string type, text;
  // info holds bare pointers for type and text, so the entry keeps its own strings and points info
  // at them for as long as it waits.
  ConstructInfo info;
};
// The tail is the address of the cell the next entry goes into. For an empty queue that is
// deferred_head itself, so appending needs no special case.
Deferred *deferred_head = nullptr, **deferred_tail = &deferred_head;

// Turns false as soon as severity 10 is reached, even though the handle is still open, so later
// steps stop writing.
bool storing() { return cob.db != nullptr && kp_maxsev < 10; }

// The text after the last '\', '/' or ':', upper-cased.
std::string base_name(const char *name) {
  const char *b = name;
  for (const char *p = name; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') b = p + 1;
  std::string s = b;
  for (char &c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

void free_tables() {
  kp_ofree(&cob.constructs);
  kp_ofree(&cob.lines);
  kp_ofree(&cob.expansions);
  while (cob.pending) {
    PendingLink *n = cob.pending->next;
    cobolst1_free_pending_link(cob.pending);
    cob.pending = n;
  }
  if (cob.dead) kp_tdestroy(cob.dead);
  cob.dead = nullptr;
  while (deferred_head) {
    Deferred *n = deferred_head->next;
    delete deferred_head;
    deferred_head = n;
  }
  // The tail may still point into an entry just deleted, and the next defer would write there.
  deferred_tail = &deferred_head;
  nskip = 0;
  cobolst1_member_reset();
}

void close_repository() {
  if (cob.session) {
    // A session without a handle comes from a failed open and is closed through access_close; only
    // one with a handle goes through the full repository close.
    if (cob.db)
      commonst_close_repository(cob.session);
    else
      access_close(cob.session);
  }
  cob.session = nullptr;
  cob.db = nullptr;
}

// While a run keeps its repository (cobolst1_keep_repository), a source that ended normally
// leaves its session open, the in-use marker still set, for the run's next source: the handle
// keeps what it has read of the bucket chains and relationship tails instead of mapping the
// file, checking its pages and learning its chains again for every source.
bool keep_repository = false;
RepoSession *kept_session = nullptr;
std::string kept_name;  // the repository the kept session opened

void close_kept() {
  if (kept_session) commonst_close_repository(kept_session);
  kept_session = nullptr;
  kept_name.clear();
}

// The end of a source: its session is kept for the next source where the run allows it and no
// stop (severity 10, an interrupt) came, else closed.
void end_repository() {
  if (keep_repository && cob.session && cob.db && !kept_session) {
    commonst_store_construct(nullptr, ConstructInfo{}, 0);
    commonst_poll_interrupt();
    // The severity is read after the poll, so that an interrupt noticed just now leads to the
    // close below instead of a kept session.
    if (kp_maxsev < 10) {
      kept_session = cob.session;
      kept_name = repository ? repository : "";
      cob.session = nullptr;
      cob.db = nullptr;
      return;
    }
  }
  close_repository();
}

// Fills in what depends on the current context; the caller adds the position. The tables in info
// are those of cob at this moment, so info must be made afresh for each construct.
ConstructInfo base_info(const char *type, const char *text, int16_t length) {
  ConstructInfo info{};
  info.type = type;
  info.text = text;
  info.length = length;
  info.pending = cob.constructs;
  info.lines = cob.lines;
  info.expansion_pending = cob.expansions;
  // Inside a nested member the chain belongs to the source even when a program exists; otherwise
  // the program owns it once there is one.
  info.chain_head = (cob.program && !cob.member_nesting) ? cob.program : cob.source;
  info.previous = cob.last;
  info.file_code = cob.main_code;
  info.copybook_code = cob.copybook_code;
  info.program_code = cob.program_code;
  info.instance = cob.occurrence;
  // Besides filling info, this sets a variable outside it that carries the current paragraph and
  // section depth.
  construct_nesting = parasect_depth();
  return info;
}

void relate_skip_list(uint32_t construct) {
  for (int i = 0; i < nskip; ++i) commonst_relate_once(cob.db, ConstructModel.skipsTo, skip_list[i], construct);
  // Emptied at once, so the skipped constructs lead to the first construct stored after them and
  // to no later one.
  nskip = 0;
}

void defer(const ConstructInfo &info, int8_t kind_byte) {
  // The text is copied by its length, without relying on a terminating zero. The pointers in info
  // are moved to the copies afterwards, when the strings have their final place.
  auto *d = new Deferred{nullptr, kind_byte, info.type ? info.type : "", std::string(info.text, info.length), info};
  d->info.type = d->type.c_str();
  d->info.text = d->text.c_str();
  *deferred_tail = d;
  deferred_tail = &d->next;
}

// Stores the queued statements under the owner.
void store_deferred(uint32_t owner) {
  while (deferred_head) {
    Deferred *d = deferred_head;
    deferred_head = d->next;
    d->info.type = d->type.c_str();
    d->info.text = d->text.c_str();
    // Owner, previous construct, program code and tables were noted before the program existed, so
    // they are replaced with the present ones. The position in info stays as it was.
    d->info.chain_head = owner;
    d->info.previous = cob.last;
    d->info.program_code = cob.program_code;
    d->info.pending = cob.constructs;
    d->info.lines = cob.lines;
    d->info.expansion_pending = cob.expansions;
    uint32_t c = commonst_store_construct(cob.db, d->info, d->kind_byte);
    // Entries queued by cobolst1_store_named carry 0 or 3 and leave cob.last alone, so the next
    // construct does not take them as its predecessor.
    if (d->kind_byte == 1 || d->kind_byte == 2) cob.last = c;
    delete d;
  }
  deferred_tail = &deferred_head;
}

bool in_identification_before_program() { return cob_division == DIV_IDENT && !cob.program; }

}  // namespace

// ---- program store ------------------------------------------------------------------------

int16_t cobolst1_program_start(const char *) {
  if (kp_maxsev >= 10) return 0;
  if (syntax_only) return 1;
  // Must come before cob is overwritten, since the next line drops the pointers to the tables and
  // pending links.
  free_tables();
  cob = CobContext();
  // A kept session serves only the same repository name. It moves into cob and kept_session is
  // cleared, so the two never own one session together; with another name it is closed before the
  // new open.
  if (kept_session && kept_name == (repository ? repository : "")) {
    cob.session = kept_session;
    cob.db = kept_session->construct;
    kept_session = nullptr;
    db_placeasopened(cob.db);
    velt_bind_model(cob.db);
  } else {
    close_kept();
    db_setparam(3, 10);
    db_setparam(6, 25);
    db_setparam(4, 10);
    cob.db = commonst_open_repository(&cob.session, repository);
    if (!cob.db) {
      close_repository();
      return 0;
    }
  }
  std::string base = base_name(loader_input ? loader_input->name : "");
  // Looked up before commonst_source_file supplies the source's record, so the flag tells whether
  // the name was there beforehand.
  cob.pre_registered = db_find(cob.db, ConstructModel.SourceFile, base.c_str(), nullptr, 0) != 0;
  int16_t reuse = 0;
  uint32_t source = commonst_source_file(cob.db, base.c_str(), 0, nullptr, &reuse);
  if (!source) {
    close_repository();
    return 0;
  }
  cob.main_source = cob.source = source;
  commonst_merge_placeholder(cob.db, base.c_str(), source);
  if (kp_maxsev >= 10) {
    close_repository();
    return 0;
  }
  // cobolst1_reset reads this text to set the numeric program_code, so it has to be there first
  // and gives 0 until a program is stored.
  strcpy(cob.program_code_text, "0");
  cobolst1_reset();
  cob.reparse_mode = false;
  commonst_line_record(cob.db, 1, 0, cob.lines);
  return 1;
}

// Clears what belongs to one pass but keeps cob.session, cob.db, cob.source and cob.program. The
// three tables and the dead set are replaced with new empty ones, so pointers to the old ones must
// not be held across this call.
int16_t cobolst1_reset() {
  cob.last = 0;
  cob.main_code = static_cast<int16_t>(atoi(current_file_code));
  kind = 0;
  kind_text.clear();
  cob.program_code = static_cast<int16_t>(atoi(cob.program_code_text));
  cob.copybook_code = 0;
  while (cob.pending) {
    PendingLink *n = cob.pending->next;
    cobolst1_free_pending_link(cob.pending);
    cob.pending = n;
  }
  cob.member_nesting = false;
  cob.warned_93 = false;
  cobolst1_names_reset();
  cobolst1_files_reset();
  if (cob.dead) kp_tdestroy(cob.dead);
  cob.dead = kp_tinit();
  cobolst1_member_reset();
  parasect_reset();
  cobofset_reset();
  kp_ofree(&cob.constructs);
  kp_ofree(&cob.lines);
  kp_ofree(&cob.expansions);
  cob.constructs = kp_ocreate(1);
  cob.lines = kp_ocreate(1);
  cob.expansions = kp_ocreate(1);
  cob.reload_mode = false;
  nskip = 0;
  cob.reparse_level = 0;
  commonst_store_construct(nullptr, ConstructInfo{}, 0);
  return 1;
}

int16_t cobolst1_program(KP_SYMBOL *name) {
  if (kp_maxsev >= 10) return 0;
  if (!name || !name->text || !name->text[0]) {
    kp_msg(nullptr, 0, kMsgNoProgramId, 10);
    return 0;
  }
  if (cob.program) {
    kp_msg(nullptr, 0, kMsgSecondProgramId, 10);
    return 0;
  }
  if (!cob.db) return 0;
  char unquoted[1024];
  // Works on a copy because the quotes are removed in place; len shrinks with them and marks the
  // new end. A name made of quotes alone ends up empty and is refused like a missing one.
  snprintf(unquoted, sizeof unquoted, "%s", name->text);
  int16_t len = static_cast<int16_t>(strlen(unquoted));
  commonlx_unquote(unquoted, &len);
  unquoted[len] = '\0';
  if (!unquoted[0]) {
    kp_msg(nullptr, 0, kMsgNoProgramId, 10);
    return 0;
  }
  VeltModel &m = ConstructModel;
  char key[81];
  // The Program key joins the name with the file code, while the UnqualifiedProgram record further
  // down has the name alone and is tied to the program by hasInstances.
  if (!commonst_join_words(key, sizeof key, 2, unquoted, current_file_code)) return 0;
  uint8_t zeros[10] = {};
  uint32_t program = commonst_store_checked(cob.db, m.Program, key, zeros, sizeof zeros, 10, kSiteProgram);
  if (!program) return 0;
  cob.program = program;
  kp_ofree(&cob.expansions);
  cob.expansions = kp_ocreate(1);
  if (!commonst_next_code(cob.db, "Program", cob.program_code_text, sizeof cob.program_code_text)) return 0;
  uint32_t code =
      commonst_store_checked(cob.db, m.ProgramCode, cob.program_code_text, nullptr, 0, 10, kSiteProgramCode);
  if (!code) return 0;
  // Has to be set before store_deferred, which copies it into the queued statements.
  cob.program_code = static_cast<int16_t>(atoi(cob.program_code_text));
  uint32_t unqualified = commonst_find_or_store_resolving(cob.db, m.UnqualifiedProgram, unquoted, nullptr, 0);
  if (!unqualified) return 0;
  commonst_relate_once(cob.db, m.isGranted, program, code);
  commonst_relate_once(cob.db, m.hasInstances, unqualified, program);
  commonst_relate_once(cob.db, m.contains, cob.source, program);
  // The link waits with mark 1 until the next flush, so the construct stored then becomes the one
  // that declares the program. cobolst1_resolve_file_refs later follows this relation back from a
  // program to a construct.
  cobolst1_add_pending(&cob.pending, program, m.declares, 1);
  store_deferred(program);
  return 1;
}

int16_t cobolst1_require_program() {
  if (!cob.program) kp_msg(nullptr, 0, kMsgNoProgramId, 10);
  return 1;
}

uint32_t cobolst1_current_program() { return cob.program; }
uint32_t cobolst1_current_source() { return cob.source; }
int16_t cobolst1_pre_registered() { return cob.pre_registered ? 1 : 0; }

int16_t cobolst1_line_count() {
  if (!storing() || cob.reparse_mode || !loader_input) return 1;
  return commonst_set_line_count(cob.db, loader_input, cob.source);
}

int16_t cobolst2_parse_end(int16_t copybook) {
  if (cob.reparse_level == 1) cobolst1_resolve_fd_names();
  if (syntax_only || !cob.db) return 1;
  // The statement still being collected is stored before the flush, because it may move cob.last,
  // from which the starting point of the chain is chosen.
  cobolst1_store_statement();
  cobolst1_line_count();
  // Constructs still waiting follow the last stored one, or start the owner's chain.
  uint32_t after = cob.last ? cob.last : cob.program ? cob.program : cob.source;
  if (storing()) commonst_chain_flush(cob.db, cob.constructs, after);
  return cobolst1_source_end(copybook);
}

int16_t cobolst1_source_end(int16_t) {
  if (cob.program) {
    // Dead code is written after the flow is resolved and before cob.dead is destroyed further
    // down.
    if (!parasect_disabled()) {
      parasect_resolve(cob.program);
      cobolst1_dead_code();
    } else if (cob.reparse_level == 0) {
      kp_msg(nullptr, 0, kMsgNoFlow, 5);
    }
  } else if (storing()) {
    // A copybook or fragment loaded on its own: its member-table entry and its copy in the
    // source directory.
    cobofset_end_items();
    std::string base = base_name(loader_input ? loader_input->name : "");
    cobolst1_member_enter(base.c_str(), cob.main_source, cob_copybook_data ? DIV_DATA : DIV_PROCEDURE, 0);
    if (!syntax_only) {
      char dir[256];
      cobolst1_source_path(dir, sizeof dir);
      const char *file = loader_input && loader_input->name ? loader_input->name : "";
      const char *b = file;
      for (const char *p = file; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':') b = p + 1;
      std::string from_dir = std::string(file, b - file);
      // A file that already lies in the source directory is not copied onto itself. For
      // "src/ABC.CPY" b points at "ABC.CPY" and from_dir is "src/", which is compared with dir as
      // plain text.
      if (from_dir != dir) cobolst1_copy_source(b, dir);
    }
  }
  if (cob.dead) kp_tdestroy(cob.dead);
  cob.dead = nullptr;
  // A re-parse of the DATA DIVISION alone saw no references: the data items' use is the first load's.
  if (cob.program && !cob.pre_registered && cob.reparse_level != 1) cobolst1_dead_data();
  if (!syntax_only && storing()) {
    cobolst1_resolve_copy_names();
    cobofset_end_clauses();
  }
  if (cob.program && storing()) cobolst1_relate_data_names(cob.program);
  if (cob.reparse_level == 1) cobofset_map_links();
  if (cob.program && storing()) {
    cobolst1_relate_file_reads(cob.program);
    cobolst1_relate_assign_names(cob.program);
  }
  cobolst1_names_reset();
  cobolst1_files_reset();
  if (cob.reparse_level == 0) cobofset_reparse_members();
  int16_t level = cob.reparse_level;
  free_tables();
  // Only the first load, level 0, ends the session and clears cob. A pass at another level leaves
  // both as they are, because the source that started it still needs them.
  if (level == 0) {
    end_repository();
    cob = CobContext();
  }
  return 1;
}

void cobolst1_keep_repository(bool keep) {
  keep_repository = keep;
  if (!keep) close_kept();
}

// Drops the source without keeping its session, whatever keep_repository says. A session kept from
// an earlier source is not touched here; cobolst1_abandon closes that one too.
void cobolst1_abandon_source() {
  free_tables();
  close_repository();
  cob = CobContext();
  cob_division = 0;
}

void cobolst1_abandon() {
  cobolst1_abandon_source();
  close_kept();
}

void cobolst1_run_reset() {
  cobolst1_abandon();
  warned_94 = false;
  kind = 0;
  kind_text.clear();
}

int16_t cobolst1_publish_position() {
  if (!storing() || syntax_only || !loader_input) return 1;
  return commonst_line_record(cob.db, loader_input->line + 1, loader_input->offset, cob.lines);
}

namespace {
void warn(int16_t number) {
  // Without a stored program there is no source to name, so no message is given. Otherwise the
  // message carries the key of the first source found to contain the program.
  if (!cob.db || !cob.program) return;
  uint32_t *sources = db_findrel(cob.db, ConstructModel.contains->inverse, cob.program);
  if (!sources) return;
  char key[256] = {};
  if (sources[0] && db_read(cob.db, sources[0], key, nullptr, 0)) kp_msg(nullptr, 0, number, 5, key);
  db_freeresult(sources);
}
}  // namespace

int16_t cobolst2_warn_once() {
  // cobolst1_reset clears this flag, so message 93 can come again for the next source, unlike
  // message 94.
  if (cob.warned_93) return 1;
  cob.warned_93 = true;
  warn(kMsgClause);
  return 1;
}

int16_t cobolst1_warn_copy_once() {
  if (warned_94) return 1;
  warned_94 = true;
  warn(kMsgCopyForm);
  return 1;
}

int16_t cobolst1_ignore_clause(int16_t, int16_t) { return 1; }

// ---- statement constructs -----------------------------------------------------------------

int16_t cobolst1_set_kind(int16_t code) {
  // A code out of range leaves the kind and its text as they were.
  if (code < 0 || code > K_KIND_MAX) return 0;
  kind = code;
  kind_text = kKindNames[code];
  return 1;
}

int16_t cobolst1_set_cics_kind(int16_t code) {
  if (code < 0 || code > COB_CICS_KIND_MAX) return 0;
  kind_text = kCicsNames[code];
  return 1;
}

const char *cobolst1_cics_kind_name(int16_t code) {
  return code < 0 || code > COB_CICS_KIND_MAX ? nullptr : kCicsNames[code];
}
const char *cobolst1_kind_name(int16_t code) { return code < 0 || code > K_KIND_MAX ? nullptr : kKindNames[code]; }
int16_t cobolst1_kind() { return kind; }
const char *cobolst1_kind_text() { return kind_text.c_str(); }

// Turns the collected text into a construct under the current kind, or finds the existing one in
// reload mode. The new construct becomes cob.last and takes the skip list and the pending links.
// Returns 1 when there was nothing to store, and 0 after a stop, a failed store or a deferral, so
// 0 does not by itself mean an error.
int16_t cobolst1_store_statement() {
  // The scope kind noted while the statement was parsed belongs to it alone.
  const ParasectScopeSpent scope_spent;
  // Read and cleared before any return, so the period of a statement that is not stored cannot be
  // taken for one ending the next statement.
  const int16_t period = cob232lx_period_seen;
  cob232lx_period_seen = 0;
  if (kp_maxsev >= 10) return 0;
  const StatementText *st = cob232lx_take_text(loader_parser);
  if (!cob.db) return 1;
  if (kind == 0 || st->length <= 0 || st->start_line == 0 || st->start_column <= 0 || !current_file_code[0])
    return 1;
  ConstructInfo info = base_info(kind_text.c_str(), st->text, st->length);
  // start_line and end_line receive text offsets despite their names. The line number itself goes
  // into info.line, and the offset of the line's start into info.spare.
  info.start_line = st->start_offset;
  info.end_line = st->end_offset;
  info.line = st->start_line;
  info.column = st->start_column;
  info.spare = static_cast<uint32_t>(st->line_start);
  if (in_identification_before_program()) {
    defer(info, cob.kind_byte);
    // Leaves cob.last and the pending links untouched, so the links wait for a statement that is
    // stored directly.
    return 0;
  }
  uint32_t c = cob.reload_mode ? cobolst1_find_construct(info) : commonst_store_construct(cob.db, info, cob.kind_byte);
  if (cob.reload_mode && !c) return 1;  // a statement the first load did not store
  cob.last = c;
  if (!c) return 0;
  relate_skip_list(c);
  if (kind == K_DATA_ITEM) cobofset_set_statement(c);
  if (cob_division == DIV_PROCEDURE) {
    // info.previous still holds the predecessor, whereas cob.last is already this construct. The
    // flow must take in the statement before parasect_unreachable is asked about it.
    parasect_statement(c, info.previous, kind, period);
    if (parasect_unreachable() && cob.program && !parasect_disabled()) cobolst1_mark_dead(c, 1);
  }
  cobolst1_flush_pending(&cob.pending, c);
  return 1;
}

int16_t cobolst1_store_statement_as(int16_t code) {
  // Stored first, because the finished statement still needs the old kind; the new code applies to
  // the statement that starts now.
  int16_t r = cobolst1_store_statement();
  cobolst1_set_kind(code);
  return r;
}

// Stores a construct whose type and text the caller supplies, leaving kind and the collected
// statement text alone. COPY takes part in the chain like a statement: it becomes cob.last and
// takes the skip list. Other types are stored or queued without moving cob.last.
int16_t cobolst1_store_named(const char *type, const char *text, int16_t length, int32_t start, int32_t end,
                             int16_t column, int32_t line, int32_t line_start) {
  if (kp_maxsev >= 10) return 0;
  if (!cob.db || !type || !text) return 1;
  ConstructInfo info = base_info(type, text, length);
  info.start_line = start;
  info.end_line = end;
  info.line = line;
  info.column = column;
  info.spare = static_cast<uint32_t>(line_start);
  if (cob.reload_mode) {
    // Parsed again: the construct is there already.
    uint32_t c = cobolst1_find_construct(info);
    if (c && strcmp(type, "COPY") == 0) {
      cob.last = c;
      cobolst1_flush_pending(&cob.pending, c);
      relate_skip_list(c);
    }
    return 1;
  }
  if (strcmp(type, "COPY") == 0) {
    uint32_t c = commonst_store_construct(cob.db, info, cob.kind_byte);
    if (!c) return 1;
    cob.last = c;
    // Within an EXECUTE statement the links stay pending, so that they go to the EXECUTE construct
    // when it is stored rather than to the COPY inside it.
    if (kind != K_EXECUTE) cobolst1_flush_pending(&cob.pending, c);
    relate_skip_list(c);
    return 1;
  }
  int8_t kb = cob.kind_byte == 2 ? 3 : 0;
  if (in_identification_before_program()) {
    defer(info, kb);
    return 0;
  }
  commonst_store_construct(cob.db, info, kb);
  return 1;
}

uint32_t cobolst1_find_construct(const ConstructInfo &info) {
  if (!cob.db) return 0;
  char key[CONSTRUCT_KEY_SIZE];
  // The key must be built just as for the first load or the construct is not found. Text from a
  // copybook also needs the instance, since the same line and column occur once for each
  // inclusion.
  bool made = info.copybook_code ? commonst_range_key(key, sizeof key, info.line, info.column, info.instance,
                                                     info.program_code, info.copybook_code)
                                 : commonst_position_key(key, sizeof key, info.line, info.column, info.program_code,
                                                         info.file_code);
  if (!made) return 0;
  VeltModel &m = ConstructModel;
  uint32_t c = db_find(cob.db, m.Construct, key, nullptr, 0);
  if (c && cob.reparse_level > 1 && cob_division == DIV_PROCEDURE) {
    // The flow analysis relates these again.
    for (DB_TYPE *t : {m.scopeEndsAt, m.condGoesTo, m.condPerformsThruStart, m.condPerformsThruEnd, m.condPerforms,
                       m.goesTo, m.performs, m.performsThruEnd, m.performsThruStart}) {
      // A relation type the model does not have is passed over.
      if (!t) continue;
      if (uint32_t *to = db_findrel(cob.db, t, c)) {
        for (uint32_t *r = to; *r; ++r) db_unrel(cob.db, t, c, *r);
        db_freeresult(to);
      }
    }
  }
  return c;
}

int16_t cobolst1_line_record(int32_t line, int32_t offset) {
  if (!storing()) return 1;
  return commonst_line_record(cob.db, line, offset, cob.lines);
}

uint32_t cobolst1_last_construct() { return cob.last; }
void cobolst1_set_last_construct(uint32_t construct) { cob.last = construct; }

void cobolst1_skip_add(uint32_t construct) {
  // Zero is ignored, and so is a 65th construct while 64 are waiting: the list never grows past
  // its array.
  if (construct && nskip < static_cast<int>(sizeof skip_list / sizeof skip_list[0])) skip_list[nskip++] = construct;
}

// ---- pending relationships ----------------------------------------------------------------

namespace {
// Links given back, for the next ones (a statement adds and flushes a few links at a time).
PendingLink *spare_links = nullptr;
}  // namespace

// Takes over the link and overwrites its next pointer, so the caller must have read next
// beforehand. Links are kept for reuse and not deleted.
void cobolst1_free_pending_link(PendingLink *link) {
  link->next = spare_links;
  spare_links = link;
}

// Puts the new link in front, so the list runs from newest to oldest. A zero record or null type
// adds nothing and returns the present head, so a non-null result does not prove that a link was
// added.
PendingLink *cobolst1_add_pending(PendingLink **list, uint32_t record, DB_TYPE *type, int16_t mark) {
  if (!list) return nullptr;
  if (!record || !type) return *list;
  PendingLink *link = spare_links;
  if (link)
    spare_links = link->next;
  else
    link = new PendingLink{};
  // A link from the spare list still has its old values, so all four fields are written here.
  link->record = record;
  link->type = type;
  link->mark = mark;
  link->next = *list;
  *list = link;
  return link;
}

// Relates the links with mark 1 to the construct and empties the list in every case. Links with
// another mark, or all of them when construct is 0, are given back without a relation.
int16_t cobolst1_flush_pending(PendingLink **list, uint32_t construct) {
  if (!list) return 1;
  cobolst1_drop_copybook_unresolved(list, construct);
  if (!*list) return 1;
  if (!(*list)->next) {
    // A single link needs no record of the links already related.
    PendingLink *link = *list;
    *list = nullptr;
    if (link->mark == 1 && construct && cob.db) commonst_relate_once(cob.db, link->type, construct, link->record);
    cobolst1_free_pending_link(link);
    return 1;
  }
  // Each link is related once: its type name and record, written as one text, not seen before.
  // A statement has a few links, compared here one by one; a long list is looked up in a tree.
  constexpr size_t kFewLinks = 16;
  char few[kFewLinks][300];
  size_t nfew = 0;
  KP_TREE seen = nullptr;
  while (*list) {
    PendingLink *link = *list;
    *list = link->next;
    if (link->mark == 1 && construct && cob.db) {
      char key[300];
      KeyText(key, sizeof key).str(link->type->name).num(static_cast<long>(link->record));
      bool known = false;
      // The first 16 different keys are compared here and only later ones go to the tree. With 20
      // different links, 16 lie in few and 4 in seen, so a repeat of the 18th is missed here and
      // found by the tree lookup.
      for (size_t i = 0; i < nfew && !known; ++i) known = strcmp(few[i], key) == 0;
      if (!known && seen) known = kp_tfind(seen, key) != nullptr;
      if (!known) {
        if (nfew < kFewLinks) {
          memcpy(few[nfew++], key, sizeof key);
        } else {
          if (!seen) seen = kp_tinit();
          if (seen) kp_tstore(seen, key, nullptr, 0, 0);
        }
        commonst_relate_once(cob.db, link->type, construct, link->record);
      }
    }
    cobolst1_free_pending_link(link);
  }
  if (seen) kp_tdestroy(seen);
  return 1;
}

int16_t cobolst1_drop_copybook_unresolved(PendingLink **, uint32_t) {
  // Only the first inclusion of a copybook inside a program has unresolved names to drop.
  return 1;
}

// Moves references from unresolved names to the file, now that it is known, but only those made by
// the given program. A reference counts as the program's when the construct behind it has that
// program code in its key.
int16_t cobolst1_resolve_file_refs(DB_HANDLE *db, uint32_t file, const char *name, int16_t program_code) {
  if (!db || !file || !name) return 1;
  VeltModel &m = ConstructModel;
  std::string pattern = std::string(name) + "*";
  uint32_t *found = db_findmatch(db, "UnresolvedObject", pattern.c_str(), 1);
  if (!found) return 1;
  const size_t n = strlen(name);
  for (uint32_t *u = found; *u; ++u) {
    char key[1024] = {};
    if (!db_read(db, *u, key, nullptr, 0)) continue;
    // The pattern also finds longer names. For "CUST" the key "CUSTOMER" has 'O' at position 4 and
    // is skipped, while "CUST" itself or "CUST OF X" goes on.
    if (strncmp(key, name, n) != 0 || (key[n] != '\0' && key[n] != ' ')) continue;
    if (!cobolst1_name_resolves(key)) continue;
    DB_TYPE **types = nullptr;
    uint32_t *related = db_findall(db, *u, &types);
    bool all_moved = true;
    for (size_t i = 0; related && related[i]; ++i) {
      uint32_t r = related[i];
      DB_TYPE *t = types[i];
      uint32_t test = r;
      char rkey[1024] = {};
      DB_TYPE *rtype = db_read(db, r, rkey, nullptr, 0);
      if (rtype == m.Program) {
        uint32_t *decl = db_findrel(db, m.declares->inverse, r);
        // A program's own key is not a construct key, so the construct that declares it is tested
        // instead. With no such construct test is 0 and the relation stays.
        test = decl && decl[0] ? decl[0] : 0;
        if (decl) db_freeresult(decl);
      }
      char ckey[1024] = {};
      long a, b, c, d, e;
      // The fourth number of a construct key is the program code: "120 8 0 3 5" gives d = 3 and
      // passes only for program 3.
      if (test && db_read(db, test, ckey, nullptr, 0) == m.Construct &&
          sscanf(ckey, "%ld %ld %ld %ld %ld", &a, &b, &c, &d, &e) == 5 && d == program_code) {
        // The new relation is made before the old one is removed, so a failed removal leaves the
        // reference with both rather than with none.
        commonst_relate_once(db, t->inverse, r, file);
        if (!db_unrel(db, t->inverse, r, *u)) {
          kp_msg(nullptr, 0, kMsgUnmark, 7, rkey, t->name, key, t->name);
          all_moved = false;
        }
      } else {
        all_moved = false;
      }
    }
    if (related) db_freeresult(related);
    if (types) db_freeresult(types);
    // One relation left behind, such as one from another program, keeps the unresolved record. A
    // record without relations is deleted, since all_moved then stays true.
    if (all_moved) db_deleteat(db, *u);
  }
  db_freeresult(found);
  return 1;
}

// A non-zero mark adds an entry, and mark 0 clears an existing one in place. The entry stays in
// the tree, so after marks 1 and 0 for the same record another 1 returns 0 and the record remains
// unmarked.
int16_t cobolst1_mark_dead(uint32_t record, int8_t mark) {
  if (!cob.dead) return 0;
  char key[16];
  KeyText(key, sizeof key).unum(record);
  KP_TNODE *n = kp_tfind(cob.dead, key);
  struct Entry {
    uint32_t record;
    int8_t mark;
  };
  if (mark != 0) {
    if (n) return 0;
    Entry e{record, mark};
    return kp_tstore(cob.dead, key, &e, sizeof e, 0) ? 1 : 0;
  }
  if (!n) return 0;
  static_cast<Entry *>(n->data)->mark = 0;
  return 1;
}

int16_t cobolst1_dead_code() {
  if (!cob.program || !cob.dead || !cob.db) return 1;
  // Has to match the Entry in cobolst1_mark_dead field by field, because the tree hands the data
  // back untyped.
  struct Entry {
    uint32_t record;
    int8_t mark;
  };
  for (KP_TNODE *n = kp_tfirst(cob.dead); n; n = kp_tnext(n)) {
    const auto *e = static_cast<const Entry *>(n->data);
    // Entries cleared to 0 are still met in this walk and must be left out.
    if (e->mark == 1) commonst_relate_once(cob.db, ConstructModel.hasDeadCode, cob.program, e->record);
  }
  return 1;
}

int16_t cobolst1_dead_data() { return cobolst1_dead_data_names(); }
