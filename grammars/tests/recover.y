/* Statements and blocks with error recovery at statement, block and parenthesis level. */
%token ident number PRINT "PRINT" WHILE "WHILE" DO "DO" DONE "DONE"
%expect 1
%%
program: stmts                        { 1 }
       ;
stmts: %empty                         { 2 }
     | stmts stmt                     { 3 }
     ;
stmt: ident '=' expr ';'              { 4 }
    | "PRINT" exprs ';'               { 5 }
    | WHILE expr DO stmts DONE        { 6 }
    | '{' stmts '}'                   { 7 }
    | '{' error '}'                   { 8 }
    | error ';'                       { 9 }
    | ';'                             { 10 }
    ;
exprs: expr                           { 11 }
     | exprs ',' expr                 { 12 }
     ;
expr: term                            { 13 }
    | expr '+' term                   { 14 }
    | expr '-' term                   { 15 }
    ;
term: factor                          { 16 }
    | term '*' factor                 { 17 }
    ;
factor: ident                         { 18 }
      | number                        { 19 }
      | '(' expr ')'                  { 20 }
      | '(' error ')'                 { 21 }
      | ident '(' exprs ')'           { 22 }
      ;
