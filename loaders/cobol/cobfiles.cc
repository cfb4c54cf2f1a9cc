// Files, calls, CICS targets and maps (see cobfiles.h).
#include "cobfiles.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cobitems.h"
#include "cobnames.h"
#include "cobolst1.h"
#include "repository/commonst.h"
#include "repository/velt.h"
#include "runtime/kpmsg.h"

namespace {

enum : int16_t { kMsgNoSelectName = 665, kMsgNoFile = 672, kMsgEntryLoaded = 681 };
enum : int16_t {
  kSiteFile = 4150,
  kSiteUnresolvedFile = 4151,
  kSiteFctdd = 4152,
  kSiteEntry = 4153,
  kSiteMapRelate = 4154,
};

// The marks build up over the source and are read at its end by cobolst1_relate_file_reads, so a
// verb only has to set them and never clears one.
struct FileEntry {
  uint32_t record;  // FileDescription, or the UnresolvedObject of a file named before its SELECT/FD
  bool read = false, update = false;
};
// Both tables last until cobolst1_files_reset. The first is keyed by the file name as the token
// spells it, the second by the dataset name without its quotes, so a quoted and an unquoted CUST
// share one fctdd entry.
std::map<std::string, FileEntry> files, fctdd;

uint32_t current_fd = 0;
int16_t open_mode = 0;
std::string remembered_file;  // the file of the last read, for INTO and its records
bool has_remembered = false;

std::string map_texts[3];  // MAPSET, MAP, FROM/INTO
bool map_kept[3] = {};

// A name used in an FD clause. Its key stays empty until operation 3 of cobolst2_fd_names gives it
// the position key of its FD; a name whose key is still empty at operation 5 is passed over.
struct FdName {
  std::string name, key;
};
std::vector<FdName> fd_names;
size_t fd_mark = 0;
bool fd_marked = false;
std::string fd_key;

// A kp_maxsev of 10 or more turns storing off. Callers such as cobolst1_select_file then return 1,
// the same value as after a successful store.
bool stopped() { return kp_maxsev >= 10; }
bool storing() { return cob.db != nullptr && !stopped(); }

void add_pending(uint32_t record, DB_TYPE *type) { cobolst1_add_pending(&cob.pending, record, type, 1); }

std::string key_of(uint32_t record) {
  char key[1024] = {};
  db_read(cob.db, record, key, nullptr, 0);
  return key;
}

// A text without a blank comes back whole. The keys handled here begin with the name, so the
// FileDescription key "CUSTFILE 12 3" gives back CUSTFILE, which is how a record id leads to its
// entry in the file table.
std::string first_word(const std::string &s) {
  size_t b = s.find(' ');
  return b == std::string::npos ? s : s.substr(0, b);
}

// The zero-terminated result is copied and freed before returning, so callers can add relations
// while they walk the vector. A null result gives an empty vector.
std::vector<uint32_t> related(DB_TYPE *type, uint32_t record) {
  std::vector<uint32_t> v;
  if (uint32_t *list = db_findrel(cob.db, type, record)) {
    for (uint32_t *p = list; *p; ++p) v.push_back(*p);
    db_freeresult(list);
  }
  return v;
}

// The key joins the name with the program and main codes, for example "CUSTFILE 12 3" for codes 12
// and 3, so equal file names in different programs get separate records.
uint32_t store_file_description(const char *name) {
  char key[300];
  snprintf(key, sizeof key, "%s %d %d", name, cob.program_code, cob.main_code);
  return commonst_store_or_find_checked(cob.db, ConstructModel.FileDescription, key, nullptr, 0, 7, kSiteFile);
}

// The file's table entry; a FileDescription takes the place of an UnresolvedObject that stood
// for the name before, and the marks stay.
FileEntry &enter_file(const char *name, uint32_t record) {
  auto [it, added] = files.emplace(name, FileEntry{record});
  if (!added && db_read(cob.db, it->second.record, nullptr, nullptr, 0) == ConstructModel.UnresolvedObject)
    it->second.record = record;
  return it->second;
}

bool ims_name(const char *s) { return strcasecmp(s, "CBLTDLI") == 0 || strcasecmp(s, "DLITCBL") == 0; }

// Strips one pair of equal quotes: 'ABC' gives ABC, while 'ABC" and a single quote character stay
// as they are. A null text, or a pair with nothing between, gives an empty string.
std::string unquoted(const char *text) {
  std::string s = text ? text : "";
  if (s.size() >= 2 && (s[0] == '\'' || s[0] == '"') && s.back() == s[0]) s = s.substr(1, s.size() - 2);
  return s;
}

// The file table entry of a file operand: an UnresolvedObject (message 672) for a name that has
// neither SELECT nor FD yet.
FileEntry *file_operand(KP_SYMBOL *name) {
  // The UnresolvedObject is entered in the table too, so a second verb on the same name finds it
  // here and gives no further message.
  auto it = files.find(name->text);
  if (it != files.end()) return &it->second;
  kp_msg(nullptr, 0, kMsgNoFile, 5, name->text, static_cast<long>(name->line));
  uint32_t u = commonst_find_or_store_checked(cob.db, ConstructModel.UnresolvedObject, name->text, nullptr, 0, 7,
                                              kSiteUnresolvedFile);
  if (!u) return nullptr;
  return &files.emplace(name->text, FileEntry{u}).first->second;
}

// Records of the remembered file: modified (and for operation 18 also referenced).
void file_records(bool referenced, uint32_t except) {
  auto it = files.find(remembered_file);
  if (it == files.end()) return;
  VeltModel &m = ConstructModel;
  for (uint32_t r : related(m.hasRecord, it->second.record)) {
    // The INTO operation passes its own target here because it has already added it; 0 leaves no
    // record out.
    if (r == except) continue;
    add_pending(r, m.modifies);
    // The record name is looked up with the file name behind it as qualifier, as in "CUST-REC
    // CUSTFILE", since another file may have a record of the same name.
    std::string q = first_word(key_of(r)) + " " + remembered_file;
    KP_TNODE *node = cobolst2_find_data_name(q.c_str(), 1);
    if (node) data_name(node)->flags |= DN_MODIFIED;
    if (referenced) {
      add_pending(r, m.references);
      if (node) data_name(node)->flags |= DN_REFERENCED;
    }
  }
}

// A record name of WRITE, REWRITE, DELETE and the like.
int16_t record_operation(KP_SYMBOL *name, int16_t operation) {
  VeltModel &m = ConstructModel;
  // Operations 7 and 8 give references, 9 and 10 give modifies. DN_MODIFIED is set further down in
  // either case.
  DB_TYPE *rel = operation <= FOP_RECORD_REFERENCED2 ? m.references : m.modifies;
  KP_TNODE *node = cobolst2_find_data_name(name->text, 1);
  if (!node) {
    uint32_t u = cobolst2_unresolved_operand(name->text);
    if (u && cob.program) commonst_relate_once(cob.db, rel, cob.program, u);
    add_pending(u, rel);
    return 1;
  }
  DataName *d = data_name(node);
  // Level 88 is a condition name, which has no storage of its own in COBOL. It is marked as
  // referenced and the operation goes on with its parent item; without a parent the result is 0.
  if (d->level == 88) {
    d->flags |= DN_REFERENCED;
    add_pending(d->record, m.references);
    if (!d->parent) return 0;
    d = data_name(d->parent);
  }
  d->flags |= DN_MODIFIED;
  add_pending(d->record, rel);
  cobolst2_reference_qualifiers(name->text, true);
  // Goes from the record back to the files that have it. The update mark set here also keeps
  // cobolst1_relate_file_reads from relating such a file as read.
  for (uint32_t f : related(m.hasRecord->inverse, d->record)) {
    add_pending(f, m.updates);
    auto it = files.find(first_word(key_of(f)));
    if (it != files.end())
      it->second.update = true;
    else
      kp_msg(nullptr, 0, kMsgNoFile, 5, first_word(key_of(f)), static_cast<long>(name->line));
  }
  return 1;
}

int16_t into_operation(KP_SYMBOL *name) {
  VeltModel &m = ConstructModel;
  // The target is tried first with the remembered file as qualifier and then alone, so a record of
  // that file is preferred to a namesake elsewhere. The spelling that matched is kept in looked,
  // because the qualifiers are marked from it.
  std::string q = std::string(name->text) + " " + remembered_file;
  KP_TNODE *node = cobolst2_find_data_name(q.c_str(), 1);
  const char *looked = q.c_str();
  if (!node) {
    node = cobolst2_find_data_name(name->text, 1);
    looked = name->text;
  }
  if (!node) {
    uint32_t u = cobolst2_unresolved_operand(name->text);
    if (u && cob.program) commonst_relate_once(cob.db, m.modifies, cob.program, u);
    return 1;
  }
  DataName *d = data_name(node);
  d->flags |= DN_MODIFIED;
  add_pending(d->record, m.modifies);
  cobolst2_reference_qualifiers(looked, true);
  // A READ fills the file's record area as well as the INTO target, so the file's records count as
  // modified too.
  file_records(false, d->record);
  return 1;
}

}  // namespace

