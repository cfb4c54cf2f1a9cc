// SQL object handlers: tables, views, indexes, aliases, synonyms, columns and owners named by
// SQL statements, and the column, host-variable and literal operands (see sqlst.h).
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "repository/commonst.h"
#include "repository/loader.h"
#include "repository/velt.h"
#include "runtime/kpmsg.h"
#include "sqllx.h"
#include "sqlst.h"

namespace {

// Turns the names in SQL statements into repository records and relates the statement and the
// program to them. A handler takes the current name from sqlst_name, sqlst_parse_name makes it a
// key, the record is found or stored, and its relation waits until sqlst_end_statement has a
// construct to attach it to. The CREATE handlers run once per clause: the object's own clause must
// come first, because it opens the Object that later clauses extend. Column names are matched
// through column trees shared with sqlst.cc or wait as pending references. Host variables are
// looked up as data items through sqlbind instead.
constexpr int16_t kMsgCannotStore = 2;
constexpr int16_t kMsgIndexExists = 41;
constexpr int16_t kMsgQualifiers = 42;
constexpr int16_t kMsgNameTooLong = 980;
constexpr int16_t kSiteTable = 2301;
constexpr int16_t kSiteUnqualified = 2302;
constexpr int16_t kSiteIndex = 2303;
constexpr int16_t kSiteUnresolved = 2304;

// What a CREATE statement has open between its clauses. A record of 0 means nothing is open, and
// the handlers then refuse the clauses that would extend it.
struct Object {
  uint32_t record = 0;
  char name[SQLST_NAME_SIZE] = "";  // unqualified name (the index's table name for an index)
  // The same tree that the column cache holds for this name. It is not destroyed through this
  // field; sqlst_reset destroys it through the cache.
  KP_TREE columns = nullptr;
};

// Scratch buffers shared by the handlers. The next sqlst_parse_name into them overwrites the last
// name, so a clause that must keep a name copies it into its Object or parses into local buffers.
char key[SQLST_KEY_SIZE];
char unqualified[SQLST_NAME_SIZE];
// These outlive a single call because the parser reports one statement in several calls. An object
// clause resets its Object before doing anything that can fail, so a failed CREATE leaves nothing
// open for its later clauses.
Object table, view, cur_index, alias;

DB_HANDLE *db() { return sqlst_db; }
VeltModel &model() { return ConstructModel; }
const char *user() { return owner ? owner : ""; }

void internal_error(int16_t token_case, int check) {
  kp_msg(nullptr, 0, 0, 7, "Internal error: unknown case %d at file %s (%d)", token_case, "sqlst", check);
}

// "a b c" into buf; refused with a message when it does not fit.
bool join3(char *buf, size_t size, const char *a, const char *b, const char *c) {
  // snprintf returns the length the whole text needs, without the terminator. A result equal to
  // size is therefore already one too long: with size 10, "AB CD 1234" gives 10 and is refused.
  int n = snprintf(buf, size, "%s %s %s", a, b, c);
  if (n >= 0 && static_cast<size_t>(n) < size) return true;
  kp_msg(nullptr, 0, kMsgNameTooLong, 5, static_cast<int>(size - 1), a);
  // Emptied so that no cut-off key remains in the buffer, where it could match a different record.
  buf[0] = 0;
  return false;
}

// A column is kept by its own name, the bare table name and the file code, without the table's
// owner: SALARY of PAYROLL.EMP in file 12 gives "SALARY EMP 12". Callers must pass the unqualified
// table name, or the key will not match the one made elsewhere.
bool column_key(char *buf, const char *column, const char *table_name) {
  return join3(buf, SQLST_KEY_SIZE, column, table_name, current_file_code);
}

void cannot_store(const char *k, DB_TYPE *type) { kp_msg(nullptr, 0, kMsgCannotStore, 7, k, type ? type->name : ""); }

// Finds the record, or stores it (message 2 on failure).
uint32_t find_or_store(DB_TYPE *type, const char *k, bool *stored = nullptr) {
  // Cleared before the first return, so a failure also reports that nothing was stored.
  if (stored) *stored = false;
  if (!db() || !type) return 0;
  // The lookup comes first so that a name seen again gives back its existing record instead of a
  // second one.
  if (uint32_t r = db_find(db(), type, k, nullptr, 0)) return r;
  uint32_t r = db_store(db(), type, k, nullptr, 0);
  if (!r)
    cannot_store(k, type);
  else if (stored)
    *stored = true;
  return r;
}

// The cache is keyed by the unqualified name, so a hit does not depend on the owner. It returns 0
// when the table has no entry, and callers then go to the repository.
uint32_t cached_object(const char *name) {
  KP_TNODE *n = kp_tfind(sqlst_column_cache(), name);
  return n ? static_cast<SqlCachedTable *>(n->data)->object : 0;
}

// The handle returned and the one in the cache entry are the same tree. Columns a CREATE adds
// through its Object are thereby found by sqlst_table_columns in later statements.
KP_TREE new_cached_tree(const char *name, uint32_t object) {
  SqlCachedTable entry{object, kp_tinit()};
  kp_tstore(sqlst_column_cache(), name, &entry, sizeof entry, 1);
  return entry.columns;
}

// Takes the address of the tree because the tree may not exist yet: the correlation tree is
// dropped with each statement and made again here on first use.
void enter(KP_TREE *tree, const char *name, const char *text) {
  if (!*tree) *tree = kp_tinit();
  // The length counts the terminator, 4 for "EMP", since readers of these trees use the node data
  // as a C string.
  kp_tstore(*tree, name, text, static_cast<uint16_t>(strlen(text) + 1), 1);
}

// The part of a name after its last '.', or the name.
const char *bare_name(const char *name) {
  // The last dot counts here, so "PAYROLL.EMP" gives "EMP", and a name without a dot comes back
  // unchanged as the same pointer.
  const char *dot = strrchr(name, '.');
  return dot ? dot + 1 : name;
}

// Used where the statement has one main table. sqlst_target must hold that table before the
// columns are handled, because unqualified columns are tried against it first, both when they are
// met and at the statement end.
int16_t set_target_and_reference(int16_t token_case, DB_TYPE *role) {
  // The target is the table's bare name: its columns and its unqualified record are kept by it.
  snprintf(sqlst_target, sizeof sqlst_target, "%s", sqlst_host_variable ? "" : bare_name(sqlst_name));
  return sqlst_table_reference(token_case, sqlst_name, role);
}

uint32_t resolve_host_item(const char *name, DB_TYPE *role);

}  // namespace

