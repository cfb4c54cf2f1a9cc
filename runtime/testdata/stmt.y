/* Statements with an error rule; "SUB ;" switches to the grammar inner. */
%token SET "SET" SUB "SUB" END "END" ident number
%%
prog: %empty                      { 1 }
    | prog stmt                   { 2 }
    ;
stmt: "SET" ident '=' number ';'  { 3 }
    | error ';'                   { 4 }
    | "SUB" ';'                   { 5 }
    ;