// ---- SELECT and FD ---------------------------------------------------------------------------

int16_t cobolst1_select_file(KP_SYMBOL *name) {
  if (stopped() || !cob.db) return 1;
  if (!name || !name->text || !name->text[0]) {
    kp_msg(nullptr, 0, kMsgNoSelectName, 5);
    return 0;
  }
  // A later FD for this name finds this FileDescription in the file table and uses it again, so
  // SELECT and FD share one record.
  uint32_t fd = store_file_description(name->text);
  if (!fd) return 0;
  add_pending(fd, ConstructModel.references);
  enter_file(name->text, fd);
  if (cob.program) cobolst1_resolve_file_refs(cob.db, fd, name->text, cob.program_code);
  return 1;
}

int16_t cobolst1_file_description(KP_SYMBOL *name) {
  if (stopped() || !cob.db || !name || !name->text || !name->text[0]) return 1;
  VeltModel &m = ConstructModel;
  uint32_t fd = 0;
  auto it = files.find(name->text);
  // The type has to be checked because the entry may still be the UnresolvedObject of an earlier
  // verb. In that case, and when there is no entry, a FileDescription is stored and enter_file
  // puts it in place.
  if (it != files.end() && db_read(cob.db, it->second.record, nullptr, nullptr, 0) == m.FileDescription) {
    fd = it->second.record;
  } else {
    fd = store_file_description(name->text);
    if (!fd) return 0;
    enter_file(name->text, fd);
  }
  current_fd = fd;
  if (cob.program) commonst_relate_once(cob.db, m.defines, cob.program, fd);
  add_pending(fd, m.defines);
  DataName d{};
  d.record = fd;
  d.flags = DN_FILE;
  cobofset_fd_level(cobolst1_add_data_name(name->text, d));
  // With the file's name in the data-name table, references made before its SELECT or FD move
  // to the FileDescription.
  if (cob.program) cobolst1_resolve_file_refs(cob.db, fd, name->text, cob.program_code);
  return 1;
}