// Builds the repository key of a name. A plain name becomes name, owner and file code, so
// "PAYROLL.EMP" in file 12 gives "EMP PAYROLL 12", with the current owner standing in when there
// is no qualifier. A host variable takes a different form and leaves out_unqualified untouched.
// The buffers must hold SQLST_KEY_SIZE and SQLST_NAME_SIZE bytes. Null is returned, after a
// message for a name that is refused, and callers must then drop the clause.
char *sqlst_parse_name(const char *name, char *out_key, char *out_unqualified, DB_TYPE *type) {
  if (!name || !out_key) return nullptr;
  std::string n = name;
  // Host variable parts are joined in reverse order, innermost name first. For "A.B.C" the loop
  // finds the dot at 3 and takes "C", then the dot at 1 and takes "B", then no dot and takes "A",
  // giving "C B A".
  if (sqlst_host_variable) {
    std::string joined;
    size_t end = n.size();
    while (true) {
      // The search starts one before the dot just used; starting on it would find the same dot
      // again and the loop would not move on.
      size_t dot = n.rfind('.', end ? end - 1 : 0);
      std::string part = dot == std::string::npos || end == 0 ? n.substr(0, end) : n.substr(dot + 1, end - dot - 1);
      if (!joined.empty()) joined += ' ';
      joined += part;
      if (dot == std::string::npos || end == 0) break;
      end = dot;
    }
    if (joined.size() >= SQLST_KEY_SIZE) {
      kp_msg(nullptr, 0, kMsgNameTooLong, 5, SQLST_KEY_SIZE - 1, name);
      return nullptr;
    }
    strcpy(out_key, joined.c_str());
    return out_key;
  }
  size_t first = n.find('.');
  std::string bare = n, qualifier = user();
  if (first != std::string::npos) {
    // At most one qualifier is accepted in a table-like name, so "A.B.C" is reported and refused.
    if (n.find('.', first + 1) != std::string::npos) {
      kp_msg(nullptr, 0, kMsgQualifiers, 7, sqlst_source, static_cast<long>(sqlst_position.start_line),
             type ? type->name : "", name);
      return nullptr;
    }
    bare = n.substr(first + 1);
    qualifier = n.substr(0, first);
  }
  // Tested even when the caller passes no out_unqualified, so the limit on the bare name is the
  // same for all object types; it also bounds the strcpy below.
  if (bare.size() >= SQLST_NAME_SIZE) {
    kp_msg(nullptr, 0, kMsgNameTooLong, 5, SQLST_NAME_SIZE - 1, name);
    return nullptr;
  }
  if (!join3(out_key, SQLST_KEY_SIZE, bare.c_str(), qualifier.c_str(), current_file_code)) return nullptr;
  if (out_unqualified) strcpy(out_unqualified, bare.c_str());
  return out_key;
}

// Finds the record that stands for a table a statement uses: the cached object, then an instance
// with the same name and owner, then the unqualified table, which is stored if it is missing. It
// does not store a DB2Table record; sqlst_create_table does that. The flag becomes 0 when the
// unqualified table was new and is otherwise 1. The program is related to the result here, so
// callers add just the statement's relation.
uint32_t sqlst_find_or_store_table(DB_HANDLE *d, const char *k, const char *unq, DB_TYPE *role, int16_t *flag) {
  int16_t dummy;
  if (!flag) flag = &dummy;
  *flag = 1;
  if (!d || !k || !unq) return 0;
  VeltModel &m = model();
  uint32_t result = cached_object(unq);
  if (!result) {
    if (uint32_t u = db_find(d, m.UnqualifiedDB2Table, unq, nullptr, 0)) {
      // The instance whose name and owner match; the unqualified table when none does.
      std::string prefix = k;
      // Cuts the key after its second blank, which leaves name and owner without the file code:
      // "EMP PAYROLL 12" becomes "EMP PAYROLL ". The table may have been created in another file,
      // so the code must not take part. The kept blank stops PAYROLL from matching PAYROLL2.
      size_t blank = prefix.find(' ');
      if (blank != std::string::npos) blank = prefix.find(' ', blank + 1);
      if (blank != std::string::npos) prefix.resize(blank + 1);
      if (uint32_t *instances = db_findrel(d, m.hasInstances, u)) {
        char ik[1024];
        // The instance list ends with a 0 record, and the first match ends the search.
        for (uint32_t *i = instances; *i && !result; ++i) {
          ik[0] = 0;
          // An instance that cannot be read is passed over and the search goes on.
          if (db_read(d, *i, ik, nullptr, 0) && strncasecmp(ik, prefix.c_str(), prefix.size()) == 0) result = *i;
        }
        db_freeresult(instances);
      }
      if (!result)
        result = commonst_find_or_store_checked(d, m.UnqualifiedDB2Table, unq, nullptr, 0, 7, kSiteUnqualified);
    } else {
      result = commonst_store_checked(d, m.UnqualifiedDB2Table, unq, nullptr, 0, 7, kSiteUnqualified);
      *flag = 0;
    }
  }
  // Done for cached and stored objects alike, so that using a known table still links it to this
  // program.
  if (result) sqlbind_relate_to_program(result, role);
  return result;
}

