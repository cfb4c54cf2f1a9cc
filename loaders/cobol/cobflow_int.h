// What the scope recorder, the flow recorder and the control-flow resolution share (and their
// tests read): the recorded sections, paragraphs and pending references and the path state.
#pragma once
#include <cstdint>
#include <vector>

#include "runtime/kptree.h"

// Scope kinds.
enum : int16_t {
  SCOPE_IF = 930, SCOPE_ELSE = 931, SCOPE_END_IF = 932, SCOPE_PHRASE = 933, SCOPE_TERMINATOR = 935,
  SCOPE_EVALUATE = 936, SCOPE_END_EVALUATE = 937, SCOPE_WHEN = 938,
};
// Scope events.
enum : int16_t {
  SCOPE_EV_RESET = 901, SCOPE_EV_STORED = 902, SCOPE_EV_SENTENCE = 903, SCOPE_EV_GOTO = 904,
  SCOPE_EV_GOBACK = 905, SCOPE_EV_STOP = 906, SCOPE_EV_IF_ENDS = 907, SCOPE_EV_TRANSFER = 908,
  SCOPE_EV_XCTL = 909, SCOPE_EV_RETURN = 910, SCOPE_EV_DEPTH = 911, SCOPE_EV_OPEN = 934,
};
// Flow events and states.
enum : int16_t {
  FLOW_ENTRY = 21, FLOW_GOTO = 32, FLOW_MERGE = 42, FLOW_HEADER = 48, FLOW_PERFORM = 52, FLOW_DUMMY = 53,
  FLOW_SORT = 69, FLOW_RESET = 801, FLOW_STORED = 802, FLOW_THRU = 803, FLOW_SECTION = 804, FLOW_ENDING = 805,
  FLOW_HANDLE = 806, FLOW_DEPENDING = 807, FLOW_SORT_THRU = 808, FLOW_MERGE_THRU = 809,
};
// Reference kinds.
enum : int16_t {
  REF_GOTO_DEPENDING = 100, REF_ENTRY = 101, REF_GOTO = 103, REF_HANDLE = 104, REF_SORT_THRU = 111,
  REF_PERFORM = 112, REF_MERGE_THRU = 114, REF_SORT = 115, REF_PERFORM_THRU = 116,
};

struct SectionInfo {
  uint32_t header;        // the header statement construct
  uint32_t record;        // Section record (at resolution)
  int16_t number;         // entry number, from 1
  char ending;            // 0 or the ending letter of the section's own statements
  int32_t section_code;   // SectionCode number (at resolution)
  int16_t file_code, program_code;
};

struct ParagraphInfo {
  uint32_t header;        // the header construct (the DummyParagraph's: the PROCEDURE DIVISION header)
  uint32_t record;        // Paragraph record (at resolution)
  KP_TNODE *section;      // section tree node of the enclosing section, null outside any
  char ending;
  int16_t section_number; // entry number of the enclosing section, 0 when none
  int16_t number;
  int16_t file_code, program_code;
};

struct PendingFlowRef {
  uint32_t statement;         // the statement construct that makes the reference
  uint32_t section_header;    // header construct of the section current at it, 0 when none
  uint32_t paragraph_header;  // header construct of the paragraph current at it, 0 when none
  int16_t from;               // entry number holding the statement
  int16_t kind;               // REF_*
  int16_t conditional;        // a scope was open at the statement
  int8_t dead;                // the statement itself is dead code
};

// The room for the procedure names of one flow statement, separators included.
constexpr int FLOW_NAMES_MAX = 8192;
// Digits of the sequence number that starts a reference key: wide enough that keys sort in
// creation order for every count a run can reach.
constexpr int FLOW_KEY_DIGITS = 10;

struct FlowTables {
  KP_TREE sections = nullptr;    // by name, equal names in recording order
  KP_TREE paragraphs = nullptr;
  KP_TREE references = nullptr;  // "<sequence>#<names>"
  int16_t entry_count = 0;
  int16_t declaratives = 0;      // entry count at END DECLARATIVES
};
extern FlowTables flow_tables;

// Path state of the scope recorder, read and changed by the flow recorder too.
struct PathState {
  int8_t ended = 0;       // the current path ended with an unconditional transfer
  int8_t prev_ended = 0;  // the value it had when the previous statement was stored
};
extern PathState flow_path;

// Guard of both recorders: 1 while nothing is recorded.
bool flow_guarded();
// Internal flow events: 805 with the transfer code, 53 with the PROCEDURE DIVISION header.
void flow_ending(int16_t code);
void flow_make_dummy(uint32_t procedure_header);
// Scope stack freed, depth 0, path state cleared.
void scope_reset();
// Replaces every occurrence of one character by another in place; the text (null for null).
char *parasect_replace_char(char *text, char from, char to);
// The number of references made so far in the run (test support resets it to 0).
extern uint32_t flow_reference_counter;
// Walk bound: how often one edge is followed at most.
constexpr int FLOW_EDGE_FOLLOWS = 64;
// Figures of the last resolution (benchmark and tests).
struct FlowFigures {
  long steps = 0;       // walk steps
  long edges = 0;       // edges in the table
  bool walked = false;  // the walk ran (every reference resolved)
  bool bounded = false; // the walk ended at its bound
  double store_seconds = 0;    // Section and Paragraph records
  double resolve_seconds = 0;  // references into relationships and edges, endings
  double walk_seconds = 0;     // the walk and the dead paragraphs
};
extern FlowFigures flow_figures;
// Test support: when set, the resolution appends every edge of the table here before it frees it
// (entry indices from 0; the start entry is the entry count).
struct FlowEdgeView {
  int from, to, kind, cond;
  uint32_t order;
};
extern std::vector<FlowEdgeView> *flow_edge_log;