uint32_t cobolst1_current_file() { return current_fd; }

int16_t cobolst1_file_known(const char *name) {
  auto it = name ? files.find(name) : files.end();
  return it != files.end() && cob.db &&
                 db_read(cob.db, it->second.record, nullptr, nullptr, 0) == ConstructModel.FileDescription
             ? 1
             : 0;
}

int16_t cobolst1_clear_file() {
  current_fd = 0;
  return 1;
}

int16_t cobolst1_open_mode(int16_t mode) {
  open_mode = mode;
  return 1;
}

// ---- file operations -------------------------------------------------------------------------

int16_t cobolst2_file_verb(KP_SYMBOL *name, int16_t operation) {
  if (cob.pre_registered) return 0;
  if (!storing()) return 1;
  VeltModel &m = ConstructModel;
  int16_t result = 1;
  // A FOP_READS that got its file sets keep; otherwise the remembered file is cleared on the way
  // out, after the operation has used it. So a READ of CUSTFILE followed by FOP_INTO reaches
  // into_operation with CUSTFILE, while an OPEN in between drops it.
  bool keep = false;
  switch (operation) {
    case FOP_MODIFIES:
    case FOP_REFERENCES:
    case FOP_OPEN:
    case FOP_CLOSE:
    case FOP_UPDATES:
    case FOP_READS: {
      if (!name || !name->text) break;
      FileEntry *f = file_operand(name);
      if (!f) break;
      // For OPEN the mode set before by cobolst1_open_mode decides: 1 is input, 2 is output, and
      // I-O, EXTEND or no mode at all become opensIO. The mode holds for further file names until
      // it is set again or reset.
      DB_TYPE *rel = operation == FOP_MODIFIES     ? m.modifies
                     : operation == FOP_REFERENCES ? m.references
                     : operation == FOP_CLOSE      ? m.closes
                     : operation == FOP_UPDATES    ? m.updates
                     : operation == FOP_READS      ? m.reads
                     : open_mode == 1              ? m.opensInput
                     : open_mode == 2              ? m.opensOutput
                                                   : m.opensIO;
      if (operation == FOP_UPDATES) f->update = true;
      if (operation == FOP_READS) {
        f->read = true;
        remembered_file = name->text;
        has_remembered = keep = true;
      }
      add_pending(f->record, rel);
      break;
    }
    case FOP_RECORD_REFERENCED:
    case FOP_RECORD_REFERENCED2:
    case FOP_RECORD_MODIFIED:
    case FOP_RECORD_MODIFIED2:
      if (name && name->text) result = record_operation(name, operation);
      break;
    case FOP_RECORDS_SORTED:
      if (!name || !name->text || !files.count(name->text)) break;
      // The file is remembered only for the length of this call, because file_records takes its
      // file from there and keep stays false. The records are marked both modified and referenced.
      remembered_file = name->text;
      has_remembered = true;
      file_records(true, 0);
      break;
    case FOP_RECORDS_READ:
      if (has_remembered) file_records(false, 0);
      break;
    case FOP_INTO:
      if (has_remembered && name && name->text) result = into_operation(name);
      break;
    default: break;
  }
  if (!keep) {
    has_remembered = false;
    remembered_file.clear();
  }
  return result;
}