// Unlike the table version, the flag here is 1 when the view was newly stored. A view that already
// exists is returned at once, with no new relation to the program.
uint32_t sqlst_find_or_store_view(DB_HANDLE *d, const char *k, DB_TYPE *role, int16_t *flag) {
  int16_t dummy;
  if (!flag) flag = &dummy;
  *flag = 0;
  if (!d || !k) return 0;
  VeltModel &m = model();
  if (uint32_t v = db_find(d, m.DB2View, k, nullptr, 0)) return v;
  uint32_t v = db_store(d, m.DB2View, k, nullptr, 0);
  if (!v) {
    cannot_store(k, m.DB2View);
    return 0;
  }
  sqlbind_relate_to_program(v, role);
  *flag = 1;
  std::string first = k;
  // The part before the first blank is the bare view name. The unqualified view is linked to this
  // instance so that later references without a matching key can still lead to it.
  first = first.substr(0, first.find(' '));
  if (uint32_t u = commonst_find_or_store_checked(d, m.UnqualifiedDB2View, first.c_str(), nullptr, 0, 7,
                                                  kSiteUnqualified))
    sqlst_relate(d, m.hasInstances, u, v, 0);
  return v;
}

// Finds or stores a column under its full key and, when it is new, links it to the unqualified
// column of the same name. The flag is 1 when the column already existed. Names in the builtin
// list, such as COUNT or DATE, give 0 and store nothing, so callers must accept 0 without treating
// it as an error.
uint32_t sqlst_find_or_store_column(DB_HANDLE *d, DB_TYPE *type, DB_TYPE *unqualified_type, const char *k,
                                    const char *column, int16_t *flag) {
  int16_t dummy;
  if (!flag) flag = &dummy;
  *flag = 0;
  if (!d || !type || !k || !column || sqlst_builtin_name(column)) return 0;
  if (uint32_t c = db_find(d, type, k, nullptr, 0)) {
    *flag = 1;
    return c;
  }
  uint32_t c = db_store(d, type, k, nullptr, 0);
  if (!c) {
    cannot_store(k, type);
    return 0;
  }
  uint32_t u = db_find(d, unqualified_type, column, nullptr, 0);
  if (!u) u = db_store(d, unqualified_type, column, nullptr, 0);
  // Failing to get the unqualified column is reported but does not undo the column itself, which
  // is still returned.
  if (!u)
    cannot_store(column, unqualified_type);
  else
    sqlst_relate(d, model().hasInstances, u, c, 0);
  return c;
}

// Records that the statement uses the object in sqlst_name's form, with the token case choosing
// the object type to look for. It returns 1 when a relation was recorded or the name was a host
// variable, and 0 when the name was refused or no record could be had.
int16_t sqlst_table_reference(int16_t token_case, const char *name, DB_TYPE *role) {
  if (!db() || !name) return 0;
  VeltModel &m = model();
  const SqlCases &cs = sqllx_case;
  if (sqlst_host_variable) {
    if (!sqlst_parse_name(name, key, nullptr, nullptr)) return 0;
    // The first call passes 1 to start the search and later calls pass 0 to continue it, until no
    // item is left. Finding no item at all still counts as handled.
    for (int16_t first = 1;; first = 0) {
      uint32_t item = sqlbind_mark_host_variable(key, first);
      if (!item) break;
      sqlst_queue_item_reference(nullptr, item, role, 1);
    }
    return 1;
  }
  uint32_t object = 0;
  if (token_case == cs.table) {
    if (!sqlst_parse_name(name, key, unqualified, m.DB2Table)) return 0;
    // The cache is tried before the repository, so a table created or loaded earlier in the run is
    // used directly.
    object = cached_object(unqualified);
    if (!object) object = sqlst_find_or_store_table(db(), key, unqualified, role, nullptr);
    if (!object) return 0;
    sqlst_add_pending_relation(object, role);
    sqlbind_relate_to_program(object, role);
    return 1;
  }
  // An alias or synonym is stored under its own type when it is missing, and just the statement is
  // related to it, not the program.
  if (token_case == cs.alias || token_case == cs.synonym) {
    DB_TYPE *type = token_case == cs.alias ? m.DB2Alias : m.DB2Synonym;
    if (!sqlst_parse_name(name, key, unqualified, type)) return 0;
    object = find_or_store(type, key);
    if (!object) return 0;
    sqlst_add_pending_relation(object, role);
    return 1;
  }
  if (token_case == cs.view) {
    if (!sqlst_parse_name(name, key, unqualified, m.DB2View)) return 0;
    // A view known by its full key is preferred; otherwise the reference goes to the unqualified
    // view, so that no DB2View is stored for a mere mention.
    object = db_find(db(), m.DB2View, key, nullptr, 0);
    if (!object)
      object = commonst_find_or_store_checked(db(), m.UnqualifiedDB2View, unqualified, nullptr, 0, 7, kSiteUnqualified);
    if (!object) return 0;
    sqlbind_relate_to_program(object, role);
    sqlst_add_pending_relation(object, role);
    return 1;
  }
  // The statement does not say what kind of object the name is, so the types are tried in turn and
  // the first match wins. Synonyms come after the loop because they are not related to the
  // program. With no match the name is treated as a table.
  if (token_case == cs.all) {
    if (!sqlst_parse_name(name, key, unqualified, m.DB2Table)) return 0;
    for (DB_TYPE *type : {m.DB2Table, m.DB2View, m.DB2Alias}) {
      if ((object = db_find(db(), type, key, nullptr, 0))) {
        sqlbind_relate_to_program(object, role);
        break;
      }
    }
    if (!object) object = db_find(db(), m.DB2Synonym, key, nullptr, 0);
    if (!object) object = sqlst_find_or_store_table(db(), key, unqualified, role, nullptr);
    if (!object) return 0;
    sqlst_add_pending_relation(object, role);
    return 1;
  }
  internal_error(token_case, 1);
  return 0;
}

