// Copybook member re-parse (see cobreparse.h).
#include "cobreparse.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "cob232lx.h"
#include "cobact.h"
#include "cobcopy.h"
#include "cobdivs.h"
#include "cobolst1.h"
#include "cobproc.h"
#include "recdb/dbrecord.h"
#include "repository/commonlx.h"
#include "repository/commonst.h"
#include "repository/loader.h"
#include "repository/velt.h"
#include "runtime/kpinput.h"
#include "runtime/kpmsg.h"
#include "runtime/kpparse.h"

extern int16_t cob_division;

namespace {

enum : int16_t {
  kMsgReparse = 91,
  kMsgCannotReopen = 213,
  kMsgNoGrammar = 630,
  kMsgNoBind = 632,
  kMsgNoParent = 636,
};

enum : int16_t { kData = 1, kProcedure = 2 };

std::string key_of(uint32_t record) {
  char key[256] = {};
  if (cob.db && record) db_read(cob.db, record, key, nullptr, 0);
  return key;
}

uint32_t first_related(DB_TYPE *rel, uint32_t record) {
  if (!cob.db || !rel || !record) return 0;
  uint32_t *r = db_findrel(cob.db, rel, record);
  uint32_t first = r ? r[0] : 0;
  if (r) db_freeresult(r);
  return first;
}

// The construct of the kind ("DATA_H", "PROCEDURE_H") of the program's file, of the program's own
// program code when the file holds several programs.
uint32_t header_construct(const char *kind, const std::string &program_code) {
  VeltModel &m = ConstructModel;
  std::string type_key = std::string(kind) + " " + current_file_code;
  uint32_t type = db_find(cob.db, m.ConstructType, type_key.c_str(), nullptr, 0);
  if (!type) return 0;
  uint32_t *all = db_findrel(cob.db, m.identifies, type);
  if (!all) return 0;
  uint32_t found = all[0];
  for (uint32_t *c = all; *c; ++c) {
    long line = 0;
    int column = 0, one = 0, code = 0, file = 0;
    if (sscanf(key_of(*c).c_str(), "%ld %d %d %d %d", &line, &column, &one, &code, &file) == 5 &&
        std::to_string(code) == program_code) {
      found = *c;
      break;
    }
  }
  db_freeresult(all);
  return found;
}

// Closes the reopened program source; false (message 636) when no including stream is left.
bool close_source() {
  KP_INPUT *in = loader_input;
  if (!in || !in->state || !in->state->outer) return true;
  std::string name = in->name ? in->name : "";
  if (in == cobcopy_program_stream) cobcopy_program_stream = nullptr;
  KP_INPUT *outer = kp_close(in);
  if (!outer) {
    kp_msg(nullptr, 0, kMsgNoParent, 10, name.c_str());
    return false;
  }
  loader_input = outer;
  return true;
}

}  // namespace

int16_t cobofset_open_program_source(uint32_t program, int16_t code) {
  if (!cob.db || !program || !loader_input) return 0;
  VeltModel &m = ConstructModel;
  // The Program's key is "NAME FILECODE": the file code of its source.
  std::string key = key_of(program);
  size_t blank = key.find(' ');
  std::string file_code = blank == std::string::npos ? "" : key.substr(blank + 1);
  snprintf(current_file_code, sizeof current_file_code, "%s", file_code.c_str());
  cob.main_code = static_cast<int16_t>(atoi(current_file_code));
  uint32_t source = first_related(m.contains->inverse, program);
  std::string file = key_of(source);
  if (file.empty()) return 0;
  // Through SOURCEPATH first, then beside the main source; the name in any case.
  char dir[256];
  cobolst1_source_path(dir, sizeof dir);
  KP_INPUT *in = nullptr;
  for (const std::string &d : {std::string(dir), std::string(loader_source_dir)}) {
    std::string path = cobcopy_find_file(d.empty() ? "./" : d, file);
    if (!path.empty() && (in = kp_open(loader_input, path.c_str(), 0)) != nullptr) break;
  }
  if (!in) {
    kp_msg(nullptr, 0, kMsgCannotReopen, 5, file.c_str());
    return 0;
  }
  commonlx_set_report_flag(COMMONLX_REPORT_OFF);
  loader_input = in;
  cobcopy_program_stream = in;
  // The program code of the program's own constructs, from its ProgramCode record.
  std::string program_code = key_of(first_related(m.isGranted, program));
  uint32_t data_h = header_construct("DATA_H", program_code);
  uint32_t procedure_h = code == kData ? header_construct("PROCEDURE_H", program_code) : 0;
  long line = 0;
  int column = 0, one = 0, pcode = 0, fcode = 0;
  uint8_t data[CONSTRUCT_TEXT] = {};
  bool ok = data_h && (code != kData || procedure_h) &&
            sscanf(key_of(data_h).c_str(), "%ld %d %d %d %d", &line, &column, &one, &pcode, &fcode) == 5 &&
            db_read(cob.db, data_h, nullptr, data, sizeof data) != nullptr && line > 0 && column > 1;
  uint32_t start = 0;
  if (ok) memcpy(&start, data + CONSTRUCT_START_LINE, sizeof start);
  if (ok) {
    snprintf(cob.program_code_text, sizeof cob.program_code_text, "%d", pcode);
    // One character before the header's first, so the lexer's next read is that character.
    KP_INPOS pos{};
    pos.curchar = '@';
    pos.column = static_cast<int16_t>(column - 1);
    pos.line = static_cast<int32_t>(line - 1);
    pos.offset = static_cast<int32_t>(start);
    ok = start > 0 && kp_seek(in, &pos) == 0;
  }
  if (!ok) {
    close_source();
    return 0;
  }
  cob232lx_stream_start();
  cob232lx_set_line_offset(static_cast<int32_t>(start) - (column - 1) + 1);
  cobolst1_reset();
  // The DATA-DIVISION-only re-parse stops at the PROCEDURE DIVISION header; otherwise no line
  // limit applies (none that a long program could reach).
  cob.reparse_line_limit = procedure_h ? atoi(key_of(procedure_h).c_str()) : 0;
  cob.program = program;
  cob.main_source = cob.source = source;
  cob.pre_registered = false;
  return 1;
}