// ---- datasets, programs and entries ---------------------------------------------------------

uint32_t cobolst2_fctdd_name(KP_SYMBOL *name, int16_t role) {
  if (cob.pre_registered || !storing() || !name || !name->text) return 0;
  std::string n = unquoted(name->text);
  auto it = fctdd.find(n);
  if (it == fctdd.end()) {
    uint32_t rec = commonst_find_or_store_checked(cob.db, ConstructModel.FCTDDName, n.c_str(), nullptr, 0, 7,
                                                  kSiteFctdd);
    if (!rec) return 0;
    it = fctdd.emplace(n, FileEntry{rec}).first;
  }
  // The marks add up, so role 11 and later role 9 on one dataset leave both set. Another role only
  // returns the record.
  if (role == 11) it->second.read = true;
  if (role == 9) it->second.update = true;
  return it->second.record;
}

uint32_t cobolst2_program_target(KP_SYMBOL *name, int16_t ims_test) {
  if (!storing() || !name || !name->text) return 0;
  cobolst1_unquote(name);
  if (!name->text[0]) return 0;
  VeltModel &m = ConstructModel;
  // Under the test an existing UnqualifiedProgram is preferred to an Entry of the same name, and a
  // new UnqualifiedProgram is stored only when neither exists. Without the test, entries are not
  // looked at.
  if (ims_test) {
    if (ims_name(name->text)) return 0;
    if (uint32_t p = db_find(cob.db, m.UnqualifiedProgram, name->text, nullptr, 0)) return p;
    if (uint32_t e = db_find(cob.db, m.Entry, name->text, nullptr, 0)) return e;
  }
  return commonst_find_or_store_missing(cob.db, m.UnqualifiedProgram, name->text, nullptr, 0);
}

