// SQL statement lifecycle, positions and pending relations (see sqlst.h).
#include "sqlst.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "repository/commonlx.h"
#include "repository/commonst.h"
#include "repository/loader.h"
#include "repository/velt.h"
#include "runtime/kpmsg.h"
#include "runtime/kptrace.h"
#include "sqllx.h"

// Carries one SQL statement from its start to its stored construct. sqlst_begin_statement clears
// the state, then the parser's calls set the kind, the positions and the current name, while
// column references and relations are gathered because no construct exists yet.
// sqlst_end_statement stores the construct, matches the references against the target and FROM
// tables, writes the pending relations and empties the per-statement lists. The column cache and
// synonyms live on across statements until sqlst_reset, so a table created in one statement can
// supply columns to the next.
SqlstPosition sqlst_position;
// Empty until sqlst_set_relationships runs. With null roles, column references and pending
// relations are dropped.
SqlRoles sqlst_role{};
char sqlst_kind[SQLST_KIND_SIZE];
char sqlst_name[SQLST_NAME_SIZE];
// Tells how to read sqlst_name: nonzero means a data item of the host program, zero an SQL name.
// Both are set together, so code that writes the name must set this too.
int8_t sqlst_host_variable = 0;
char sqlst_target[SQLST_NAME_SIZE];
int8_t sqlst_select_seen = 0;
// The construct the next one is chained after. It moves on only when a store gives back a record.
uint32_t sqlst_last_construct = 0;
uint32_t sqlst_context = 0;
// Null until a storing statement begins. The functions here that write to the repository test it
// or the handle passed to them, and do nothing without one.
DB_HANDLE *sqlst_db = nullptr;
char sqlst_source[256];

