/* Test grammar of the SQL lexer's tests: statements of any tokens ended by ';'. COMMIT is a
   keyword only where a statement starts, EXEC_SQL may start a statement. */
%token ident number quoted_string
%token EXEC_SQL "EXEC_SQL"
%token COMMIT "COMMIT"
%token CREATE "CREATE" TABLE "TABLE" CHAR "CHAR" DEC "DEC" SELECT "SELECT" FROM "FROM"
%token ALIAS "ALIAS" ALL "ALL" COLUMN "COLUMN" DATABASE "DATABASE" FOREIGN "FOREIGN" INDEX "INDEX"
%token LIKE "LIKE" PRIMARY "PRIMARY" SQL "SQL" STOGROUP "STOGROUP" SYNONYM "SYNONYM" UNIQUE "UNIQUE"
%token VIEW "VIEW"
%%
source: stmts                 { 1 }
      ;
stmts: %empty                 { 2 }
     | stmts stmt             { 3 }
     ;
stmt: COMMIT ';'              { 4 }
    | items ';'               { 5 }
    | EXEC_SQL ';'            { 6 }
    | error ';'               { 7 }
    ;
items: item                   { 8 }
     | items item             { 9 }
     ;
item: ident | number | quoted_string | word
    | '(' | ')' | ',' | '.' | '+' | '-' | ':' | '*' | '=' | '<' | '>' | '/' | '!' | '&' | '?' | '|'
    ;
word: CREATE | TABLE | CHAR | DEC | SELECT | FROM | ALIAS | ALL | COLUMN | DATABASE | FOREIGN | INDEX
    | LIKE | PRIMARY | SQL | STOGROUP | SYNONYM | UNIQUE | VIEW
    ;