int16_t sqlst_drop(int16_t token_case) { return set_target_and_reference(token_case, sqlst_role.updates); }
int16_t sqlst_alter_table(int16_t token_case) { return set_target_and_reference(token_case, sqlst_role.defines); }
int16_t sqlst_update_table(int16_t) { return set_target_and_reference(sqllx_case.all, sqlst_role.updates); }

// The correlation is entered with the bare table name because the column cache is keyed that way.
// In DELETE FROM PAYROLL.EMP E, the name E leads to EMP, and E.SALARY can then be resolved.
int16_t sqlst_delete_from(int16_t, KP_SYMBOL *correlation) {
  if (correlation && correlation->text) enter(sqlst_correlations(), correlation->text, bare_name(sqlst_name));
  return set_target_and_reference(sqllx_case.all, sqlst_role.updates);
}

// The sql case clears the target and adds no reference, so unqualified columns are no longer tried
// against a table named before.
int16_t sqlst_insert_into(int16_t token_case) {
  if (token_case == sqllx_case.sql) {
    sqlst_target[0] = 0;
    return 1;
  }
  return set_target_and_reference(token_case, sqlst_role.updates);
}

int16_t sqlst_lock_table(int16_t token_case) { return sqlst_table_reference(token_case, sqlst_name, sqlst_role.reads); }

int16_t sqlst_grant_tables() {
  int16_t result = 0;
  std::vector<std::string> names;
  // Swapping takes the names out and leaves the shared list empty, so they cannot be used again by
  // a later clause.
  names.swap(sqlst_name_entries());
  // A name that fails does not stop the others; the result is 1 when at least one was recorded.
  for (const std::string &n : names)
    if (sqlst_table_reference(sqllx_case.all, n.c_str(), sqlst_role.reads)) result = 1;
  return result;
}