namespace {

constexpr int16_t kMsgNoDatabase = 1;
constexpr int16_t kMsgNoOwner = 46;
constexpr int16_t kMsgEndBeforeStart = 170;
constexpr int16_t kMsgMappedStart = 172;
constexpr int16_t kMsgNameTooLong = 980;
constexpr int16_t kMsgPendingFull = 962;
constexpr int16_t kSiteRelate = 2201;
constexpr int16_t kSiteUnqualifiedTable = 2202;
constexpr int16_t kSiteUnqualifiedColumn = 2203;

// Column names that are functions, keywords or formats rather than columns.
constexpr const char *kBuiltinNames[] = {
    "ASC",     "AVG",    "COUNT",       "DESC",      "EUR",    "EXIST",   "EXISTS", "JIS",   "LOCAL",
    "MAX",     "MIN",    "SUM",         "CHAR",      "DATE",   "DAY",     "DAYS",   "DECIMAL", "DIGITS",
    "FLOAT",   "HEX",    "HOUR",        "INTEGER",   "ISO",    "LENGTH",  "MICROSECOND", "MINUTE",
    "MONTH",   "SECOND", "SUBSTR",      "TIME",      "TIMESTAMP", "USA",  "VALUE",  "VARGRAPPHIC", "YEAR",
    "VARGRAPHIC",
};

std::vector<std::string> name_list;
// Column references not resolved yet. Plain lists hold "SALARY", qualified ones hold "E SALARY"
// with a blank between qualifier and column. A resolved entry is blanked and stays in its list, so
// empty strings must be skipped.
std::vector<std::string> plain_reads, plain_updates, qualified_reads, qualified_updates, from_list;
KP_TREE correlations = nullptr;
// Maps a bare table name to its record and its own tree of columns. Destroying this tree does not
// free those inner trees; sqlst_reset does that first.
KP_TREE column_cache = nullptr;
KP_TREE synonyms = nullptr;
// Relations waiting for the statement's construct; the first pending_count entries are in use.
PendingRelation pending[SQLST_PENDING_MAX];
int16_t pending_count = 0;
KP_OLIST *published_constructs = nullptr, *published_lines = nullptr, *published_expansions = nullptr;

void copy_text(char *dest, size_t size, const char *text) {
  snprintf(dest, size, "%s", text ? text : "");
}

// Start of the line on which the statement starts.
void map_start() {
  SqlstPosition &pos = sqlst_position;
  // The binding may supply its own history map; without one, the lexer's is used.
  pos.mapped_start = pos.history_map ? pos.history_map(pos.start) : sqllx_history_map(pos.start);
  // A line cannot start after the statement on it, so such a mapping is reported, though the value
  // is kept.
  if (pos.mapped_start > pos.start) kp_msg(nullptr, 0, kMsgMappedStart, 3, static_cast<long>(pos.start_line));
}

// Relates the construct to the record, or keeps the pair pending when there is no construct yet.
void relate_or_pend(uint32_t construct, DB_TYPE *rel, uint32_t record) {
  if (construct)
    sqlst_relate(sqlst_db, rel, construct, record, 0);
  else
    sqlst_add_pending_relation(record, rel);
}

// Matches the held names against one table's columns. A match is blanked, so the first table tried
// that has the column gets it, and the order in which sqlst_end_statement offers the tables
// decides.
void resolve_plain(std::vector<std::string> &list, KP_TREE tree, uint32_t construct, DB_TYPE *rel) {
  for (std::string &name : list) {
    if (name.empty()) continue;
    if (KP_TNODE *n = kp_tfind(tree, name.c_str())) {
      uint32_t column;
      memcpy(&column, n->data, sizeof column);
      relate_or_pend(construct, rel, column);
      name.clear();
    }
  }
}

// Resolves each reference through its own qualifier. With E standing for EMP, "E SALARY" is looked
// up in EMP's columns. If it is not found, the entry shrinks to "SALARY" and has no blank any
// more, so a second pass skips it and it ends as an unqualified column.
void resolve_qualified(std::vector<std::string> &list, uint32_t construct, DB_TYPE *rel) {
  for (std::string &entry : list) {
    size_t blank = entry.find(' ');
    if (blank == std::string::npos) continue;
    std::string qualifier = entry.substr(0, blank), column = entry.substr(blank + 1);
    KP_TREE tree = sqlst_table_columns(qualifier.c_str(), 1);
    KP_TNODE *n = tree ? kp_tfind(tree, column.c_str()) : nullptr;
    if (n) {
      uint32_t record;
      memcpy(&record, n->data, sizeof record);
      relate_or_pend(construct, rel, record);
      entry.clear();
    } else {
      entry = column;
    }
  }
}

// Entries still held become unqualified columns (a qualified entry by its column name alone).
void store_leftovers(std::vector<std::string> &list, uint32_t construct, DB_TYPE *rel) {
  for (const std::string &entry : list) {
    size_t blank = entry.find(' ');
    std::string name = blank == std::string::npos ? entry : entry.substr(blank + 1);
    // With no construct the name is just dropped, and the list is emptied either way.
    if (!name.empty() && construct) sqlst_store_unqualified_column(name.c_str(), construct, rel);
  }
  list.clear();
}

void forget_correlations() {
  if (correlations) kp_tdestroy(correlations);
  correlations = nullptr;
}

// While the binding is parsing a source again, the construct should exist already, so it is looked
// for instead of being stored anew.
uint32_t store(DB_HANDLE *db, ConstructInfo info, int8_t mode) {
  const SqlBinding *b = sqlbind();
  if (b->reparsing && b->find_construct && b->reparsing()) return b->find_construct(db, info, mode);
  return commonst_store_construct(db, info, mode);
}

// Fills the record passed to the store. The start and end positions go into start_line and
// end_line, the line number goes into line, and the start of the line travels in spare. Type and
// text are kept as pointers, so they must stay valid until the store has returned.
ConstructInfo construct_info(const SqlSourceContext &ctx, const char *type, const char *text, int16_t length,
                             KP_OLIST *constructs, KP_OLIST *lines, int32_t line, int16_t column, int32_t start,
                             int32_t end, int32_t line_start) {
  ConstructInfo info{};
  info.type = type;
  info.text = text;
  info.length = length;
  info.pending = constructs;
  info.lines = lines;
  info.expansion_pending = ctx.expansions;
  info.start_line = start;
  info.end_line = end;
  // The construct hangs under the source the binding reports, or under the program noted when the
  // statement began.
  info.chain_head = ctx.source ? ctx.source : sqlst_context;
  info.previous = sqlst_last_construct;
  info.file_code = ctx.file_code;
  info.copybook_code = ctx.copybook_code;
  info.program_code = ctx.program_code;
  info.line = line;
  info.column = column;
  info.instance = ctx.occurrence;
  info.spare = static_cast<uint32_t>(line_start);
  return info;
}

}  // namespace

// ---- statement life ----