int16_t cobolst1_entry(KP_SYMBOL *name) {
  if (!storing() || !name || !name->text) return 1;
  std::string n = unquoted(name->text);
  if (n.empty() || ims_name(n.c_str())) return 1;
  VeltModel &m = ConstructModel;
  uint32_t entry = commonst_find_or_store_checked(cob.db, m.Entry, n.c_str(), nullptr, 0, 7, kSiteEntry);
  if (!entry) return 0;
  add_pending(entry, m.defines);
  // A CALL met before this ENTRY may have stored an UnqualifiedProgram of the same name. It gives
  // way to the Entry only when it has no instances and nothing executes it; otherwise message 681
  // is given and both records stay.
  uint32_t placeholder = db_find(cob.db, m.UnqualifiedProgram, n.c_str(), nullptr, 0);
  if (!placeholder) return 1;
  if (!related(m.hasInstances, placeholder).empty() || !related(m.isExecutedBy, placeholder).empty()) {
    kp_msg(nullptr, 0, kMsgEntryLoaded, 5, n);
    return 1;
  }
  // Calls recorded before the ENTRY was known now lead to the Entry.
  DB_TYPE **types = nullptr;
  // The relations must be copied before the delete below, while they can still be read from the
  // placeholder. The record list ends with 0, and types runs parallel to it.
  if (uint32_t *all = db_findall(cob.db, placeholder, &types)) {
    for (size_t i = 0; all[i] && types && types[i]; ++i)
      if (types[i] != m.are->inverse) commonst_relate_once(cob.db, types[i], entry, all[i]);
    db_freeresult(all);
  }
  if (types) db_freeresult(types);
  db_delete(cob.db, m.UnqualifiedProgram, n.c_str());
  return 1;
}

// ---- maps ------------------------------------------------------------------------------------

int16_t cobolst1_map_operand(KP_SYMBOL *token, int16_t code) {
  // Each code has its own slot, and a repeated operand overwrites the earlier one. The texts are
  // only held here until cobolst2_map_reference uses and empties them.
  int slot = code == MAP_MAPSET ? 0 : code == MAP_MAP ? 1 : code == MAP_DATA ? 2 : -1;
  if (slot < 0 || !token || !token->text) return 1;
  map_texts[slot] = token->text;
  map_kept[slot] = true;
  return 1;
}

uint32_t cobolst2_map_record(int16_t code) {
  int slot = code == MAP_MAPSET ? 0 : code == MAP_MAP ? 1 : -1;
  if (slot < 0 || !map_kept[slot] || !storing()) return 0;
  std::string s = unquoted(map_texts[slot].c_str());
  // The cut to 81 characters comes before the first word is taken, so a literal padded with blanks
  // gives just the name. A text that begins with a blank gives an empty word and so 0.
  if (s.size() > 81) s.resize(81);
  s = first_word(s);
  if (s.empty()) return 0;
  DB_TYPE *t = slot == 0 ? ConstructModel.UnqualifiedBMSMapset : ConstructModel.UnqualifiedBMSMap;
  return commonst_find_or_store_missing(cob.db, t, s.c_str(), nullptr, 0);
}

