/* Expressions with precedence and associativity, assignments and calls. */
%token NUM ident
%right '='
%left '|'
%left '&'
%nonassoc '<' '>' EQ
%left '+' '-'
%left '*' '/' '%'
%right '^'
%right UMINUS '!'
%%
input: %empty                         { 1 }
     | input line                     { 2 }
     ;
line: ';'                             { 3 }
    | exp ';'                         { 4 }
    ;
exp: NUM                              { 10 }
   | ident                            { 11 }
   | ident '=' exp                    { 12 }
   | exp '|' exp                      { 13 }
   | exp '&' exp                      { 14 }
   | exp '<' exp                      { 15 }
   | exp '>' exp                      { 16 }
   | exp EQ exp                       { 17 }
   | exp '+' exp                      { 18 }
   | exp '-' exp                      { 19 }
   | exp '*' exp                      { 20 }
   | exp '/' exp                      { 21 }
   | exp '%' exp                      { 22 }
   | exp '^' exp                      { 23 }
   | '-' exp %prec UMINUS             { 24 }
   | '!' exp                          { 25 }
   | '(' exp ')'                      { 26 }
   | ident '(' args ')'               { 27 }
   | ident '(' ')'                    { 28 }
   ;
args: exp                             { 30 }
    | args ',' exp                    { 31 }
    ;