int16_t sqlst_begin_statement(const char *source_name) {
  // Severity 10 stops the work: no new statement is begun, and sqlst_end_statement stores nothing
  // either.
  if (kp_maxsev == 10) return 0;
  const SqlBinding *b = sqlbind();
  const bool storing = sqlbind_storing();
  // The owner qualifies names written without one, so it must be known before something is stored.
  if (storing && !owner) {
    kp_msg(nullptr, 0, kMsgNoOwner, 10, source_name ? source_name : "");
    return 0;
  }
  commonlx_text_mark(COMMONLX_TEXT_RESET);
  if (storing) {
    if (b->database) sqlst_db = b->database();
    // Must come before the first reference, as the pending functions compare roles with the ones
    // set here.
    sqlst_set_relationships();
    copy_text(sqlst_source, sizeof sqlst_source, source_name);
    for (char *p = sqlst_source; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    sqlst_context = b->current_program ? b->current_program() : 0;
  }
  if (!syntax_only && loader_input && loader_input->column == 0 && loader_input->line == 0) {
    SqlSourceContext ctx;
    sqlst_current_lists(&ctx);
    sqlst_line_record(1, 0, ctx.lines);
  }
  kp_seterrfn(commonlx_report_syntax);
  sqllx_init();
  // Tested again because the setup above may itself have raised the severity.
  if (kp_maxsev == 10) return 0;
  sqlst_last_construct = b->last_construct ? b->last_construct() : 0;
  commonlx_text_mark(COMMONLX_TEXT_RESET);
  sqllx_open_literal = 0;
  sqlst_position.previous_end = 0;
  pending_count = 0;
  // Made once and then kept, so that what earlier statements defined stays known. Correlation
  // names hold for one statement and are dropped instead.
  if (!column_cache) column_cache = kp_tinit();
  if (!synonyms) synonyms = kp_tinit();
  forget_correlations();
  return 1;
}

int16_t sqlst_set_relationships() {
  VeltModel &m = ConstructModel;
  // The values are given by position, so their order must follow the fields of SqlRoles.
  sqlst_role = SqlRoles{m.reads, m.updates, m.defines, m.DB2Column, m.UnqualifiedDB2Column, m.isKeyedBy};
  return 1;
}

// Closes the statement and returns its new construct, or 0 if none was made. Whichever branch is
// taken, the clearing at the bottom runs, so nothing gathered for this statement reaches the next
// one.
uint32_t sqlst_end_statement(DB_HANDLE *db, KP_PIB *parser, const char *kind, int16_t, KP_OLIST *constructs,
                             KP_OLIST *lines) {
  SqlstPosition &pos = sqlst_position;
  uint32_t stored = 0;
  char text[COMMONLX_TEXT_SIZE];
  // Nothing is stored and no further message given, but the clearing below still takes place.
  if (kp_maxsev == 10) {
  } else if (!db) {
    kp_msg(nullptr, 0, kMsgNoDatabase, 10);
  } else if (pos.end < pos.start) {
    kp_msg(nullptr, 0, kMsgEndBeforeStart, 3);
  } else if (char *t = commonlx_text_take(parser, text, sizeof text); t && *t) {
    // Drops one leading blank from the collected text, so the stored statement starts with its
    // first word.
    if (*t == ' ') ++t;
    const SqlBinding *b = sqlbind();
    if (!sqlst_last_construct && b->last_construct) sqlst_last_construct = b->last_construct();
    pos.previous_end = pos.end;
    SqlSourceContext ctx;
    sqlst_current_lists(&ctx);
    std::string type = kind ? kind : "";
    ConstructInfo info = construct_info(ctx, type.c_str(), t, static_cast<int16_t>(strlen(t) + 1), constructs,
                                        lines, pos.start_line, pos.start_column, pos.start, pos.end, pos.mapped_start);
    // Kept for comparison: getting the same record back means that nothing new was made, and the
    // relations must not be added to the older construct.
    const uint32_t previous = sqlst_last_construct;
    uint32_t r = store(db, info, ctx.kind);
    // The store gives back the previous construct when it could not make a new one.
    if (r) sqlst_last_construct = r;
    if (r && r != previous) stored = r;
    sqlst_kind[0] = 0;
    if (stored) {
      // The target table gets the first claim on unqualified columns, before the FROM tables are
      // tried further down.
      sqlst_resolve_column_refs(db, stored, sqlst_target);
      sqlst_relate_table_name(sqlst_target);
      // Qualified references are resolved whether or not a correlation name was given, so that a
      // table-qualified column of a statement without a FROM clause finds its table too.
      sqlst_resolve_column_refs(db, stored, nullptr);
      if (correlations) {
        // The data of a correlation entry is the table name it stands for, so the real tables are
        // related and not the correlation names.
        for (KP_TNODE *n = kp_tfirst(correlations); n; n = kp_tnext(n))
          sqlst_relate_table_name(static_cast<const char *>(n->data));
      }
      // The FROM tables are tried in the order they were written. If two of them have the column
      // SALARY, the first one gets it and the entry is blank for the second.
      for (size_t i = 0; i < from_list.size(); ++i) {
        std::string table = from_list[i];
        sqlst_resolve_column_refs(db, stored, table.c_str());
        sqlst_relate_table_name(table.c_str());
      }
      // Must follow the steps above, since resolving columns and relating table names can
      // themselves add pending relations.
      for (int16_t i = 0; i < pending_count; ++i)
        sqlst_relate(db, pending[i].relationship, stored, pending[i].record, 0);
      // Data item references were handed to the binding through add_pending, so it gets the
      // construct to attach them to.
      if (b->flush_pending) b->flush_pending(stored);
    }
  }
  pending_count = 0;
  sqlst_select_seen = 0;
  sqlst_target[0] = 0;
  forget_correlations();
  from_list.clear();
  // Column references nothing resolved become unqualified columns of this statement; those of a
  // statement that was not stored are dropped rather than given to an earlier one.
  store_leftovers(plain_reads, stored, sqlst_role.reads);
  store_leftovers(plain_updates, stored, sqlst_role.updates);
  store_leftovers(qualified_reads, stored, sqlst_role.reads);
  store_leftovers(qualified_updates, stored, sqlst_role.updates);
  name_list.clear();
  return stored;
}

// ---- kind and positions ----

void sqlst_set_kind(const char *text) {
  if (!text) text = "";
  // A kind that is too long is reported and the previous one stays in place; it is not cut short.
  if (strlen(text) >= sizeof sqlst_kind) {
    kp_msg(nullptr, 0, kMsgNameTooLong, 5, static_cast<int>(sizeof sqlst_kind - 1), text);
    return;
  }
  strcpy(sqlst_kind, text);
}

// Sets the kind and, in most cases, the start of the statement. A statement opened as EXEC SQL
// keeps its start when its real kind becomes known, so that going from "EXEC SQL" to "SQL SELECT"
// leaves the EXEC SQL words within the statement.
int16_t sqlst_set_kind_at(KP_PIB *parser, KP_SYMBOL *token, const char *text) {
  if (!text) text = "";
  if (strcasecmp(sqlst_kind, "EXEC SQL") == 0 && strcasecmp(text, "EXEC SQL") != 0) {
    sqlst_set_kind(text);
    return 0;
  }
  sqlst_set_kind(text);
  SqlstPosition &pos = sqlst_position;
  if (token) {
    pos.start_line = token->line;
    pos.start_column = token->column;
  }
  // The start must be set before map_start, which derives the line start from it.
  pos.start = commonst_position_stack(parser, nullptr, COMMONST_POS_START);
  map_start();
  return 0;
}

// The old end is saved first, which lets sqlst_sync_position tell whether a statement has ended
// since the current start.
int16_t sqlst_mark_end(KP_PIB *parser) {
  sqlst_position.previous_end = sqlst_position.end;
  sqlst_position.end = commonst_position_stack(parser, nullptr, COMMONST_POS_END);
  return 0;
}

int16_t sqlst_set_unknown(KP_PIB *parser) {
  sqlst_set_kind("UNKNOWN");
  // Both ends go to the end of the previous symbol, leaving the token that was not understood
  // outside.
  sqlst_position.end = sqlst_position.previous_end = commonst_position_stack(parser, nullptr, COMMONST_POS_PREV_END);
  return 0;
}

// Moves the start offset alone; the line, column and mapped start keep their values.
int16_t sqlst_mark_token(KP_PIB *parser) {
  sqlst_position.start = commonst_position_stack(parser, nullptr, COMMONST_POS_START);
  return 0;
}

int16_t sqlst_sync_position(KP_PIB *, KP_INPUT *stream) {
  SqlstPosition &pos = sqlst_position;
  // Moves the start to the saved input position only when the previous end is not before the
  // current start. Otherwise the statement at that start is still open and must keep it.
  if (pos.previous_end < pos.start || !stream) return 0;
  pos.start = stream->saved.offset;
  pos.start_line = stream->saved.line + 1;
  pos.start_column = stream->saved.column;
  map_start();
  return 0;
}

void sqlst_clear_kind() { sqlst_set_kind("UNKNOWN"); }

int16_t sqlst_line_record(int32_t line, int32_t line_start, KP_OLIST *lines) {
  if (!sqlst_db || !lines) return 0;
  return commonst_line_record(sqlst_db, line, line_start, lines);
}

// Keeps the caller's lists for sqlst_current_lists, which falls back on them when the binding has
// no publish_position. The pointers are not owned here and must stay valid until replaced or
// reset.
void sqlst_publish_lists(KP_OLIST *constructs, KP_OLIST *lines, KP_OLIST *expansions) {
  published_constructs = constructs;
  published_lines = lines;
  published_expansions = expansions;
}

void sqlst_current_lists(SqlSourceContext *out) {
  *out = SqlSourceContext{};
  // A binding that reports its own position fills the whole context, and the published lists are
  // then ignored.
  if (sqlbind()->publish_position) {
    sqlbind()->publish_position(out);
    return;
  }
  out->constructs = published_constructs;
  out->lines = published_lines;
  out->expansions = published_expansions;
  out->source = sqlst_context;
  out->file_code = static_cast<int16_t>(atoi(current_file_code));
}

// ---- names ----

int16_t sqlst_qualified_name(KP_SYMBOL *first, KP_SYMBOL *last, int16_t host) {
  std::string name;
  // Joins the token texts from first to last, both included: "PAYROLL", "." and "EMP" give
  // "PAYROLL.EMP". If last is not in the chain, the walk ends with the chain.
  for (KP_SYMBOL *t = first; t; t = t->next) {
    if (t->text) name += t->text;
    if (t == last) break;
  }
  if (name.size() >= sizeof sqlst_name) {
    kp_msg(nullptr, 0, kMsgNameTooLong, 5, static_cast<int>(sizeof sqlst_name - 1), name);
    // A name that is too long is reported and becomes empty, because a shortened one could match
    // another object.
    name.clear();
  }
  strcpy(sqlst_name, name.c_str());
  sqlst_host_variable = static_cast<int8_t>(host);
  if (!host && sqlst_name[0] == ':') {
    sqlst_host_variable = 1;
    // Moves the text one place left over the colon. The old length is the right count, as it
    // covers the remaining characters and the terminator: 7 bytes for ":EMP-ID".
    memmove(sqlst_name, sqlst_name + 1, strlen(sqlst_name));
  }
  return 0;
}

// Command 1 starts a new list with the current name and 2 adds to it; other values leave the list
// alone.
int16_t sqlst_name_list(int16_t command) {
  if (command == 1) name_list.clear();
  if (command == 1 || command == 2) name_list.emplace_back(sqlst_name);
  return 0;
}

// Gives out the list itself, so handlers can swap it into a local one and leave this one empty.
std::vector<std::string> &sqlst_name_entries() { return name_list; }

// ---- references and relations ----

int16_t sqlst_add_pending_reference(const char *qualifier, const char *column, DB_TYPE *role) {
  if (!column) return 1;
  const bool reads = role && role == sqlst_role.reads, updates = role && role == sqlst_role.updates;
  // Unresolved names are kept just for reads and updates. Other roles, such as defines, have no
  // list and are passed over.
  if (!reads && !updates) return 1;
  if (qualifier)
    (reads ? qualified_reads : qualified_updates).push_back(std::string(qualifier) + " " + column);
  else
    (reads ? plain_reads : plain_updates).emplace_back(column);
  return 1;
}

// Finds the columns of a table by whatever name the statement uses: a correlation name if the
// caller allows it, then a synonym, then the cache, and last the repository. Null means no columns
// are known, and callers then keep the reference unresolved.
KP_TREE sqlst_table_columns(const char *name, int16_t correlation) {
  if (!name) return nullptr;
  std::string key = name;
  if (correlation && correlations)
    if (KP_TNODE *n = kp_tfind(correlations, name)) key = static_cast<const char *>(n->data);
  if (KP_TNODE *s = synonyms ? kp_tfind(synonyms, key.c_str()) : nullptr) {
    std::string table = static_cast<const char *>(s->data);
    if (KP_TNODE *c = column_cache ? kp_tfind(column_cache, table.c_str()) : nullptr)
      return static_cast<SqlCachedTable *>(c->data)->columns;
    uint32_t object = 0;
    return sqlst_load_table_columns(sqlst_db, table.c_str(), &object);
  }
  // True when the name was the table's own and not a different correlation name. Only then is the
  // table recorded as read here: for E standing for EMP, "EMP" differs from "E" and no relation is
  // added.
  const bool own_name = key == name;
  if (KP_TNODE *c = column_cache ? kp_tfind(column_cache, key.c_str()) : nullptr) {
    SqlCachedTable *entry = static_cast<SqlCachedTable *>(c->data);
    if (own_name) sqlst_add_pending_relation(entry->object, sqlst_role.reads);
    return entry->columns;
  }
  uint32_t object = 0;
  KP_TREE tree = sqlst_load_table_columns(sqlst_db, key.c_str(), &object);
  if (tree && own_name) sqlst_add_pending_relation(object, sqlst_role.reads);
  return tree;
}

// Builds a cache entry from the repository by going from the unqualified table to its first
// instance and on to the columns that instance defines. A table without columns is not cached, so
// it is tried again on the next request.
KP_TREE sqlst_load_table_columns(DB_HANDLE *db, const char *table, uint32_t *out_table) {
  if (out_table) *out_table = 0;
  VeltModel &m = ConstructModel;
  if (!db || !table || !*table || !m.UnqualifiedDB2Table) return nullptr;
  uint32_t unqualified = db_find(db, m.UnqualifiedDB2Table, table, nullptr, 0);
  if (!unqualified) return nullptr;
  uint32_t *instances = db_findrel(db, m.hasInstances, unqualified);
  // When several owners have a table of this name, the first instance listed supplies the columns.
  uint32_t instance = instances ? instances[0] : 0;
  db_freeresult(instances);
  if (!instance) return nullptr;
  uint32_t *columns = db_findrel(db, m.defines, instance);
  if (!columns || !columns[0]) {
    db_freeresult(columns);
    return nullptr;
  }
  if (!column_cache) column_cache = kp_tinit();
  SqlCachedTable entry{instance, kp_tinit()};
  kp_tstore(column_cache, table, &entry, sizeof entry, 1);
  char key[1024];
  for (uint32_t *c = columns; *c; ++c) {
    key[0] = 0;
    if (!db_read(db, *c, key, nullptr, 0)) continue;
    // A column key starts with the column name, so cutting "SALARY EMP 12" at the first blank
    // leaves "SALARY", the form that references use.
    if (char *blank = strchr(key, ' ')) *blank = 0;
    kp_tstore(entry.columns, key, c, sizeof *c, 0);
  }
  db_freeresult(columns);
  if (out_table) *out_table = instance;
  return entry.columns;
}

// With a table name, the plain references are tried against that table; with null, the qualified
// ones are settled through their qualifiers. An empty name does nothing. A construct of 0 means
// the statement is not stored yet, and the relations found are kept pending.
int16_t sqlst_resolve_column_refs(DB_HANDLE *, uint32_t construct, const char *table) {
  if (table) {
    if (!*table) return 1;
    KP_TREE tree = sqlst_table_columns(table, 0);
    if (!tree) return 1;
    resolve_plain(plain_reads, tree, construct, sqlst_role.reads);
    resolve_plain(plain_updates, tree, construct, sqlst_role.updates);
    return 1;
  }
  resolve_qualified(qualified_reads, construct, sqlst_role.reads);
  resolve_qualified(qualified_updates, construct, sqlst_role.updates);
  // Without a construct the names still left become unqualified columns now, with pending
  // relations, and the lists are emptied. With one, they stay for store_leftovers at the statement
  // end.
  if (!construct) {
    for (auto *list : {&qualified_reads, &qualified_updates}) {
      DB_TYPE *rel = list == &qualified_reads ? sqlst_role.reads : sqlst_role.updates;
      for (const std::string &name : *list)
        if (!name.empty()) sqlst_store_unqualified_column(name.c_str(), 0, rel);
      list->clear();
    }
  }
  return 1;
}

// Relates the program and the statement to a table as read. A cached table gives its own record;
// otherwise the unqualified table is used and stored if missing. The statement's part goes to the
// pending list, so calls must come before that list is written out.
int16_t sqlst_relate_table_name(const char *name) {
  if (!name || !*name) return 1;
  uint32_t object = 0;
  if (KP_TNODE *c = column_cache ? kp_tfind(column_cache, name) : nullptr)
    object = static_cast<SqlCachedTable *>(c->data)->object;
  else if (sqlst_db)
    object = commonst_find_or_store_checked(sqlst_db, ConstructModel.UnqualifiedDB2Table, name, nullptr, 0, 7,
                                            kSiteUnqualifiedTable);
  if (!object) return 1;
  sqlbind_relate_to_program(object, sqlst_role.reads);
  sqlst_add_pending_relation(object, sqlst_role.reads);
  return 1;
}

// Last resort for a column no table claimed. Builtin names are left out here, since words such as
// COUNT or DATE reach the lists like column names do.
int16_t sqlst_store_unqualified_column(const char *name, uint32_t construct, DB_TYPE *relationship) {
  if (!name || !*name || sqlst_builtin_name(name) || !sqlst_db) return 0;
  uint32_t column = commonst_find_or_store_checked(sqlst_db, ConstructModel.UnqualifiedDB2Column, name, nullptr, 0,
                                                   7, kSiteUnqualifiedColumn);
  if (!column) return 0;
  relate_or_pend(construct, relationship, column);
  return 1;
}

// Adds a relation to be written when the construct exists. It returns 1 only when a new entry was
// made, so a duplicate or merged relation gives 0 just as a failure does.
int16_t sqlst_add_pending_relation(uint32_t record, DB_TYPE *relationship) {
  if (!record || !relationship) return 0;
  DB_TYPE *reads = sqlst_role.reads, *updates = sqlst_role.updates;
  const bool access = relationship == reads || relationship == updates;
  for (int16_t i = 0; i < pending_count; ++i) {
    PendingRelation &p = pending[i];
    if (p.record != record) continue;
    if (p.relationship == relationship) return 0;
    // Reads and updates of one record merge into one relation, updates winning; other
    // relationships of the record come in addition.
    if (access && (p.relationship == reads || p.relationship == updates)) {
      // A record read first and updated later ends as one entry with updates; in the other order
      // the entry stays as it is. A defines entry for the same record is kept beside it.
      if (p.relationship == reads && relationship == updates) p.relationship = updates;
      return 0;
    }
  }
  // The list has a fixed size. A relation beyond it is reported with the record's key and not
  // kept.
  if (pending_count >= SQLST_PENDING_MAX) {
    char key[1024] = "";
    if (sqlst_db) db_read(sqlst_db, record, key, nullptr, 0);
    kp_msg(nullptr, 0, kMsgPendingFull, 7, SQLST_PENDING_MAX, key);
    return 0;
  }
  pending[pending_count++] = {record, relationship};
  return 1;
}

// Relates two records unless they are related already; force skips that test and the checks for
// null arguments. A missing database or argument returns 1, as there is nothing to report.
int16_t sqlst_relate(DB_HANDLE *db, DB_TYPE *relationship, uint32_t from, uint32_t to, int16_t force) {
  if (!db) return 1;
  if (force) return commonst_relate_checked(db, relationship, from, to, 7, kSiteRelate);
  if (!relationship || !from || !to) return 1;
  // An answer of 1 is taken as not yet related; sqlst_relate_to_program takes 2 as related.
  // Repeated calls therefore do not add the same relation again.
  if (db_isrel(db, relationship, from, to) == 1) return commonst_relate_checked(db, relationship, from, to, 7, kSiteRelate);
  return 1;
}

int16_t sqlst_relate_to_program(uint32_t record, DB_TYPE *relationship) {
  if (!record || !sqlst_db) return 1;
  const SqlBinding *b = sqlbind();
  uint32_t program = b->current_program ? b->current_program() : 0;
  uint32_t subject = program ? program : sqlst_context;
  if (!subject || !relationship) return 1;
  VeltModel &m = ConstructModel;
  // A program declares the objects its statements define, so this one relationship is exchanged;
  // the others are used as given.
  sqlst_relate(sqlst_db, relationship == m.defines ? m.declares : relationship, subject, record, 0);
  // The program's reads or updates of the unqualified record move to this instance.
  uint32_t *general = db_findrel(sqlst_db, m.hasInstances->inverse, record);
  uint32_t unqualified = general ? general[0] : 0;
  db_freeresult(general);
  if (!unqualified) return 1;
  for (DB_TYPE *rel : {m.reads, m.updates}) {
    // The program may have used the table by its bare name before this instance was known. If it
    // read the unqualified EMP, that relation is removed and a read of the instance is made in its
    // place, so the use is not counted twice.
    if (db_isrel(sqlst_db, rel, subject, unqualified) == 2) {
      db_unrel(sqlst_db, rel, subject, unqualified);
      sqlst_relate(sqlst_db, rel, subject, record, 0);
    }
  }
  return 1;
}

int16_t sqlst_queue_item_reference(void *, uint32_t record, DB_TYPE *relationship, int16_t mark) {
  VeltModel &m = ConstructModel;
  // Data items have relationships of their own: a read becomes references and an update becomes
  // modifies, while others pass unchanged. Without an add_pending hook the reference is dropped.
  DB_TYPE *rel = relationship == m.reads ? m.references : relationship == m.updates ? m.modifies : relationship;
  if (sqlbind()->add_pending) sqlbind()->add_pending(record, rel, mark);
  return 1;
}

// Stores a comment found while SQL is parsed and chains it after the last construct, so that the
// next statement follows it.
uint32_t sqlst_store_comment(const char *type, const char *text, int16_t length, KP_OLIST *constructs,
                             KP_OLIST *lines, int32_t line, int16_t column, int32_t start, int32_t end,
                             int32_t line_start) {
  DB_HANDLE *db = sqlst_db;
  if (!db) return 0;
  SqlSourceContext ctx;
  sqlst_current_lists(&ctx);
  ConstructInfo info =
      construct_info(ctx, type, text, length, constructs, lines, line, column, start, end, line_start);
  // Turns the context's mode into the matching pending one: the found chain stays a found mode,
  // and other kinds use the find mode.
  int8_t mode = ctx.kind == COMMONST_FOUND_CHAIN ? COMMONST_FOUND_PENDING : COMMONST_FIND_PENDING;
  uint32_t r = store(db, info, mode);
  if (r) sqlst_last_construct = r;
  return r;
}

// For a caller that keeps its own chain: the head, the previous construct and the file code come
// as arguments, and the statement state here is neither read nor changed. last must not be null,
// and it moves on only when the store succeeds.
uint32_t sqlst_store_source_comment(DB_HANDLE *db, uint32_t chain_head, uint32_t *last, int16_t file_code,
                                    const char *type, const char *text, int16_t length, KP_OLIST *constructs,
                                    KP_OLIST *lines, int32_t line, int16_t column, int32_t start, int32_t end,
                                    int32_t line_start) {
  if (!db) return 0;
  ConstructInfo info{};
  info.type = type;
  info.text = text;
  info.length = length;
  info.pending = constructs;
  info.lines = lines;
  info.start_line = start;
  info.end_line = end;
  info.chain_head = chain_head;
  info.previous = *last;
  info.file_code = file_code;
  info.line = line;
  info.column = column;
  info.spare = static_cast<uint32_t>(line_start);
  uint32_t r = commonst_store_construct(db, info, COMMONST_FIND_PENDING);
  if (r) *last = r;
  return r;
}

int16_t sqlst_builtin_name(const char *name) {
  if (!name) return 0;
  // The comparison ignores case, so "count" is found as well as "COUNT".
  for (const char *b : kBuiltinNames)
    if (strcasecmp(b, name) == 0) return 1;
  return 0;
}

int16_t sqlst_pending_count() { return pending_count; }
const PendingRelation *sqlst_pending() { return pending; }
// Makes the cache on demand, so callers can use the tree without testing it, even before the first
// statement begins.
KP_TREE sqlst_column_cache() {
  if (!column_cache) column_cache = kp_tinit();
  return column_cache;
}
// The tree behind this pointer may be null, as it is after each statement; code that adds a
// correlation must create it first.
KP_TREE *sqlst_correlations() { return &correlations; }
KP_TREE *sqlst_synonyms() {
  if (!synonyms) synonyms = kp_tinit();
  return &synonyms;
}
// A null name is kept as an empty one, which the resolving functions skip.
void sqlst_from_append(const char *table) { from_list.emplace_back(table ? table : ""); }

// Returns the module to its state before the first statement, including the cache and synonyms
// that outlive single statements.
void sqlst_reset() {
  sqlst_position = SqlstPosition{};
  sqlst_role = SqlRoles{};
  sqlst_kind[0] = sqlst_name[0] = sqlst_target[0] = sqlst_source[0] = 0;
  sqlst_host_variable = sqlst_select_seen = 0;
  sqlst_last_construct = sqlst_context = 0;
  sqlst_db = nullptr;
  name_list.clear();
  plain_reads.clear();
  plain_updates.clear();
  qualified_reads.clear();
  qualified_updates.clear();
  from_list.clear();
  forget_correlations();
  if (column_cache) {
    // The cache nodes hold handles to the column trees, so these must be destroyed while the cache
    // can still be walked; afterwards their handles would be lost.
    for (KP_TNODE *n = kp_tfirst(column_cache); n; n = kp_tnext(n))
      kp_tdestroy(static_cast<SqlCachedTable *>(n->data)->columns);
    kp_tdestroy(column_cache);
  }
  column_cache = nullptr;
  if (synonyms) kp_tdestroy(synonyms);
  synonyms = nullptr;
  pending_count = 0;
  published_constructs = published_lines = published_expansions = nullptr;
  // Comes after the trees are gone, since the open objects in sqlobj.cc may still hold handles to
  // them.
  sqlobj_reset();
}
