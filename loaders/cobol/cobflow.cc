// The flow recorder: section and paragraph headers, how each one's own statements end, and the
// pending GO TO, PERFORM, SORT, MERGE, ENTRY and CICS HANDLE references; and the statement feed
// that drives both recorders from the statement store.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cobcics.h"
#include "cobflow.h"
#include "cobflow_int.h"
#include "cobkey.h"
#include "cobolst1.h"
#include "repository/loader.h"
#include "runtime/kpmsg.h"

FlowTables flow_tables;
// The count goes at the front of each reference key, so two GO TOs to the same paragraph keep
// separate entries.
uint32_t flow_reference_counter = 0;

namespace {

constexpr int16_t kMsgNamesFull = 699;

// A grammar event fills names and state and sets pending. The record itself is made later, when
// parasect_statement brings the construct of the stored statement.
struct FlowState {
  char *names = nullptr;  // FLOW_NAMES_MAX bytes, kept for the run
  size_t length = 0;
  int16_t state = 0;
  bool pending = false;
  SectionInfo section{};      // the header waiting for its statement
  ParagraphInfo paragraph{};
  KP_TNODE *current_section = nullptr;
  KP_TNODE *current_paragraph = nullptr;
  bool last_was_section = false;
  uint32_t section_header = 0, paragraph_header = 0;
  int16_t section_number = 0;
  uint32_t procedure_header = 0;
  bool dummy_made = false;
  bool disabled = false;
  int8_t unreachable = 0;
} fs;

void names_set(const char *text) {
  fs.length = 0;
  fs.names[0] = '\0';
  size_t n = strlen(text);
  if (n >= FLOW_NAMES_MAX) n = FLOW_NAMES_MAX - 1;  // a token is far shorter
  memcpy(fs.names, text, n);
  fs.names[n] = '\0';
  // Blanks between a name and its qualifiers become @, so "PARA SECT" is kept as "PARA@SECT".
  parasect_replace_char(fs.names, ' ', '@');
  fs.length = n;
}

// Appends a separator and a name, or refuses both with a message when they do not fit.
void names_append(char separator, const KP_SYMBOL *token) {
  size_t n = strlen(token->text);
  if (fs.length + 1 + n >= FLOW_NAMES_MAX) {
    kp_msg(nullptr, 0, kMsgNamesFull, 5, token->text, static_cast<long>(token->line));
    return;
  }
  // Appending B to A with ! gives "A!B" and a length of 3. The n + 1 bytes copied include the
  // ending zero, for which the test above leaves room.
  fs.names[fs.length] = separator;
  memcpy(fs.names + fs.length + 1, token->text, n + 1);
  parasect_replace_char(fs.names + fs.length + 1, ' ', '@');
  fs.length += 1 + n;
}

void recreate(KP_TREE *tree) {
  if (*tree) kp_tdestroy(*tree);
  *tree = kp_tinit();
}

void record_paragraph(const char *name, ParagraphInfo info) {
  KP_TNODE *n = kp_tstore(flow_tables.paragraphs, name, &info, sizeof info, 1);
  fs.paragraph_header = info.header;
  fs.current_paragraph = n;
  fs.last_was_section = false;
}

int16_t reference_kind(int16_t state) {
  switch (state) {
    case FLOW_ENTRY: return REF_ENTRY;
    case FLOW_GOTO: return REF_GOTO;
    case FLOW_DEPENDING: return REF_GOTO_DEPENDING;
    case FLOW_PERFORM: return REF_PERFORM;
    case FLOW_THRU: return REF_PERFORM_THRU;
    case FLOW_MERGE_THRU: return REF_MERGE_THRU;
    case FLOW_SORT: return REF_SORT;
    case FLOW_SORT_THRU: return REF_SORT_THRU;
    case FLOW_HANDLE: return REF_HANDLE;
    default: return 0;
  }
}

// Event 802: the statement of the pending header or reference has been stored.
void statement_stored(uint32_t statement) {
  if (!fs.pending) return;
  fs.pending = false;
  const int16_t state = fs.state;
  fs.state = 0;
  if (state == FLOW_SECTION) {
    fs.section.header = statement;
    fs.section_header = statement;
    // References directly under the new section, before its first paragraph, must not carry the
    // last paragraph of the section before it.
    fs.paragraph_header = 0;
    fs.current_section = kp_tstore(flow_tables.sections, fs.names, &fs.section, sizeof fs.section, 1);
    fs.last_was_section = true;
    return;
  }
  if (state == FLOW_HEADER) {
    fs.paragraph.header = statement;
    fs.paragraph.section = fs.current_section;
    record_paragraph(fs.names, fs.paragraph);
    return;
  }
  const int16_t kind = reference_kind(state);
  if (!kind) return;
  PendingFlowRef ref{};
  ref.statement = statement;
  ref.section_header = fs.section_header;
  ref.paragraph_header = fs.paragraph_header;
  ref.from = flow_tables.entry_count;
  ref.kind = kind;
  ref.conditional = parasect_scope(SCOPE_EV_OPEN, 0, 0);
  // Taken from the statement before this one, so a reference that follows an ended path is
  // recorded as dead.
  ref.dead = flow_path.prev_ended;
  // A plain GO TO ends the path. With DEPENDING ON control can pass to the next statement, so
  // FLOW_DEPENDING leaves the path open.
  if (state == FLOW_GOTO) flow_path.ended = 1;
  cics_handle_label = 0;
  char number[24];
  KeyText(number, sizeof number).unum(flow_reference_counter++, FLOW_KEY_DIGITS).chr('#');
  std::string key = std::string(number) + fs.names;
  kp_tstore(flow_tables.references, key.c_str(), &ref, sizeof ref, 1);
}

// A header (event 48): its number now, its record at its statement.
void header(const KP_SYMBOL *token, int16_t type) {
  names_set(token->text);
  // Sections and paragraphs share one count: after section 4 its first paragraph is 5. A reference
  // stores the count of the moment as its origin.
  const int16_t number = ++flow_tables.entry_count;
  if (type == 1) {
    fs.state = FLOW_SECTION;
    fs.section = SectionInfo{};
    fs.section.number = number;
    fs.section.file_code = cob.main_code;
    fs.section.program_code = cob.program_code;
    fs.section_number = number;
  } else {
    fs.state = FLOW_HEADER;
    fs.paragraph = ParagraphInfo{};
    fs.paragraph.section_number = fs.section_number;
    fs.paragraph.number = number;
    fs.paragraph.file_code = cob.main_code;
    fs.paragraph.program_code = cob.program_code;
  }
  fs.pending = true;
  fs.dummy_made = true;
  flow_path = PathState();
}

bool flow_kind(int16_t kind) {
  // An EXECUTE statement counts only when it belongs to a HANDLE; other EXECUTE statements go on
  // to the later branches of parasect_statement.
  return kind == 32 || kind == 52 || kind == 21 || kind == 69 || kind == 42 ||
         (kind == K_EXECUTE && (cics_handle_label || (fs.pending && fs.state == FLOW_HANDLE)));
}

void dummy_once() {
  // Statements ahead of the first header need a paragraph to belong to, so one DummyParagraph is
  // made with the procedure header as its own. A real header sets the flag as well, and then none
  // is made.
  if (!fs.dummy_made) {
    fs.dummy_made = true;
    flow_make_dummy(fs.procedure_header);
  }
}

}  // namespace

