/* A sub-grammar: identifiers up to END, whose reduction pops the parser. */
%token END "END" ident
%%
body: items "END"                 { 1 }
    ;
items: %empty                     { 2 }
     | items ident                { 3 }
     ;