// Called for each part of CREATE TABLE. The table case opens the Object, the column, key and like
// cases add to it, and the sql case closes it. Parts that arrive with no table open return 0 and
// store nothing.
int16_t sqlst_create_table(KP_SYMBOL *token, int16_t token_case) {
  VeltModel &m = model();
  const SqlCases &cs = sqllx_case;
  DB_HANDLE *d = db();
  if (token_case == cs.table || token_case == cs.all) {
    table = Object{};
    if (!d || !sqlst_parse_name(sqlst_name, key, unqualified, m.DB2Table)) return 0;
    uint32_t t = db_find(d, m.DB2Table, key, nullptr, 0);
    // Only a new table is linked to its unqualified name; one found by its key is used as it is.
    if (!t) {
      t = commonst_store_checked(d, m.DB2Table, key, nullptr, 0, 7, kSiteTable);
      if (!t) return 0;
      if (uint32_t u = commonst_find_or_store_checked(d, m.UnqualifiedDB2Table, unqualified, nullptr, 0, 7,
                                                      kSiteUnqualified))
        sqlst_relate(d, m.hasInstances, u, t, 0);
    }
    sqlbind_relate_to_program(t, sqlst_role.defines);
    sqlst_add_pending_relation(t, sqlst_role.defines);
    std::string k = key;
    size_t blank = k.find(' ');
    // Takes the text between the first two blanks of the key. In "EMP PAYROLL 12" these are at 3
    // and 11, so 7 characters from 4 give "PAYROLL". Reading it from the key covers both a written
    // qualifier and the current owner.
    std::string owner_name = blank == std::string::npos ? "" : k.substr(blank + 1, k.find(' ', blank + 1) - blank - 1);
    uint32_t o = find_or_store(m.DB2Owner, owner_name.c_str());
    if (!o) return 0;
    sqlst_relate(d, m.owns, o, t, 0);
    // The Object is filled in after the owner is stored and related, so a failure before this
    // point leaves no table open and the column clauses are refused.
    table.record = t;
    strcpy(table.name, unqualified);
    table.columns = new_cached_tree(unqualified, t);
    return 1;
  }
  if (token_case == cs.column) {
    if (!table.record || !token || !token->text) return 0;
    char k[SQLST_KEY_SIZE];
    if (!column_key(k, token->text, table.name)) return 0;
    int16_t existed;
    uint32_t c = sqlst_find_or_store_column(d, sqlst_role.column, sqlst_role.unqualified_column, k, token->text, &existed);
    if (c) {
      // Puts the record number in the tree under the column name, where
      // sqlst_column_name_reference and resolve_plain read it back.
      if (table.columns) kp_tstore(table.columns, token->text, &c, sizeof c, 0);
      sqlst_add_pending_relation(c, sqlst_role.defines);
      sqlst_relate(d, m.defines, table.record, c, 0);
    }
    // The result is 1 even when no column was stored, as happens for a builtin name.
    return 1;
  }
  if (token_case == cs.primary || token_case == cs.foreign) {
    std::vector<std::string> names;
    // The list is emptied before the check for an open table, so the names of a refused clause do
    // not run into the next one.
    names.swap(sqlst_name_entries());
    if (!table.record) return 0;
    for (const std::string &n : names) {
      char k[SQLST_KEY_SIZE];
      if (!column_key(k, n.c_str(), table.name)) continue;
      bool stored;
      // A key clause may name a column that has no record yet. The stored flag tells the cases
      // apart: an existing column just gets the isKeyedBy relation, while a new one also needs the
      // relations a column definition would have given it.
      uint32_t c = find_or_store(m.DB2Column, k, &stored);
      if (!c) return 0;
      sqlst_relate(d, m.isKeyedBy, table.record, c, 0);
      if (stored) {
        sqlst_add_pending_relation(c, sqlst_role.defines);
        sqlst_relate(d, m.defines, table.record, c, 0);
        uint32_t u = find_or_store(m.UnqualifiedDB2Column, n.c_str());
        if (!u) return 0;
        sqlst_relate(d, m.hasInstances, u, c, 0);
      }
    }
    return 1;
  }
  if (token_case == cs.like) {
    if (!table.record) return 0;
    char k[SQLST_KEY_SIZE], u[SQLST_NAME_SIZE];
    if (!sqlst_parse_name(sqlst_name, k, u, m.DB2Table)) return 0;
    // The source table is read by the new table as well as by the statement, hence one relation
    // from each.
    if (uint32_t t = sqlst_find_or_store_table(d, k, u, sqlst_role.reads, nullptr)) {
      sqlst_relate(d, m.reads, table.record, t, 0);
      sqlst_add_pending_relation(t, sqlst_role.reads);
    }
    return 1;
  }
  if (token_case == cs.sql) {
    table = Object{};
    return 1;
  }
  table = Object{};
  internal_error(token_case, 2);
  return 0;
}

// Works like sqlst_create_table for views, with the table case naming what the view reads.
// sqlst_select also calls that case for tables in the FROM clause while the kind is SQL CREATE
// VIEW, so the view must be opened before its SELECT is handled.
int16_t sqlst_create_view(int16_t token_case) {
  VeltModel &m = model();
  const SqlCases &cs = sqllx_case;
  DB_HANDLE *d = db();
  if (token_case == cs.view) {
    view = Object{};
    if (!d || !sqlst_parse_name(sqlst_name, key, unqualified, m.DB2View)) return 0;
    int16_t stored;
    uint32_t v = sqlst_find_or_store_view(d, key, sqlst_role.defines, &stored);
    if (!v) return 0;
    view.record = v;
    strcpy(view.name, unqualified);
    view.columns = new_cached_tree(unqualified, v);
    sqlst_add_pending_relation(v, sqlst_role.defines);
    return 1;
  }
  if (token_case == cs.table) {
    if (!view.record) return 0;
    char k[SQLST_KEY_SIZE], u[SQLST_NAME_SIZE];
    if (!sqlst_parse_name(sqlst_name, k, u, m.DB2Table)) return 0;
    // A view may be built on another view, so that type is tried first, and the name is taken as a
    // table when no such view exists.
    uint32_t base = db_find(d, m.DB2View, k, nullptr, 0);
    // sqlst_find_or_store_table relates its result to the program itself; a view found here needs
    // the call made for it.
    if (base)
      sqlbind_relate_to_program(base, sqlst_role.reads);
    else
      base = sqlst_find_or_store_table(d, k, u, sqlst_role.reads, nullptr);
    if (!base) return 0;
    sqlst_add_pending_relation(base, sqlst_role.reads);
    sqlst_relate(d, m.reads, view.record, base, 0);
    return 1;
  }
  if (token_case == cs.column) {
    std::vector<std::string> names;
    names.swap(sqlst_name_entries());
    if (!view.record) return 0;
    for (const std::string &n : names) {
      char k[SQLST_KEY_SIZE];
      // A column whose key is too long is skipped, and the remaining names are still handled.
      if (!column_key(k, n.c_str(), view.name)) continue;
      int16_t existed;
      uint32_t c = sqlst_find_or_store_column(d, sqlst_role.column, sqlst_role.unqualified_column, k, n.c_str(), &existed);
      if (!c) continue;
      sqlst_relate(d, m.defines, view.record, c, 0);
      if (view.columns) kp_tstore(view.columns, n.c_str(), &c, sizeof c, 0);
      sqlst_add_pending_relation(c, sqlst_role.defines);
    }
    return 1;
  }
  if (token_case == cs.sql) {
    // The answer is taken before the reset: 1 if a view was open, 0 if there was none to close.
    int16_t r = view.record ? 1 : 0;
    view = Object{};
    return r;
  }
  internal_error(token_case, 3);
  return 0;
}