char *parasect_replace_char(char *text, char from, char to) {
  if (!text) return nullptr;
  for (char *p = text; *p; ++p)
    if (*p == from) *p = to;
  return text;
}

bool flow_guarded() { return syntax_only || cob.pre_registered || fs.disabled; }

void flow_make_dummy(uint32_t procedure_header) {
  ParagraphInfo info{};
  info.header = procedure_header;
  info.section = fs.current_section;
  info.section_number = fs.section_number;
  info.number = ++flow_tables.entry_count;
  info.file_code = cob.main_code;
  info.program_code = cob.program_code;
  record_paragraph("DummyParagraph", info);
}

void flow_ending(int16_t code) {
  if (flow_guarded()) return;
  dummy_once();
  // Only an ending outside open scopes is an ending of the section or paragraph itself; one inside
  // an IF, for example, just ends the current path. The newest header decides which record gets
  // the letter, and a later ending overwrites it.
  if (parasect_scope(SCOPE_EV_OPEN, 0, 0) == 0) {
    static const char letters[] = {'g', 'b', 's', 'i', 'e', 'x', 's'};
    if (code >= SCOPE_EV_GOTO && code <= SCOPE_EV_RETURN) {
      char letter = letters[code - SCOPE_EV_GOTO];
      if (fs.last_was_section) {
        if (fs.current_section) static_cast<SectionInfo *>(fs.current_section->data)->ending = letter;
      } else if (fs.current_paragraph) {
        static_cast<ParagraphInfo *>(fs.current_paragraph->data)->ending = letter;
      }
    }
  }
  flow_path.ended = 1;
}

