/* sql: an EXEC SQL ... END-EXEC block of a COBOL program (table file p_sql.pdf), pushed by the
   COBOL grammars at EXEC SQL and popped by the END-EXEC rule, a default reduction, so that the
   token after END-EXEC is read by the COBOL grammar. Statements of a block are separated by ';'.
   Each statement's head keyword is reduced with the next token as lookahead, so that the keyword
   is the top token; what is not analysed is read as a run of any tokens. A sub-select in
   parentheses is handed to the subsql grammar after its SELECT; subsql returns after the ')'. */
%token ident number quoted_string
%token EXEC_SQL "EXEC_SQL"
%token ALIAS "ALIAS" ALL "ALL" COLUMN "COLUMN" DATABASE "DATABASE" FOREIGN "FOREIGN" INDEX "INDEX"
%token LIKE "LIKE" PRIMARY "PRIMARY" SQL "SQL" STOGROUP "STOGROUP" SYNONYM "SYNONYM" TABLE "TABLE"
%token UNIQUE "UNIQUE" VIEW "VIEW"
%token ALTER "ALTER" AND "AND" AS "AS" BEGIN "BEGIN" BETWEEN "BETWEEN" BY "BY" CASE "CASE"
%token CLOSE "CLOSE" COMMENT "COMMENT" COMMIT "COMMIT" CONSTRAINT "CONSTRAINT" CREATE "CREATE"
%token CROSS "CROSS" CURRENT "CURRENT" CURSOR "CURSOR" DECLARE "DECLARE" DELETE "DELETE"
%token DESCRIBE "DESCRIBE" DISTINCT "DISTINCT" DROP "DROP" DSN "DSN" ELSE "ELSE" END "END"
%token END_EXEC "END-EXEC" ESCAPE "ESCAPE" EXCEPT "EXCEPT" EXEC "EXEC" EXECUTE "EXECUTE"
%token EXISTS "EXISTS" EXPLAIN "EXPLAIN" FETCH "FETCH" FOR "FOR" FROM "FROM" FULL "FULL"
%token GRANT "GRANT" GROUP "GROUP" HAVING "HAVING" IN "IN" INCLUDE "INCLUDE" INNER "INNER"
%token INSERT "INSERT" INTERSECT "INTERSECT" INTO "INTO" IS "IS" JOIN "JOIN" KEY "KEY"
%token LABEL "LABEL" LEFT "LEFT" LOCK "LOCK" NOT "NOT" NULL "NULL" OF "OF" ON "ON" OPEN "OPEN"
%token OR "OR" ORDER "ORDER" OUTER "OUTER" PLAN "PLAN" PREPARE "PREPARE" REFERENCES "REFERENCES"
%token RENAME "RENAME" REVOKE "REVOKE" RIGHT "RIGHT" ROLLBACK "ROLLBACK" RUN "RUN" SELECT "SELECT"
%token SET "SET" STATEMENT "STATEMENT" TABLESPACE "TABLESPACE" THEN "THEN" TO "TO" UNION "UNION"
%token UPDATE "UPDATE" USE "USE" VALUES "VALUES" WHEN "WHEN" WHENEVER "WHENEVER" WHERE "WHERE"
%token WITH "WITH"
%expect 3
%%
block: exec_head body more END_EXEC               { 4 }
     ;
exec_head: exec_kw SQL
         | EXEC_SQL                               { 5 }
         ;
exec_kw: EXEC                                     { 7 }
       ;
more: %empty
    | more stmt_end next_start body
    ;
stmt_end: ';'                                     { 3 }
        ;
next_start: %empty                                { 2 }
          ;
body: select_stmt | insert_stmt | update_stmt | delete_stmt
    | create_table | create_index | create_view | create_alias | create_synonym
    | create_database | create_stogroup | create_tablespace
    | alter_stmt | drop_stmt | comment_stmt | grant_stmt | revoke_stmt | lock_stmt | declare_stmt
    | other_stmt
    | error                                     { 6 }
    | %empty
    ;

/* ---- statement heads ---- */
k_alter_table: ALTER                            { 10 }
             ;
k_alter_index: ALTER                            { 11 }
             ;
k_alter_stogroup: ALTER                         { 12 }
                ;
k_alter_tablespace: ALTER                       { 13 }
                  ;
k_begin: BEGIN                                  { 14 }
       ;
k_close: CLOSE                                  { 15 }
       ;
k_comment: COMMENT                              { 16 }
         ;
k_commit: COMMIT                                { 17 }
        ;
k_create_alias: CREATE                          { 18 }
              ;
k_create_database: CREATE                       { 19 }
                 ;
k_create_index: CREATE                          { 20 }
              ;
k_create_stogroup: CREATE                       { 21 }
                 ;
k_create_synonym: CREATE                        { 22 }
                ;