// Needs the index case first, then the table, then the columns, because the column keys are built
// from the table name that the table case leaves in cur_index.name.
int16_t sqlst_create_index(KP_SYMBOL *token, int16_t token_case) {
  VeltModel &m = model();
  const SqlCases &cs = sqllx_case;
  DB_HANDLE *d = db();
  if (token_case == cs.index) {
    cur_index = Object{};
    if (!d || !sqlst_parse_name(sqlst_name, key, nullptr, m.DB2Index)) return 0;
    // An index is defined once. A second definition is reported, and cur_index stays empty so that
    // its table and column clauses are refused too.
    if (db_find(d, m.DB2Index, key, nullptr, 0)) {
      kp_msg(nullptr, 0, kMsgIndexExists, 7, sqlst_source, static_cast<long>(sqlst_position.start_line),
             m.DB2Index->name, sqlst_name);
      return 0;
    }
    uint32_t i = commonst_store_checked(d, m.DB2Index, key, nullptr, 0, 7, kSiteIndex);
    if (!i) return 0;
    cur_index.record = i;
    sqlbind_relate_to_program(i, sqlst_role.defines);
    sqlst_add_pending_relation(i, sqlst_role.defines);
    return 1;
  }
  if (token_case == cs.table) {
    if (!cur_index.record) return 0;
    char k[SQLST_KEY_SIZE], u[SQLST_NAME_SIZE];
    if (!sqlst_parse_name(sqlst_name, k, u, m.DB2Table)) return 0;
    strcpy(cur_index.name, u);
    uint32_t t = sqlst_find_or_store_table(d, k, u, sqlst_role.reads, nullptr);
    // Without its table the index cannot place its columns, so it is closed and the column clauses
    // that follow return 0.
    if (!t) {
      cur_index = Object{};
      return 0;
    }
    sqlst_relate(d, m.indexes, cur_index.record, t, 0);
    sqlst_add_pending_relation(t, sqlst_role.reads);
    return 1;
  }
  if (token_case == cs.column) {
    if (!cur_index.record || !token || !token->text) return 0;
    char k[SQLST_KEY_SIZE];
    if (!column_key(k, token->text, cur_index.name)) return 0;
    int16_t existed;
    uint32_t c = sqlst_find_or_store_column(d, sqlst_role.column, sqlst_role.unqualified_column, k, token->text, &existed);
    if (c) {
      sqlst_add_pending_relation(c, sqlst_role.reads);
      // The columns of an index are its key and are merely read by the statement; the table that
      // defines them is not changed here.
      sqlst_relate(d, m.isKeyedBy, cur_index.record, c, 0);
    }
    return 1;
  }
  if (token_case == cs.unique) return 1;
  if (token_case == cs.sql) {
    cur_index = Object{};
    return 1;
  }
  internal_error(token_case, 4);
  return 0;
}

// The alias case opens the alias and the table case gives the table it stands for. There is no
// closing case: the alias stays open until the next alias case or sqlobj_reset.
int16_t sqlst_create_alias(int16_t token_case) {
  VeltModel &m = model();
  const SqlCases &cs = sqllx_case;
  DB_HANDLE *d = db();
  if (token_case == cs.alias) {
    alias = Object{};
    if (!d || !sqlst_parse_name(sqlst_name, key, unqualified, m.DB2Alias)) return 0;
    uint32_t a = find_or_store(m.DB2Alias, key);
    if (!a) return 0;
    alias.record = a;
    strcpy(alias.name, unqualified);
    sqlst_add_pending_relation(a, sqlst_role.defines);
    return 1;
  }
  if (token_case == cs.table) {
    if (!alias.record) return 0;
    char k[SQLST_KEY_SIZE], u[SQLST_NAME_SIZE];
    if (!sqlst_parse_name(sqlst_name, k, u, m.DB2Table)) return 0;
    // Entered before the table is looked up, so sqlst_table_columns can follow the alias to its
    // table's columns even if the lookup below fails. For alias E of PAYROLL.EMP the entry is E to
    // EMP.
    enter(sqlst_synonyms(), alias.name, u);
    uint32_t t = sqlst_find_or_store_table(d, k, u, sqlst_role.reads, nullptr);
    if (!t) return 0;
    sqlst_relate(d, m.reads, alias.record, t, 0);
    sqlst_add_pending_relation(t, sqlst_role.reads);
    return 1;
  }
  internal_error(token_case, 5);
  return 0;
}

// Handles the whole statement in one call: the token names the synonym and sqlst_name the table.
// The synonym's key uses the current owner, since the token goes straight into the key without
// being split at a dot.
int16_t sqlst_create_synonym(KP_SYMBOL *token) {
  VeltModel &m = model();
  DB_HANDLE *d = db();
  if (!d || !token || !token->text) return 0;
  char k[SQLST_KEY_SIZE];
  if (!join3(k, sizeof k, token->text, user(), current_file_code)) return 0;
  uint32_t s = find_or_store(m.DB2Synonym, k);
  if (!s) return 0;
  sqlst_add_pending_relation(s, sqlst_role.defines);
  char u[SQLST_NAME_SIZE];
  if (!sqlst_parse_name(sqlst_name, key, u, m.DB2Table)) return 0;
  enter(sqlst_synonyms(), token->text, u);
  uint32_t t = sqlst_find_or_store_table(d, key, u, sqlst_role.reads, nullptr);
  if (!t) return 0;
  sqlst_add_pending_relation(t, sqlst_role.reads);
  sqlst_relate(d, m.reads, s, t, 0);
  return 1;
}

