/* Optional and empty parts in sequence, so that lookaheads are read through nullable symbols. */
%token ident number
%expect-rr 1
%%
decls: %empty                                 { 1 }
     | decls decl                             { 2 }
     ;
decl: mods type names init ';'                { 3 }
    | mods ident '(' params ')' body          { 4 }
    | 'p' pair '.'                            { 40 }
    ;
pair: x opt_bang                              { 41 }
    ;
x: 'k'                                        { 42 }
 | 'k' 'k'                                    { 43 }
 ;
opt_bang: %empty                              { 44 }
        | '!'                                 { 45 }
        ;
mods: %empty                                  { 5 }
    | mods mod                                { 6 }
    ;
mod: 's'                                      { 7 }
   | 'c'                                      { 8 }
   ;
type: 'i' opt_star                            { 9 }
    | 'v'                                     { 10 }
    ;
opt_star: %empty                              { 11 }
        | opt_star '*'                        { 12 }
        ;
names: ident opt_dim                          { 13 }
     | names ',' ident opt_dim                { 14 }
     ;
opt_dim: %empty                               { 15 }
       | '[' opt_num ']'                      { 16 }
       ;
opt_num: %empty                               { 17 }
       | number                               { 18 }
       ;
init: %empty                                  { 19 }
    | '=' value                               { 20 }
    ;
value: number                                 { 21 }
     | ident                                  { 22 }
     | '{' values '}'                         { 23 }
     ;
values: %empty                                { 24 }
      | value_list opt_comma                  { 25 }
      ;
value_list: value                             { 26 }
          | value_list ',' value              { 27 }
          ;
opt_comma: %empty                             { 28 }
         | ','                                { 29 }
         ;
params: %empty                                { 30 }
      | param_list                            { 31 }
      ;
param_list: mods type ident                   { 32 }
          | param_list ',' mods type ident    { 33 }
          ;
body: ';'                                     { 34 }
    | '{' decls stmts '}'                     { 35 }
    ;
stmts: %empty                                 { 36 }
     | stmts ident opt_args ';'               { 37 }
     ;
opt_args: %empty                              { 38 }
        | '(' values ')'                      { 39 }
        ;