int16_t cobofset_reparse_members() {
  KP_TREE members = cobolst1_member_table();
  if (!cob.db || !members || kp_maxsev >= 10) return 1;
  VeltModel &m = ConstructModel;
  // The programs loaded before this one that include a copybook new in the repository now, by
  // their keys, with the divisions the copybook was included in.
  struct Entry {
    uint32_t program;
    int16_t code;
  };
  std::map<std::string, Entry> programs;
  for (KP_TNODE *n = kp_tfirst(members); n; n = kp_tnext(n)) {
    const auto *e = static_cast<const MemberEntry *>(n->data);
    if (!e || e->existed || (e->division != DIV_DATA && e->division != DIV_PROCEDURE)) continue;
    const int16_t bit = e->division == DIV_DATA ? kData : kProcedure;
    uint32_t *by = db_findrel(cob.db, m.isIncludedBy, e->source);
    if (!by) continue;
    for (uint32_t *r = by; *r && *r != cob.program; ++r) {
      char key[256] = {};
      if (db_read(cob.db, *r, key, nullptr, 0) != m.Program) continue;
      auto it = programs.find(key);
      if (it == programs.end())
        programs[key] = {*r, bit};
      else
        it->second.code = static_cast<int16_t>(it->second.code | bit);
    }
    db_freeresult(by);
  }
  cobolst1_member_reset();
  KP_PIB *remembered = loader_parser;
  for (const auto &[key, entry] : programs) {
    if (kp_maxsev >= 10) break;
    cob.reload_mode = false;
    cob.program = entry.program;
    if (!cobofset_open_program_source(entry.program, entry.code)) continue;
    kp_msg(nullptr, 0, kMsgReparse, 3, loader_input->name);
    KP_PIB *p = kp_pushparser(loader_parser, "tevcob", cob232lx_next_token, p_cob232_action);
    if (!p) {
      kp_msg(nullptr, 0, kMsgNoGrammar, 10, "tevcob", (std::string(kp_pdfdir ? kp_pdfdir : "") + "p_tevcob.pdf").c_str());
    } else {
      loader_parser = p;
      if (cob232lx_bind_terminals(p) != 0) kp_msg(nullptr, 0, kMsgNoBind, 10, "tevcob");
    }
    if (kp_maxsev < 10) {
      cob.reparse_mode = true;
      cob.reload_mode = true;
      cob.reparse_level = entry.code;
      // The program is parsed as at a file start, from its DATA DIVISION on; the main grammar's
      // program rule ends it.
      cob_division = 0;
      cob_end_pending = 1;
      cob_copybook = 0;
      cob_copybook_data = 0;
      cobdivs_reset();
      cobproc_reset();
      kp_parse(&loader_parser);
      cob_end_pending = 0;
    }
    while (loader_parser && loader_parser != remembered) loader_parser = kp_popparser(loader_parser);
    if (!close_source()) return 1;
  }
  cob.reparse_level = 0;
  cob.reparse_line_limit = 0;
  commonlx_set_report_flag(COMMONLX_REPORT_ON);
  return 1;
}