int16_t sqlst_create_object(const char *, int16_t) { return 0; }

int16_t sqlst_comment_on(int16_t token_case) {
  VeltModel &m = model();
  const SqlCases &cs = sqllx_case;
  DB_HANDLE *d = db();
  if (token_case == cs.table || token_case == cs.alias || token_case == cs.view)
    return sqlst_table_reference(token_case, sqlst_name, sqlst_role.reads);
  if (token_case == cs.column) {
    std::string name = sqlst_name;
    char k[SQLST_KEY_SIZE];
    // Split at the last dot, since the table part may carry an owner: "PAYROLL.EMP.NAME" gives
    // column NAME and table PAYROLL.EMP, and the column key is then built with the bare EMP.
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
      std::string column = name.substr(dot + 1), table_part = name.substr(0, dot);
      char tk[SQLST_KEY_SIZE], u[SQLST_NAME_SIZE];
      if (!sqlst_parse_name(table_part.c_str(), tk, u, m.DB2Table)) return 0;
      if (column_key(k, column.c_str(), u)) {
        int16_t existed;
        if (uint32_t c = sqlst_find_or_store_column(d, sqlst_role.column, sqlst_role.unqualified_column, k,
                                                    column.c_str(), &existed))
          sqlst_add_pending_relation(c, sqlst_role.reads);
      }
      if (uint32_t t = sqlst_find_or_store_table(d, tk, u, sqlst_role.reads, nullptr))
        sqlst_add_pending_relation(t, sqlst_role.reads);
      return 0;
    }
    // A column without a table is taken to belong to sqlst_target; with no target there is nothing
    // to build a key from. The column case returns 0 whether or not it recorded something.
    if (!sqlst_target[0] || !column_key(k, sqlst_name, sqlst_target)) return 0;
    int16_t existed;
    if (uint32_t c = sqlst_find_or_store_column(d, sqlst_role.column, sqlst_role.unqualified_column, k, sqlst_name,
                                                &existed))
      sqlst_add_pending_relation(c, sqlst_role.reads);
    return 0;
  }
  if (token_case == cs.sql) return 0;
  internal_error(token_case, 6);
  return 0;
}

int16_t sqlst_select_start() {
  // The end lies before the start while the statement is still open, that is, until its end has
  // been marked. After that the call changes nothing and returns 0.
  if (sqlst_position.end < sqlst_position.start) {
    sqlst_select_seen = 1;
    // An embedded SELECT and a SELECT whose statement no head has named start a SELECT statement.
    if (!sqlst_kind[0] || strcasecmp(sqlst_kind, "EXEC SQL") == 0 || strcasecmp(sqlst_kind, "UNKNOWN") == 0)
      sqlst_set_kind("SQL SELECT");
    return 1;
  }
  return 0;
}

// Takes one table of a FROM clause, or no names at all. Without names, the qualified column
// references gathered so far are settled at once, and what they find is kept pending because the
// statement has no construct yet.
int16_t sqlst_select(KP_SYMBOL *qualifier, KP_SYMBOL *name, KP_SYMBOL *correlation) {
  if (!qualifier && !name) {
    sqlst_resolve_column_refs(db(), 0, nullptr);
    return 0;
  }
  const char *table_name = name && name->text ? name->text : "";
  // With qualifier PAYROLL and name EMP the full name is "PAYROLL.EMP", while the correlation and
  // the FROM list get just EMP, the form the column cache is keyed by.
  std::string full = qualifier && qualifier->text ? std::string(qualifier->text) + "." + table_name : table_name;
  if (full.size() >= SQLST_NAME_SIZE) {
    kp_msg(nullptr, 0, kMsgNameTooLong, 5, SQLST_NAME_SIZE - 1, full);
    return 0;
  }
  strcpy(sqlst_name, full.c_str());
  // The flag may still be set from an earlier name; left on, it would make sqlst_table_reference
  // look for a data item instead of a table.
  sqlst_host_variable = 0;
  if (correlation && correlation->text) enter(sqlst_correlations(), correlation->text, table_name);
  // Kept so that sqlst_end_statement can try the unqualified columns against the FROM tables in
  // order; in a SELECT the columns are written before their tables.
  sqlst_from_append(table_name);
  if (strcasecmp(sqlst_kind, "SQL CREATE VIEW") == 0)
    sqlst_create_view(sqllx_case.table);
  else if (strcasecmp(sqlst_kind, "SQL SELECT") == 0 || sqlst_select_seen)
    sqlst_table_reference(sqllx_case.all, sqlst_name, sqlst_role.reads);
  return 1;
}