int16_t parasect_flow(int16_t event, KP_SYMBOL *name, int16_t type) {
  if (flow_guarded()) return 0;
  if (event == FLOW_RESET) {
    parasect_reset();
    return 0;
  }
  if (!name || !name->text || !fs.names) return 0;
  switch (event) {
    case FLOW_ENTRY:
      fs.state = FLOW_ENTRY;
      names_set(name->text);
      flow_path = PathState();
      break;
    case FLOW_GOTO:
      // GO TO A B DEPENDING ON X arrives as A with type 0, B with type 1 and X with type 2, giving
      // "A!B^X". The type 2 branch leaves early to keep FLOW_DEPENDING from being overwritten by
      // FLOW_GOTO.
      if (type == 1) {
        names_append('!', name);
      } else if (type == 2) {
        fs.state = FLOW_DEPENDING;
        names_append('^', name);
        break;
      } else {
        names_set(name->text);
      }
      fs.state = FLOW_GOTO;
      break;
    case FLOW_PERFORM:
    case FLOW_MERGE:
      if (type == 1) {
        fs.state = event == FLOW_PERFORM ? FLOW_THRU : FLOW_MERGE_THRU;
        names_append('~', name);
      } else {
        fs.state = FLOW_PERFORM;
        names_set(name->text);
      }
      break;
    case FLOW_SORT:
      if (type == 1) {
        fs.state = FLOW_SORT_THRU;
        // The old state tells a second procedure from a new SORT: A THRU B and then C give "A~B!C"
        // and stay FLOW_SORT_THRU. Storing the statement clears the state, so the next SORT starts
        // afresh.
        names_append('~', name);
      } else if (fs.state == FLOW_SORT || fs.state == FLOW_SORT_THRU) {
        names_append('!', name);
      } else {
        fs.state = FLOW_SORT;
        names_set(name->text);
      }
      break;
    case FLOW_HANDLE:
      if (type == 1)
        names_append('!', name);
      else
        names_set(name->text);
      fs.state = FLOW_HANDLE;
      break;
    case FLOW_HEADER:
      header(name, type);
      return 1;
    default:
      return 0;
  }
  fs.pending = true;
  return 0;
}

int16_t parasect_end_declaratives() {
  if (flow_guarded()) return 0;
  // Keeps the number of the last header inside the declaratives. Clearing dummy_made lets
  // statements that follow without a header get a DummyParagraph of their own.
  flow_tables.declaratives = flow_tables.entry_count;
  fs.dummy_made = false;
  return 0;
}

int16_t parasect_statement(uint32_t construct, uint32_t previous, int16_t kind, int16_t period) {
  fs.unreachable = 0;
  if (flow_guarded() || !fs.names) return 0;
  if (kind == K_PARA_SECT_H) {
    statement_stored(construct);
  } else if (flow_kind(kind)) {
    // The dummy comes first, because the reference recorded next takes its paragraph header from
    // it.
    dummy_once();
    statement_stored(construct);
  } else if (scope_pending_kind()) {
    parasect_scope(SCOPE_EV_STORED, construct, previous);
  } else if (kind == K_PROCEDURE_H) {
    fs.procedure_header = construct;
  } else {
    dummy_once();
  }
  if (period) parasect_scope(SCOPE_EV_SENTENCE, construct, previous);
  parasect_note_scope(0);
  // The flags move on one statement at a time, after the statement's own work. A GO TO on an open
  // path sets ended but is itself reachable; the next statement then finds prev_ended set, unless
  // a header or ENTRY has started a new path.
  fs.unreachable = flow_path.prev_ended;
  flow_path.prev_ended = flow_path.ended;
  return 1;
}

int16_t parasect_unreachable() { return flow_guarded() ? 0 : fs.unreachable; }

// Recording stays off until parasect_reset is called directly, since the FLOW_RESET event is
// itself turned away by flow_guarded.
void parasect_disable() { fs.disabled = true; }
int16_t parasect_disabled() { return fs.disabled ? 1 : 0; }

void parasect_reset() {
  fs.disabled = false;
  recreate(&flow_tables.sections);
  recreate(&flow_tables.paragraphs);
  recreate(&flow_tables.references);
  // The buffer is allocated once and used again for later sources. If the allocation fails, names
  // stays null and both parasect_flow and parasect_statement return 0 without recording.
  if (!fs.names) fs.names = static_cast<char *>(calloc(FLOW_NAMES_MAX, 1));
  if (fs.names) fs.names[0] = '\0';
  fs.length = 0;
  fs.state = 0;
  fs.pending = false;
  // These pointed into the trees destroyed above, so they must not outlive them.
  fs.current_section = fs.current_paragraph = nullptr;
  fs.section_header = 0;
  fs.section_number = 0;
  fs.last_was_section = false;
  fs.procedure_header = 0;
  fs.dummy_made = false;
  fs.unreachable = 0;
  flow_tables.entry_count = 0;
  flow_tables.declaratives = 0;
  scope_reset();
  parasect_note_scope(0);
}
