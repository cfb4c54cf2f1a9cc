/* The test loader's grammar: statements of words and numbers, each ended by a period. */
%token ident number
%%
source: lines                 { 1 }
      ;
lines: %empty                 { 2 }
     | lines stmt             { 3 }
     ;
stmt: ident words '.'         { 4 }
    | error '.'               { 5 }
    ;
words: %empty                 { 6 }
     | words ident            { 7 }
     | words number           { 8 }
     ;