int16_t sqlst_column_name_reference(DB_TYPE *role) {
  std::string name = sqlst_name;
  size_t dot = name.find('.');
  if (dot != std::string::npos) {
    std::string qualifier = name.substr(0, dot), column = name.substr(dot + 1);
    column = column.substr(0, column.find('.'));
    // The 1 allows the qualifier to be a correlation name, so E.SALARY is looked for in the table
    // that E stands for.
    KP_TREE tree = sqlst_table_columns(qualifier.c_str(), 1);
    KP_TNODE *n = tree ? kp_tfind(tree, column.c_str()) : nullptr;
    if (n) {
      uint32_t c;
      memcpy(&c, n->data, sizeof c);
      sqlst_add_pending_relation(c, role);
    } else {
      // An unknown qualifier, or a column its table does not know: resolved at the statement end.
      sqlst_add_pending_reference(qualifier.c_str(), column.c_str(), role);
    }
    return 1;
  }
  // Only the target table is tried now. The tables of a FROM clause may still be to come, so a
  // column not found here waits for the end of the statement.
  KP_TREE tree = sqlst_target[0] ? sqlst_table_columns(sqlst_target, 0) : nullptr;
  KP_TNODE *n = tree ? kp_tfind(tree, name.c_str()) : nullptr;
  if (n) {
    uint32_t c;
    memcpy(&c, n->data, sizeof c);
    sqlst_add_pending_relation(c, role);
  } else {
    sqlst_add_pending_reference(nullptr, name.c_str(), role);
  }
  return 1;
}

// Takes a literal when there is a token, else a host variable or a column named by sqlst_name. The
// result is 1 in each branch, including those where nothing could be recorded.
int16_t sqlst_column_reference(DB_TYPE *role, KP_SYMBOL *token) {
  VeltModel &m = model();
  const SqlBinding *b = sqlbind();
  if (token) {
    if (!db() || !token->text) return 1;
    uint32_t literal = commonst_store_literal(db(), token->text);
    if (!literal) return 1;
    uint32_t program = b->current_program ? b->current_program() : 0;
    if (program && !sqlst_relate(db(), m.references, program, literal, 0)) return 1;
    // sqlst_queue_item_reference does nothing without the add_pending hook, so in that case the
    // literal goes into this module's own pending list instead.
    if (b->add_pending)
      sqlst_queue_item_reference(nullptr, literal, m.references, 1);
    else
      sqlst_add_pending_relation(literal, m.references);
    return 1;
  }
  if (sqlst_host_variable) {
    // When the binding reports host variables as registered beforehand, they are not looked up a
    // second time here.
    if (b->preregistered && b->preregistered()) return 1;
    char hk[SQLST_KEY_SIZE];
    if (!sqlst_parse_name(sqlst_name, hk, nullptr, nullptr)) return 1;
    resolve_host_item(hk, role);
    return 1;
  }
  return sqlst_column_name_reference(role);
}

// Returns the next data item that matches the name and marks it as read, or 0 when there is none.
// Passing 1 starts the search and 0 continues it, which is how sqlst_table_reference walks through
// the matches.
uint32_t sqlst_mark_host_variable(const char *name, int16_t first) {
  const SqlBinding *b = sqlbind();
  SqlDataItem item;
  if (!b->find_data_name || !b->find_data_name(name, first, &item)) return 0;
  if (b->mark_data_item) b->mark_data_item(item.entry, 1);
  return item.record;
}

// Drops the open objects without destroying their column trees, which belong to the column cache.
// sqlst_reset calls this after destroying them, so no Object keeps a dead handle.
void sqlobj_reset() {
  key[0] = unqualified[0] = 0;
  table = view = cur_index = alias = Object{};
}

namespace {

// A host variable: the COBOL item it names and the group items that qualify it.
uint32_t resolve_host_item(const char *name, DB_TYPE *role) {
  const SqlBinding *b = sqlbind();
  VeltModel &m = model();
  SqlDataItem item;
  bool found = b->find_data_name && b->find_data_name(name, 1, &item);
  if (found) {
    auto mark = [&](void *entry, int16_t v) {
      if (b->mark_data_item) b->mark_data_item(entry, v);
    };
    uint32_t marked = item.record;
    if (role == sqlst_role.updates) {
      // Level 88 is a COBOL condition name, which has no storage of its own. Setting it changes
      // the item above it, so the condition is recorded as read and the update goes to the parent,
      // whose record is also the one returned.
      if (item.level == 88 && item.parent) {
        mark(item.entry, 1);
        sqlst_queue_item_reference(nullptr, item.record, sqlst_role.reads, 1);
        mark(item.parent, 2);
        marked = item.parent_record;
      } else if (item.level == 88) {
        mark(item.entry, 1);
      } else {
        // Marks tell the kinds of use apart: 2 for an item that is updated, 1 for one that is just
        // read or referred to.
        mark(item.entry, 2);
      }
    } else {
      mark(item.entry, 1);
    }
    sqlst_queue_item_reference(nullptr, marked, role, 1);
    SqlDataItem group;
    // Continues the search begun above with first set to 0. The further items are recorded as
    // reads, even when the item itself is updated.
    while (b->find_data_name(name, 0, &group)) {
      mark(group.entry, 1);
      sqlst_queue_item_reference(nullptr, group.record, sqlst_role.reads, 1);
    }
    return marked;
  }
  if (!db()) return 0;
  // The name is no known data item, so a system variable is looked for next. If that fails too, an
  // unresolved object is stored, so the reference is still visible in the repository.
  uint32_t r = db_find(db(), m.SystemVariable, name, nullptr, 0);
  if (!r) r = commonst_find_or_store_checked(db(), m.UnresolvedObject, name, nullptr, 0, 7, kSiteUnresolved);
  if (r) sqlst_add_pending_relation(r, role);
  return r;
}

}  // namespace