int16_t cobolst2_map_reference(int16_t operation) {
  int16_t result = 0;
  VeltModel &m = ConstructModel;
  // Each return below goes through this, so the operands of one command cannot reach the next,
  // even after a failure. The result is captured by reference and is read at the moment of the
  // call.
  auto done = [&]() {
    for (int i = 0; i < 3; ++i) {
      map_texts[i].clear();
      map_kept[i] = false;
    }
    return result;
  };
  if (cob.pre_registered || !storing() || !map_kept[1]) return done();
  // A quoted map name is a literal and names the BMS map itself. Without quotes it is a data item
  // holding the name at run time, so the relation goes to that item, or to an unresolved operand,
  // and the mapset stays 0.
  const bool quoted = cobolst1_is_quoted(map_texts[1].c_str()) != 0;
  uint32_t map = 0, mapset = 0;
  if (quoted) {
    map = cobolst2_map_record(MAP_MAP);
    if (!map) return done();
    if (map_kept[0]) mapset = cobolst2_map_record(MAP_MAPSET);
  } else if (KP_TNODE *node = cobolst2_find_data_name(map_texts[1].c_str(), 1)) {
    map = data_name(node)->record;
    cobolst2_reference_qualifiers(map_texts[1].c_str(), false);
  } else {
    map = cobolst2_unresolved_operand(map_texts[1].c_str());
  }
  if (!map) return done();
  DB_TYPE *rel = operation == MAP_RECEIVE ? m.receives : m.sends;
  if (cob.program) {
    if (!commonst_relate_once(cob.db, rel, cob.program, map)) {
      commonst_report_relate_failure(cob.db, 7, cob.program, map, rel, kSiteMapRelate);
      return done();
    }
    if (mapset) commonst_relate_once(cob.db, m.references, cob.program, mapset);
  }
  add_pending(map, rel);
  add_pending(mapset, m.references);
  result = 1;
  // The data area is linked only for a literal map name, since only then is the map itself known.
  // A null mapset name tells cobofset_link_map that none was given.
  if (quoted && map_kept[2]) {
    std::string set = map_kept[0] ? unquoted(map_texts[0].c_str()) : "";
    std::string name = unquoted(map_texts[1].c_str());
    cobofset_link_map(map, map_kept[0] ? set.c_str() : nullptr, name.c_str(), map_texts[2].c_str());
  }
  return done();
}

// ---- FD clause names -------------------------------------------------------------------------

int16_t cobolst2_fd_names(KP_SYMBOL *entry, int16_t operation) {
  if (cob.pre_registered) return 1;
  switch (operation) {
    case 1:
      if (entry && entry->text) fd_names.push_back({entry->text, ""});
      break;
    case 2: {
      // The mark is the count of names so far. With two names from earlier FDs it is 2, and
      // operation 3 gives the key to the entries from index 2 on, leaving the first two as they
      // are.
      fd_mark = fd_names.size();
      fd_marked = true;
      fd_key.clear();
      if (!entry) break;
      char key[64];
      // Operation 5 looks the FD's Construct up by exactly this text, so the form chosen here has
      // to agree with the key the Construct was stored under.
      if (cob.member_nesting)
        commonst_range_key(key, sizeof key, entry->line, entry->column, cob.occurrence, cob.program_code,
                           cob.copybook_code);
      else
        commonst_position_key(key, sizeof key, entry->line, entry->column, cob.program_code, cob.main_code);
      fd_key = key;
      break;
    }
    case 3:
      for (size_t i = fd_marked ? fd_mark : 0; i < fd_names.size(); ++i) fd_names[i].key = fd_key;
      fd_key.clear();
      break;
    case 5: {
      if (storing()) {
        // Keeps the Construct of each key, so an FD with several names is looked up once. A 0 for
        // one not found is kept too; its data names still get DN_REFERENCED, but no relation.
        std::map<std::string, uint32_t> constructs;
        for (const FdName &f : fd_names) {
          if (f.key.empty()) continue;
          auto c = constructs.find(f.key);
          if (c == constructs.end())
            c = constructs.emplace(f.key, db_find(cob.db, ConstructModel.Construct, f.key.c_str(), nullptr, 0)).first;
          // The call with the name starts a search and the calls with a null name continue it, so
          // every match is marked. A new lookup started inside the loop would disturb the walk.
          for (KP_TNODE *n = cobolst2_find_data_name(f.name.c_str(), 1); n; n = cobolst2_find_data_name(nullptr, 0)) {
            data_name(n)->flags |= DN_REFERENCED;
            if (c->second) commonst_relate_once(cob.db, ConstructModel.references, c->second, data_name(n)->record);
          }
        }
      }
      fd_names.clear();
      fd_marked = false;
      fd_mark = 0;
      break;
    }
    default: break;
  }
  return 1;
}

int16_t cobolst1_resolve_fd_names() { return cobolst2_fd_names(nullptr, 5); }

// ---- JCL DD names ----------------------------------------------------------------------------