k_create_table: CREATE                          { 23 }
              ;
k_create_tablespace: CREATE                     { 24 }
                   ;
k_create_view: CREATE                           { 25 }
             ;
k_declare: DECLARE                              { 26 }
         ;
k_delete: DELETE                                { 27 }
        ;
k_describe: DESCRIBE                            { 28 }
          ;
k_drop: DROP                                    { 29 }
      ;
k_dsn: DSN                                      { 30 }
     ;
k_end: END                                      { 31 }
     ;
k_execute: EXECUTE                              { 32 }
         ;
k_explain: EXPLAIN                              { 33 }
         ;
k_fetch: FETCH                                  { 34 }
       ;
k_grant: GRANT                                  { 35 }
       ;
k_include: INCLUDE                              { 36 }
         ;
k_insert: INSERT                                { 37 }
        ;
k_label: LABEL                                  { 38 }
       ;
k_lock: LOCK                                    { 39 }
      ;
k_open: OPEN                                    { 40 }
      ;
k_prepare: PREPARE                              { 41 }
         ;
k_rename: RENAME                                { 42 }
        ;
k_revoke: REVOKE                                { 43 }
        ;
k_rollback: ROLLBACK                            { 44 }
          ;
k_run: RUN                                      { 45 }
     ;
k_select: SELECT                                { 46 }
        ;
k_set: SET                                      { 47 }
     ;
k_update: UPDATE                                { 48 }
        ;
k_whenever: WHENEVER                            { 49 }
          ;

/* ---- statements read without analysis ---- */
other_stmt: k_begin DECLARE rest
          | k_close rest
          | k_commit rest
          | k_describe rest
          | k_dsn rest
          | k_end rest
          | k_execute rest
          | k_explain rest
          | k_fetch rest
          | k_include include_name rest
          | k_label ON rest
          | k_open rest
          | k_prepare rest
          | k_rename rest
          | k_rollback rest
          | k_run rest
          | k_set rest
          | k_whenever rest
          | ident rest
          ;

include_name: ident                               { 162 }
            ;

/* ---- SELECT, INSERT, UPDATE, DELETE ---- */
select_stmt: k_select select_rest union_tail order_opt tail_opt
           ;
sel_kw: SELECT                                  { 50 }
      ;
union_tail: %empty
          | union_tail set_op SELECT select_rest
          ;
set_op: UNION | UNION ALL | EXCEPT | EXCEPT ALL | INTERSECT | INTERSECT ALL
      ;
select_rest: distinct_opt select_list into_opt from_clause where_opt group_opt having_opt
           ;
distinct_opt: %empty | DISTINCT | ALL
            ;
select_list: '*'
           | select_items
           ;
select_items: select_item
            | select_items ',' select_item
            ;
select_item: expr
           | expr AS ident
           | expr ident
           | ident '.' '*'
           ;
into_opt: %empty
        | INTO host_list
        ;
host_list: host_var
         | host_list ',' host_var
         ;
host_var: qname                                   { 160 }
        | qname qname                             { 161 }
        ;
from_clause: FROM from_list                     { 51 }
           ;
from_list: table_ref
         | from_list ',' table_ref
         | from_list join_op table_ref ON cond
         | from_list CROSS JOIN table_ref
         ;
join_op: JOIN | INNER JOIN | LEFT JOIN | LEFT OUTER JOIN | RIGHT JOIN | RIGHT OUTER JOIN
       | FULL JOIN | FULL OUTER JOIN
       ;
table_ref: tr_start ident corr                  { 52 }
         | tr_start ident '.' ident corr        { 53 }
         | tr_start subquery corr
         ;
tr_start: %empty                                { 54 }
        ;
corr: %empty
    | ident                                     { 55 }
    | AS ident                                  { 56 }
    ;
where_opt: %empty
         | WHERE cond
         | WHERE CURRENT OF ident
         ;
group_opt: %empty
         | GROUP BY expr_list
         ;
having_opt: %empty
          | HAVING cond
          ;
order_opt: %empty
         | ORDER BY order_list
         ;
order_list: order_item
          | order_list ',' order_item
          ;
order_item: expr
          | expr ident
          ;
tail_opt: %empty
        | tail_kw rest
        ;
tail_kw: FOR | WITH | FETCH
       ;

insert_stmt: k_insert INTO insert_table insert_cols insert_end insert_source
           ;
insert_table: qname                             { 60 }
            ;
insert_cols: %empty
           | '(' update_cols ')'
           ;
update_cols: update_col
           | update_cols ',' update_col
           ;
update_col: qname                               { 61 }
          ;
insert_end: %empty                              { 62 }
          ;
insert_source: VALUES row_list
             | sel_kw select_rest union_tail
             ;
row_list: '(' expr_list ')'
        | row_list ',' '(' expr_list ')'
        ;

