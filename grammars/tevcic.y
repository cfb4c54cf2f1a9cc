/* CICS resource tables: DFHFCT, DFHPPT and DFHPCT macros and other statements, each ended by
   the lexer's endline. The mark after the last operand gives a statement's end position; a PCT
   entry ends only for TYPE=ENTRY (or no TYPE), so TYPE=INITIAL and FINAL relate nothing. */
%token ident number quoted_string label endline
%token DFHFCT "DFHFCT" DFHPPT "DFHPPT" DFHPCT "DFHPCT" TYPE "TYPE" ENTRY "ENTRY"
%token DATASET "DATASET" FILE "FILE" DSNAME "DSNAME" PROGRAM "PROGRAM" TRANSID "TRANSID" MAPSET "MAPSET"
%%
source: stmts                                   { 1 }
      ;
stmts: %empty                                   { 2 }
     | stmts stmt                               { 3 }
     ;
stmt: statement mark endline                    { 4 }
    | endline                                   { 5 }
    | error endline                             { 6 }
    ;
mark: %empty                                    { 7 }
    ;
statement: fct_stmt | ppt_stmt | pct_stmt | other_stmt
         ;
lab: label                                      { 9 }
   ;
atom: ident | number | quoted_string | ENTRY
    ;
type_value: atom | DATASET | FILE | PROGRAM | TRANSID | MAPSET
          ;
value: atom
     | '(' atoms ')'
     ;
atoms: atom
     | atoms atom
     | atoms '.'
     ;
gen_op: ident '=' value                         { 101 }
      | ident                                   { 102 }
      ;

/* DFHFCT */
fct_start: DFHFCT                               { 10 }
         | lab DFHFCT                           { 11 }
         ;
fct_stmt: fct_start fct_ops
        | fct_start TYPE '=' type_value fct_ops
        ;
fct_ops: %empty
       | fct_ops fct_op
       ;
fct_op: DATASET '=' fct_name                    { 103 }
      | FILE '=' fct_name                       { 104 }
      | DSNAME '=' dsname                       { 105 }
      | gen_op
      | PROGRAM '=' value                       { 106 }
      | TRANSID '=' value                       { 107 }
      | MAPSET '=' value                        { 108 }
      ;
fct_name: ident                                 { 12 }
        ;
dsname: dsparts                                 { 14 }
      ;
dsparts: ident                                  { 13 }
       | dsparts '.' ident                      { 15 }
       ;

/* DFHPPT */
ppt_start: DFHPPT                               { 20 }
         | lab DFHPPT                           { 21 }
         ;
ppt_stmt: ppt_start ppt_ops
        | ppt_start TYPE '=' type_value ppt_ops
        ;
ppt_ops: %empty
       | ppt_ops ppt_op
       ;
ppt_op: PROGRAM '=' prog_name                   { 109 }
      | MAPSET '=' mapset_name                  { 110 }
      | gen_op
      | DATASET '=' value                       { 111 }
      | FILE '=' value                          { 112 }
      | DSNAME '=' value                        { 113 }
      | TRANSID '=' value                       { 114 }
      ;

/* DFHPCT */
pct_start: DFHPCT                               { 30 }
         | lab DFHPCT                           { 31 }
         ;
pct_stmt: pct_start TYPE '=' ENTRY pct_ops      { 32 }
        | pct_start pct_ops                     { 33 }
        | pct_start TYPE '=' ident gen_ops
        ;
pct_ops: %empty
       | pct_ops pct_op
       ;
pct_op: TRANSID '=' tran_name                   { 115 }
      | PROGRAM '=' prog_name                   { 116 }
      | MAPSET '=' mapset_name                  { 117 }
      | gen_op
      | DATASET '=' value                       { 118 }
      | FILE '=' value                          { 119 }
      | DSNAME '=' value                        { 120 }
      ;
gen_ops: %empty
       | gen_ops gen_op
       ;
tran_name: ident                                { 34 }
         | number                               { 37 }
         ;
prog_name: ident                                { 35 }
         ;
mapset_name: ident                              { 36 }
           ;

/* Any other statement: END, PRINT, unknown macros */
other_stmt: other_start gen_ops
          ;
other_start: ident                              { 40 }
           | lab ident                          { 41 }
           ;