void cobolst2_collect_steps(uint32_t record, KP_TREE steps, int16_t top) {
  // Static so that the recursive calls share it. Only the outermost call, with top nonzero,
  // creates and destroys it.
  static KP_TREE visited = nullptr;
  if (!record || !steps || !cob.db) return;
  if (top) {
    if (visited) kp_tdestroy(visited);
    visited = kp_tinit();
  }
  char key[16];
  snprintf(key, sizeof key, "%ld", static_cast<long>(record));
  // A record is entered before its callers are followed. Two programs that call each other would
  // otherwise keep the recursion going without end.
  if (visited && !kp_tfind(visited, key)) {
    kp_tstore(visited, key, nullptr, 0, 0);
    VeltModel &m = ConstructModel;
    for (uint32_t source : related(m.contains->inverse, record))
      for (uint32_t step : related(m.isExecutedBy, source))
        if (db_read(cob.db, step, nullptr, nullptr, 0) == m.JCLStep) {
          std::string k = key_of(step);
          if (!kp_tfind(steps, k.c_str())) kp_tstore(steps, k.c_str(), nullptr, 0, 0);
        }
    // A called program runs in the steps of its callers, so the search goes up the call chain and
    // adds their steps to the same tree.
    for (uint32_t unqualified : related(m.hasInstances->inverse, record))
      for (uint32_t caller : related(m.isCalledBy, unqualified)) cobolst2_collect_steps(caller, steps, 0);
  }
  if (top) {
    kp_tdestroy(visited);
    visited = nullptr;
  }
}

int16_t cobolst2_assign_dd(uint32_t program) {
  if (!program || !storing()) return 1;
  KP_TREE steps = kp_tinit();
  cobolst2_collect_steps(program, steps, 1);
  // A DD key needs a step, so without one the ASSIGN names are not collected at all.
  if (kp_tfirst(steps)) {
    KP_TREE assigns = kp_tinit();
    commonst_collect_assign_names(cob.db, program, assigns, 1);
    for (KP_TNODE *a = kp_tfirst(assigns); a; a = kp_tnext(a)) {
      uint32_t fd = 0;
      if (a->data) memcpy(&fd, a->data, sizeof fd);
      for (KP_TNODE *s = kp_tfirst(steps); s; s = kp_tnext(s)) {
        // The key is the ASSIGN name, a blank and the step's key, so each name is tried with each
        // step: 2 names and 3 steps make 6 lookups. Pairs without a JCLDDName are skipped.
        std::string k = std::string(a->key) + " " + s->key;
        if (uint32_t dd = db_find(cob.db, ConstructModel.JCLDDName, k.c_str(), nullptr, 0))
          commonst_relate_once(cob.db, ConstructModel.assigns, dd, fd);
      }
    }
    kp_tdestroy(assigns);
  }
  kp_tdestroy(steps);
  return 1;
}

int16_t cobolst1_relate_assign_names(uint32_t program) { return cobolst2_assign_dd(program); }

// ---- end of the source -----------------------------------------------------------------------

int16_t cobolst1_relate_file_reads(uint32_t program) {
  if (!program || !storing()) return 1;
  // This has to wait for the end of the source, because an update can follow the read: READ and
  // then REWRITE leave both marks, and no reads relation is made. For datasets the update mark
  // makes no difference.
  for (const auto &[name, f] : files)
    if (f.read && !f.update) commonst_relate_once(cob.db, ConstructModel.reads, program, f.record);
  for (const auto &[name, f] : fctdd)
    if (f.read) commonst_relate_once(cob.db, ConstructModel.reads, program, f.record);
  return 1;
}

// Has to run between sources: an entry left in the table would make a file of the next source look
// declared.
void cobolst1_files_reset() {
  files.clear();
  fctdd.clear();
  current_fd = 0;
  open_mode = 0;
  remembered_file.clear();
  has_remembered = false;
  for (int i = 0; i < 3; ++i) {
    map_texts[i].clear();
    map_kept[i] = false;
  }
  fd_names.clear();
  fd_marked = false;
  fd_mark = 0;
  fd_key.clear();
}