update_stmt: k_update update_table SET set_list where_opt
           ;
update_table: qname                             { 63 }
            ;
set_list: set_item
        | set_list ',' set_item
        ;
set_item: update_col '=' expr
        ;

delete_stmt: k_delete FROM delete_table where_opt
           ;
delete_table: qname corr                        { 64 }
            ;

/* ---- CREATE ---- */
create_table: k_create_table TABLE table_name table_body     { 70 }
            ;
table_name: qname                               { 71 }
          ;
table_body: '(' elements ')' rest
          | LIKE qname rest                     { 72 }
          ;
elements: element
        | elements ',' element
        ;
element: column_def
       | PRIMARY KEY '(' key_list ')'           { 73 }
       | foreign_key REFERENCES qname attrs
       | UNIQUE '(' key_list ')'
       | CONSTRAINT ident constraint
       ;
constraint: PRIMARY KEY '(' key_list ')'        { 78 }
          | foreign_key REFERENCES qname attrs
          | UNIQUE '(' key_list ')'
          | ident '(' attr_parens ')'
          ;
foreign_key: FOREIGN KEY key_name_opt '(' key_list ')'       { 74 }
           ;
key_name_opt: %empty | ident
            ;
column_def: ident attrs                         { 75 }
          ;
key_list: qname                                 { 76 }
        | key_list ',' qname                    { 77 }
        ;
/* Column attributes: any tokens up to the ',' or ')' that ends the element. */
attrs: %empty
     | attrs attr
     ;
attr: word | '(' attr_parens ')'
    ;
attr_parens: %empty
           | attr_parens attr
           | attr_parens ','
           ;

create_index: k_create_index unique_opt INDEX index_name ON index_table '(' index_cols ')' rest   { 80 }
            ;
unique_opt: %empty
          | UNIQUE                              { 81 }
          ;
index_name: qname                               { 82 }
          ;
index_table: qname                              { 83 }
           ;
index_cols: index_col
          | index_cols ',' index_col
          ;
index_col: ident                                { 84 }
         | ident ident                          { 85 }
         ;

create_view: k_create_view VIEW view_name view_cols AS sel_kw select_rest union_tail tail_opt   { 86 }
           ;
view_name: qname                                { 87 }
         ;
view_cols: %empty
         | '(' name_list ')'                    { 88 }
         ;
name_list: qname                                { 150 }
         | name_list ',' qname                  { 151 }
         ;

create_alias: k_create_alias ALIAS alias_name FOR alias_table rest
            ;
alias_name: qname                               { 89 }
          ;
alias_table: qname                              { 90 }
           ;
create_synonym: k_create_synonym SYNONYM ident FOR qname     { 91 }
              ;
create_database: k_create_database DATABASE ident rest       { 92 }
               ;
create_stogroup: k_create_stogroup STOGROUP ident rest       { 93 }
               ;
create_tablespace: k_create_tablespace TABLESPACE rest
                 ;

/* ---- ALTER, DROP, COMMENT ON, LOCK ---- */
alter_stmt: k_alter_table TABLE alter_name rest
          | k_alter_index INDEX rest
          | k_alter_stogroup STOGROUP rest
          | k_alter_tablespace TABLESPACE rest
          ;
alter_name: qname                               { 94 }
          ;
drop_stmt: k_drop TABLE qname rest              { 95 }
         | k_drop VIEW qname rest               { 96 }
         | k_drop ALIAS qname rest              { 97 }
         | k_drop SYNONYM qname rest            { 98 }
         | k_drop drop_other rest
         ;
drop_other: INDEX | TABLESPACE | DATABASE | STOGROUP | ident
          ;
comment_stmt: k_comment ON TABLE qname rest     { 100 }
            | k_comment ON ALIAS qname rest     { 101 }
            | k_comment ON COLUMN qname rest    { 102 }
            | k_comment ON VIEW qname rest      { 103 }
            | k_comment ON comment_other rest
            ;
comment_other: INDEX | TABLESPACE | ident
             ;
lock_stmt: k_lock TABLE qname rest              { 104 }
         ;

/* ---- GRANT and REVOKE ---- */
grant_stmt: k_grant privileges ON grant_object TO rest
          | k_grant privileges TO rest          { 110 }
          | k_grant USE OF rest                 { 111 }
          ;
revoke_stmt: k_revoke privileges ON revoke_object FROM rest
           | k_revoke privileges FROM rest      { 112 }
           | k_revoke USE OF rest               { 113 }
           ;
grant_object: table_list                        { 114 }
            | TABLE table_list                  { 115 }
            | DATABASE rest_names               { 116 }
            | PLAN rest_names                   { 117 }
            ;
revoke_object: table_list                       { 118 }
             | TABLE table_list                 { 119 }
             | DATABASE rest_names              { 120 }
             | PLAN rest_names                  { 121 }
             ;
