/* subsql: a sub-select of an EXEC SQL block, pushed by sql (and by subsql itself) after the
   "( SELECT" that opens it. It reads the rest of the sub-select up to and including its closing
   ')', after which it pops itself; the outer grammar goes on with the token after the ')'. */
%token ident number quoted_string
%token EXEC_SQL "EXEC_SQL"
%token ALIAS "ALIAS" ALL "ALL" COLUMN "COLUMN" DATABASE "DATABASE" FOREIGN "FOREIGN" INDEX "INDEX"
%token LIKE "LIKE" PRIMARY "PRIMARY" SQL "SQL" STOGROUP "STOGROUP" SYNONYM "SYNONYM" TABLE "TABLE"
%token UNIQUE "UNIQUE" VIEW "VIEW"
%token AND "AND" AS "AS" BETWEEN "BETWEEN" BY "BY" CASE "CASE" CROSS "CROSS" CURRENT "CURRENT"
%token DISTINCT "DISTINCT" ELSE "ELSE" END "END" ESCAPE "ESCAPE" EXCEPT "EXCEPT" EXISTS "EXISTS"
%token FETCH "FETCH" FROM "FROM" FULL "FULL" GROUP "GROUP" HAVING "HAVING" IN "IN" INNER "INNER"
%token INTERSECT "INTERSECT" IS "IS" JOIN "JOIN" LEFT "LEFT" NOT "NOT" NULL "NULL" OF "OF" ON "ON"
%token OR "OR" ORDER "ORDER" OUTER "OUTER" RIGHT "RIGHT" SELECT "SELECT" THEN "THEN" UNION "UNION"
%token WHEN "WHEN" WHERE "WHERE"
%%
subselect: select_rest union_tail order_opt ')'  { 1 }
         | error                                 { 2 }
         ;
union_tail: %empty
          | union_tail set_op SELECT select_rest
          ;
set_op: UNION | UNION ALL | EXCEPT | EXCEPT ALL | INTERSECT | INTERSECT ALL
      ;
select_rest: distinct_opt select_list from_clause where_opt group_opt having_opt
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
from_clause: FROM from_list                      { 3 }
           ;
from_list: table_ref
         | from_list ',' table_ref
         | from_list join_op table_ref ON cond
         | from_list CROSS JOIN table_ref
         ;
join_op: JOIN | INNER JOIN | LEFT JOIN | LEFT OUTER JOIN | RIGHT JOIN | RIGHT OUTER JOIN
       | FULL JOIN | FULL OUTER JOIN
       ;
table_ref: tr_start ident corr                   { 4 }
         | tr_start ident '.' ident corr         { 5 }
         | tr_start subquery corr
         ;
tr_start: %empty                                 { 6 }
        ;
corr: %empty
    | ident                                      { 7 }
    | AS ident                                   { 8 }
    ;
where_opt: %empty
         | WHERE cond
         ;
group_opt: %empty
         | GROUP BY expr_list
         ;
having_opt: %empty
          | HAVING cond
          ;
order_opt: %empty
         | ORDER BY order_list
         | FETCH fetch_words
         ;
order_list: order_item
          | order_list ',' order_item
          ;
order_item: expr
          | expr ident
          ;
fetch_words: %empty
           | fetch_words ident
           | fetch_words number
           ;
qname: ident                                     { 10 }
     | ident '.' ident                           { 11 }
     | ident '.' ident '.' ident                 { 12 }
     | ident '.' ident '.' ident '.' ident       { 13 }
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
primary: qname                                   { 14 }
       | number                                  { 15 }
       | quoted_string                           { 16 }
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
subquery: '(' SELECT                             { 17 }
        ;