table_list: qname                               { 152 }
          | table_list ',' qname                { 153 }
          ;
rest_names: ident
          | rest_names ',' ident
          ;
privileges: privilege
          | privileges ',' privilege
          ;
privilege: priv_word
         | priv_word '(' name_list ')'
         ;
priv_word: ident | ALL | SELECT | INSERT | UPDATE | DELETE | ALTER | INDEX | REFERENCES | DROP
         | EXECUTE | RUN | ALL ident
         ;

/* ---- DECLARE ---- */
declare_stmt: k_declare qname CURSOR hold_opt FOR cursor_source     { 130 }
            | k_declare qname STATEMENT rest                        { 131 }
            | k_declare qname declare_table '(' elements ')'        { 133 }
            | k_declare qname ',' rest
            | k_declare qname ident rest
            ;
declare_table: TABLE                            { 132 }
             ;
hold_opt: %empty
        | WITH ident
        ;
cursor_source: sel_kw select_rest union_tail order_opt tail_opt
             | ident
             ;

/* ---- names and expressions ---- */
qname: ident                                    { 140 }
     | ident '.' ident                          { 141 }
     | ident '.' ident '.' ident                { 142 }
     | ident '.' ident '.' ident '.' ident      { 143 }
     ;
cond: cond OR cond_and
    | cond_and
    ;
cond_and: cond_and AND cond_not
        | cond_not
        ;
cond_not: NOT cond_not
        | predicate
        ;
predicate: expr compare expr
         | expr not_opt LIKE expr escape_opt
         | expr not_opt IN '(' expr_list ')'
         | expr not_opt IN subquery
         | expr not_opt BETWEEN expr AND expr
         | expr IS not_opt NULL
         | EXISTS subquery
         | '(' cond ')'
         ;
not_opt: %empty | NOT
       ;
escape_opt: %empty | ESCAPE expr
          ;
compare: '=' | '<' | '>' | '<' '>' | '<' '=' | '>' '=' | '!' '='
       ;
expr_list: expr
         | expr_list ',' expr
         ;
expr: expr '+' term
    | expr '-' term
    | expr '|' '|' term
    | expr number
    | term
    ;
term: term '*' factor
    | term '/' factor
    | factor
    ;
factor: primary
      | '-' primary
      | '+' primary
      ;
primary: qname                                  { 144 }
       | number                                 { 145 }
       | quoted_string                          { 146 }
       | NULL
       | ident '(' ')'
       | ident '(' '*' ')'
       | ident '(' DISTINCT expr ')'
       | ident '(' expr_list ')'
       | LEFT '(' expr_list ')'
       | RIGHT '(' expr_list ')'
       | CURRENT ident
       | CASE whens else_opt END
       | CASE expr simple_whens else_opt END
       | '(' expr ')'
       | subquery
       ;
whens: WHEN cond THEN expr
     | whens WHEN cond THEN expr
     ;
simple_whens: WHEN expr THEN expr
            | simple_whens WHEN expr THEN expr
            ;
else_opt: %empty | ELSE expr
        ;
subquery: '(' SELECT                            { 147 }
        ;

/* ---- runs of tokens ---- */
rest: %empty
    | rest rest_token
    ;
rest_token: word | ',' | '(' | ')'
          ;
word: ident | number | quoted_string | keyword
    | '.' | ':' | '*' | '=' | '<' | '>' | '+' | '-' | '/' | '!' | '&' | '?' | '|' | '[' | ']'
    | '{' | '}' | '\\'
    ;
keyword: EXEC_SQL | ALIAS | ALL | COLUMN | DATABASE | FOREIGN | INDEX | LIKE | PRIMARY | SQL
       | STOGROUP | SYNONYM | TABLE | UNIQUE | VIEW | ALTER | AND | AS | BEGIN | BETWEEN | BY | CASE
       | CLOSE | COMMENT | COMMIT | CONSTRAINT | CREATE | CROSS | CURRENT | CURSOR | DECLARE | DELETE
       | DESCRIBE | DISTINCT | DROP | DSN | ELSE | END | ESCAPE | EXCEPT | EXEC | EXECUTE | EXISTS
       | EXPLAIN | FETCH | FOR | FROM | FULL | GRANT | GROUP | HAVING | IN | INCLUDE | INNER
       | INSERT | INTERSECT | INTO | IS | JOIN | KEY | LABEL | LEFT | LOCK | NOT | NULL | OF | ON
       | OPEN | OR | ORDER | OUTER | PLAN | PREPARE | REFERENCES | RENAME | REVOKE | RIGHT
       | ROLLBACK | RUN | SELECT | SET | STATEMENT | TABLESPACE | THEN | TO | UNION | UPDATE | USE
       | VALUES | WHEN | WHENEVER | WHERE | WITH
       ;
