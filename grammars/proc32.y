/* proc32: the PROCEDURE DIVISION, and copybook text that holds procedure statements.
 *
 * Pushed by the main grammar at the PROCEDURE keyword (or at the first token of copybook text);
 * pops itself (2, 3) with the first token after the division (IDENTIFICATION, ID or the end of
 * input) as lookahead, so that the main grammar reads it again.
 *
 * The division is read as a flat sequence of units: paragraph and section headers, sentences,
 * DECLARATIVES. A sentence is a flat list of items ended by a period: statements, IF with its
 * condition, ELSE, THEN, WHEN, conditional phrases (ON SIZE ERROR, AT END, INVALID KEY ...), scope
 * terminators (END-IF ...) and NEXT SENTENCE are items of their own, each stored as a statement of
 * its kind; the scope recorder of the action routine nests them. So a missing scope terminator or
 * an unusual nesting never makes a syntax error, and every statement is reduced where it ends.
 *
 * Statement pairs: the first rule (18, 20, ... 133) is an empty rule reduced with the verb as
 * lookahead (stores the statement before it); the second (19, 21, ... 134) is reduced at the
 * statement's end. NOTE has three (62 at NOTE, 63 after it, by default, 64 at the end of its text).
 *
 * Other rules the action routine handles:
 *   1 division complete   2 pop after a division with header   3 pop of text without header
 *   16 pop after an error that no item recovered   4 period of a sentence (also ends the
 *   PROCEDURE DIVISION header)   5 PROCEDURE DIVISION header (PROCEDURE 3 below the top)
 *   8 DECLARATIVES.   9 paragraph or section name as lookahead   13 header name (2 below the
 *   top) and SECTION word or none   12 / 1179 paragraph / SECTION   11 header complete
 *   33 CONTINUE end   156 CALL   161 CALL target (top)   157 after it
 *   sending operands (top): 160 MOVE, 389 DISPLAY, 451 arithmetic operands, 452 condition
 *     operands, 460 CALL and ENTRY USING, 461 STRING, 464 UNSTRING source, 465 INSPECT operands,
 *     467 WRITE FROM, 468 SET sources, 487 EVALUATE subjects and WHEN objects, 488 PERFORM
 *     TIMES, FROM and BY, 489 DELIMITED BY, 530 subscripts, 814 CANCEL, 1000 EXHIBIT, EXAMINE,
 *     TRANSFORM, sort keys, report names, 1002 PROCEDURE DIVISION USING
 *   receiving operands (top): 994 MOVE targets, 1018 other receiving operands
 *   228 operands read and modified (tally counters, POINTER, VARYING and AFTER items)
 *   227 INSPECT subject (2 below the top), modified when 865 (REPLACING) or 1118 (CONVERTING)
 *   438 GIVING targets, 440 TO / FROM / BY / INTO targets (1 below the top)
 *   913 309 245 182 ADD TO, SUBTRACT FROM, MULTIPLY BY, DIVIDE INTO
 *   916 893 846 807 GIVING of ADD, SUBTRACT, MULTIPLY, DIVIDE
 *   file names (top): 168 CLOSE, 176 DELETE, 257 258 OPEN, 268 READ, 273 RETURN, 287 START,
 *     298 SORT/MERGE USING, 299 SORT/MERGE GIVING, 301 USE ON
 *   269 READ complete (file 5 below the top)   1060 INTO item (1 below the top)
 *   234 238 SORT / MERGE keyword, 235 sort file (5 below the top)
 *   270 276 316 WRITE / REWRITE / RELEASE keyword, 992 1052 1056 their FROM,
 *     271 277 317 their record (1 below the top)
 *   249 251 253 255 OPEN INPUT / OUTPUT / I-O / EXTEND
 *   178 IF (by default: ';' ignored in the condition)   179 condition complete
 *   187 ENTRY name   215 214 216 GO TO first name / further names / DEPENDING ON item
 *   262 PERFORM, 293 SORT INPUT, 296 SORT OUTPUT, 236 MERGE OUTPUT procedure, 407 THRU name
 *   190 EVALUATE   278 SEARCH   193 WHEN   219 IF   217 ELSE   345 353 352 359 scope
 *     terminators: others, END-IF, END-EVALUATE, END-SEARCH   365 END DECLARATIVES
 *   1137 EXIT PROGRAM   1050 SEARCH VARYING   279 its index (top)
 *   444 450 445 data names: first word, qualifier, done   446 952 447 procedure names
 *   201 EXEC (by default)   203 EXEC CICS   204 EXEC SQL   205 206 other EXEC begins / ends
 *   139 151 153 164 166 173 175 181 184 186 210 223 226 241 244 247 260 267 272 282 286 300
 *     303 305 308 312 error items and phrase keywords (recovery ends)
 */
%token greaterThanSymbol lessThanSymbol doublePlusSymbol quotationString ident a_ident number
%token a_number comment a_end noise doubleEqualSymbol

%token PROCEDURE "PROCEDURE" DIVISION "DIVISION" USING "USING" RETURNING "RETURNING"
%token IDENTIFICATION "IDENTIFICATION" ID "ID" SECTION "SECTION" DECLARATIVES "DECLARATIVES"
%token PROGRAM "PROGRAM" END "END"
%token ACCEPT "ACCEPT" ADD "ADD" ALTER "ALTER" CALL "CALL" CANCEL "CANCEL" CLOSE "CLOSE"
%token COMPUTE "COMPUTE" CONTINUE "CONTINUE" DELETE "DELETE" DISPLAY "DISPLAY" DIVIDE "DIVIDE"
%token ENTER "ENTER" ENTRY "ENTRY" EVALUATE "EVALUATE" EXIT "EXIT" GOBACK "GOBACK" GO "GO"
%token INITIALIZE "INITIALIZE" INSPECT "INSPECT" MERGE "MERGE" MOVE "MOVE" MULTIPLY "MULTIPLY"
%token NOTE "NOTE" OPEN "OPEN" PERFORM "PERFORM" READ "READ" RELEASE "RELEASE" RETURN "RETURN"
%token REWRITE "REWRITE" SEARCH "SEARCH" SET "SET" SORT "SORT" START "START" STOP "STOP"
%token STRING "STRING" SUBTRACT "SUBTRACT" UNSTRING "UNSTRING" WRITE "WRITE" IF "IF"
%token ELSE "ELSE" THEN "THEN" REMAINDER "REMAINDER" EXAMINE "EXAMINE" TRANSFORM "TRANSFORM"
%token EXHIBIT "EXHIBIT" EXEC "EXEC" EXECUTE "EXECUTE" CICS "CICS" SQL "SQL"
%token END_EXEC "END-EXEC" WHEN "WHEN" NEXT "NEXT" SENTENCE "SENTENCE" CONTROL "CONTROL"
%token READY "READY" RESET "RESET" TRACE "TRACE" SERVICE "SERVICE" RELOAD "RELOAD" USE "USE"
%token GENERATE "GENERATE" INITIATE "INITIATE" SUPPRESS "SUPPRESS" TERMINATE "TERMINATE"
%token PRINTING "PRINTING"
%token END_ACCEPT "END-ACCEPT" END_ADD "END-ADD" END_CALL "END-CALL" END_COMPUTE "END-COMPUTE"
%token END_DELETE "END-DELETE" END_DIVIDE "END-DIVIDE" END_EVALUATE "END-EVALUATE"
%token END_IF "END-IF" END_MULTIPLY "END-MULTIPLY" END_PERFORM "END-PERFORM"
%token END_READ "END-READ" END_RETURN "END-RETURN" END_REWRITE "END-REWRITE"
%token END_SEARCH "END-SEARCH" END_START "END-START" END_STRING "END-STRING"
%token END_SUBTRACT "END-SUBTRACT" END_UNSTRING "END-UNSTRING" END_WRITE "END-WRITE"
%token ON "ON" SIZE "SIZE" ERROR "ERROR" AT "AT" END_OF_PAGE "END-OF-PAGE" EOP "EOP"
%token INVALID "INVALID" KEY "KEY" OVERFLOW "OVERFLOW" EXCEPTION "EXCEPTION" NOT "NOT"
%token TO "TO" FROM "FROM" BY "BY" INTO "INTO" GIVING "GIVING" ROUNDED "ROUNDED"
%token CORRESPONDING "CORRESPONDING" CORR "CORR" OF "OF" IN "IN" FUNCTION "FUNCTION"
%token UPON "UPON" WITH "WITH" NO "NO" ADVANCING "ADVANCING" DATE "DATE" DAY "DAY"
%token DAY_OF_WEEK "DAY-OF-WEEK" TIME "TIME" REFERENCE "REFERENCE" CONTENT "CONTENT"
%token VALUE "VALUE" OMITTED "OMITTED" ADDRESS "ADDRESS" REEL "REEL" UNIT "UNIT"
%token REMOVAL "REMOVAL" REWIND "REWIND" LOCK "LOCK" RECORD "RECORD" INPUT "INPUT"
%token OUTPUT "OUTPUT" I_O "I-O" EXTEND "EXTEND" REVERSED "REVERSED" PROCEED "PROCEED"
%token THRU "THRU" THROUGH "THROUGH" TIMES "TIMES" UNTIL "UNTIL" VARYING "VARYING"
%token AFTER "AFTER" BEFORE "BEFORE" TEST "TEST" DEPENDING "DEPENDING" RUN "RUN"
%token CYCLE "CYCLE" PARAGRAPH "PARAGRAPH" PREVIOUS "PREVIOUS" ASCENDING "ASCENDING"
%token DESCENDING "DESCENDING" DUPLICATES "DUPLICATES" COLLATING "COLLATING"
%token SEQUENCE "SEQUENCE" IS "IS" ARE "ARE" DELIMITED "DELIMITED" DELIMITER "DELIMITER"
%token COUNT "COUNT" POINTER "POINTER" TALLYING "TALLYING" ALL "ALL" OR "OR" AND "AND"
%token REPLACING "REPLACING" CONVERTING "CONVERTING" FOR "FOR" CHARACTERS "CHARACTERS"
%token LEADING "LEADING" FIRST "FIRST" INITIAL "INITIAL" ALPHABETIC "ALPHABETIC"
%token ALPHABETIC_LOWER "ALPHABETIC-LOWER" ALPHABETIC_UPPER "ALPHABETIC-UPPER"
%token ALPHANUMERIC "ALPHANUMERIC" ALPHANUMERIC_EDITED "ALPHANUMERIC-EDITED"
%token NUMERIC "NUMERIC" NUMERIC_EDITED "NUMERIC-EDITED" DATA "DATA" TRUE "TRUE"
%token FALSE "FALSE" UP "UP" DOWN "DOWN" OFF "OFF" ANY "ANY" OTHER "OTHER" ALSO "ALSO"
%token GREATER "GREATER" LESS "LESS" EQUAL "EQUAL" THAN "THAN" POSITIVE "POSITIVE"
%token NEGATIVE "NEGATIVE" ZERO "ZERO" ZEROS "ZEROS" ZEROES "ZEROES" SPACE "SPACE"
%token SPACES "SPACES" HIGH_VALUE "HIGH-VALUE" HIGH_VALUES "HIGH-VALUES"
%token LOW_VALUE "LOW-VALUE" LOW_VALUES "LOW-VALUES" QUOTE "QUOTE" QUOTES "QUOTES"
%token NULL "NULL" NULLS "NULLS" NAMED "NAMED" CHANGED "CHANGED" UNTIL_FIRST "UNTIL-FIRST"
%token STANDARD "STANDARD" PROCEDURE_KW "PROCEDURES" DEBUGGING "DEBUGGING"
%token REPORTING "REPORTING" GLOBAL "GLOBAL" LINE "LINE" LINES "LINES" PAGE "PAGE"
%token SYSIN "SYSIN" ORDER "ORDER"

/* Benign, resolved by shifting: NOT after a complete condition continues it (IF, WHEN, EVALUATE,
   UNTIL, VARYING ... UNTIL: 5); ON and EXCEPTION after USE items, ON after sort keys, NEXT after
   READ f, PERFORM after EXIT, ';' after MOVE targets and other receiving lists (7). Resolved for the earlier rule: a name followed by OF or IN after
   PERFORM is a procedure name (2). */
%expect 12
%expect-rr 2
%start proc_top
%%
/* The last alternative is never completed: it puts the tokens that follow the division into the
   lookahead of the pop rules. */
proc_top: proc32
        | proc32 proc_follow
        ;
proc_follow: IDENTIFICATION | ID ;

proc32: proc_division                                    { 2 }
      | units                                            { 3 }
      | proc_header                                      { 16 }
      ;
proc_division: proc_header units_1                       { 1 }
             ;
proc_header: proc_head sentence_end ;
proc_head: PROCEDURE DIVISION proc_using gap             { 5 }
         ;
proc_using: %empty
          | USING proc_using_items
          | proc_using RETURNING data_name
          ;
proc_using_items: proc_using_item
                | proc_using_items proc_using_item
                ;
proc_using_item: proc_using_operand
               | BY REFERENCE | BY VALUE | REFERENCE | VALUE
               ;
proc_using_operand: data_name                           { 1002 }
                  ;
gap: %empty ;

/* Left recursive lists throughout: the parse stack stays flat over long divisions. */
units: %empty
     | units unit
     ;
units_1: unit
       | units_1 unit
       ;
unit: header
    | sentence
    | DECLARATIVES '.'                                   { 8 }
    ;
header: header_at header_line                            { 11 }
      ;
header_at: %empty                                        { 9 }
         ;
header_line: header_name section_opt '.'                 { 13 }
           ;
/* Area B names too: some older programs write paragraph names there. */
header_name: a_ident | a_number | ident | number ;
section_opt: %empty                                      { 12 }
           | section_word segment_opt
           ;
section_word: SECTION                                    { 1179 }
            ;
segment_opt: %empty | number ;

sentence: items sentence_end ;
sentence_end: '.'                                        { 4 }
            ;
items: item
     | items item
     ;
item: statement
    | if_item
    | else_item
    | then_item
    | when_item
    | phrase_item
    | end_item
    | next_item
    | ';'
    | error                                              { 139 }
    ;

/* Items that open or close conditional scopes. */
if_item: if_at if_head                                   { 96 }
       ;
if_at: %empty                                            { 95 }
     ;
if_head: if_scope condition                              { 179 }
       ;
if_scope: if_kw                                          { 219 }
        ;
if_kw: IF                                                { 178 }
     ;
else_item: else_at else_kw                               { 98 }
         ;
else_at: %empty                                          { 97 }
       ;
else_kw: ELSE                                            { 217 }
       ;
then_item: then_at THEN                                  { 100 }
         ;
then_at: %empty                                          { 99 }
       ;
when_item: when_at when_kw when_objects                  { 112 }
         ;
when_at: %empty                                          { 111 }
       ;
when_kw: WHEN                                            { 193 }
       ;
when_objects: when_object
            | when_objects when_object
            ;
when_object: cond_item | TRUE | FALSE | ANY | OTHER | THRU | THROUGH | ALSO ;
phrase_item: phrase_at phrase_words                      { 114 }
           ;
phrase_at: %empty                                        { 113 }
         ;
phrase_words: phrase_main
            | NOT phrase_main
            ;
phrase_main: ON SIZE ERROR | SIZE ERROR | AT END | END | AT END_OF_PAGE | END_OF_PAGE
           | AT EOP | EOP | INVALID KEY | INVALID | ON OVERFLOW | OVERFLOW | ON EXCEPTION
           | EXCEPTION
           ;
end_item: end_at end_word                                { 116 }
        ;
end_at: %empty                                           { 115 }
      ;
end_word: end_other                                      { 345 }
        | END_IF                                         { 353 }
        | END_EVALUATE                                   { 352 }
        | END_SEARCH                                     { 359 }
        | a_end DECLARATIVES                             { 365 }
        | a_end PROGRAM proc_word
        ;
end_other: END_ACCEPT | END_ADD | END_CALL | END_COMPUTE | END_DELETE | END_DIVIDE
         | END_MULTIPLY | END_PERFORM | END_READ | END_RETURN | END_REWRITE | END_START
         | END_STRING | END_SUBTRACT | END_UNSTRING | END_WRITE
         ;
next_item: next_at NEXT SENTENCE                         { 118 }
         ;
next_at: %empty                                          { 117 }
       ;

statement: accept_stmt | add_stmt | alter_stmt | call_stmt | cancel_stmt | close_stmt
         | compute_stmt | continue_stmt | delete_stmt | display_stmt | divide_stmt
         | enter_stmt | entry_stmt | evaluate_stmt | exit_stmt | goback_stmt | goto_stmt
         | initialize_stmt | inspect_stmt | merge_stmt | move_stmt | multiply_stmt | note_stmt
         | open_stmt | perform_stmt | read_stmt | release_stmt | return_stmt | rewrite_stmt
         | search_stmt | set_stmt | sort_stmt | start_stmt | stop_stmt | string_stmt
         | subtract_stmt | unstring_stmt | write_stmt | remainder_stmt | examine_stmt
         | transform_stmt | exhibit_stmt | exec_stmt | control_stmt | trace_stmt
         | service_stmt | use_stmt | generate_stmt | initiate_stmt | suppress_stmt
         | terminate_stmt
         ;

/* ACCEPT id [FROM DATE | DAY | DAY-OF-WEEK | TIME | mnemonic]. */
accept_stmt: accept_at ACCEPT receiving accept_from      { 19 }
           ;
accept_at: %empty                                        { 18 }
         ;
accept_from: %empty
           | accept_from_kw accept_source
           ;
accept_from_kw: FROM                                     { 164 }
              ;
accept_source: DATE | DAY | DAY_OF_WEEK | TIME | name ;

/* ADD, SUBTRACT, MULTIPLY, DIVIDE: sources, then TO / FROM / BY / INTO targets and GIVING. */
add_stmt: add_at ADD corr_opt arith_sources add_phrases  { 21 }
        ;
add_at: %empty                                           { 20 }
      ;
add_phrases: %empty
           | add_phrases add_to arith_targets
           | add_phrases add_giving giving_targets
           ;
add_to: TO                                               { 913 }
      ;
add_giving: GIVING                                       { 916 }
          ;
subtract_stmt: subtract_at SUBTRACT corr_opt arith_sources subtract_phrases  { 90 }
             ;
subtract_at: %empty                                      { 89 }
           ;
subtract_phrases: %empty
                | subtract_phrases subtract_from arith_targets
                | subtract_phrases subtract_giving giving_targets
                ;
subtract_from: FROM                                      { 309 }
             ;
subtract_giving: GIVING                                  { 893 }
               ;
multiply_stmt: multiply_at MULTIPLY arith_sources multiply_phrases  { 61 }
             ;
multiply_at: %empty                                      { 60 }
           ;
multiply_phrases: %empty
                | multiply_phrases multiply_by arith_targets
                | multiply_phrases multiply_giving giving_targets
                ;
multiply_by: BY                                          { 245 }
           ;
multiply_giving: GIVING                                  { 846 }
               ;
divide_stmt: divide_at DIVIDE arith_sources divide_phrases  { 39 }
           ;
divide_at: %empty                                        { 38 }
         ;
divide_phrases: %empty
              | divide_phrases divide_into arith_targets
              | divide_phrases BY arith_sources
              | divide_phrases divide_giving giving_targets
              ;
divide_into: INTO                                        { 182 }
           ;
divide_giving: GIVING                                    { 807 }
             ;
remainder_stmt: remainder_at REMAINDER giving_target     { 102 }
              ;
remainder_at: %empty                                     { 101 }
            ;
corr_opt: %empty
        | corr_word                                      { 184 }
        ;
corr_word: CORRESPONDING | CORR ;
arith_sources: arith_source
             | arith_sources arith_source
             ;
arith_source: arith_ref | literal ;
arith_ref: identifier                                    { 451 }
         ;
arith_targets: arith_target
             | arith_targets arith_target
             ;
arith_target: operand rounded_opt                        { 440 }
            ;
giving_targets: giving_target
              | giving_targets giving_target
              ;
giving_target: operand rounded_opt                       { 438 }
             ;
rounded_opt: %empty
           | ROUNDED                                     { 186 }
           ;

/* COMPUTE targets = expression (flat: subscripts and parentheses are items of it). */
compute_stmt: compute_at COMPUTE giving_targets equal_word arith_expr  { 31 }
            ;
compute_at: %empty                                       { 30 }
          ;
equal_word: '=' | EQUAL ;
arith_expr: arith_item
          | arith_expr arith_item
          ;
arith_item: expr_ref | literal | function_name_ref | '+' | '-' | '*' | '/' | '(' | ')' | ':' ;
expr_ref: qualified_name                                 { 452 }
        ;

/* ALTER p TO [PROCEED TO] q ... */
alter_stmt: alter_at ALTER alter_pairs                   { 23 }
          ;
alter_at: %empty                                         { 22 }
        ;
alter_pairs: alter_pair
           | alter_pairs alter_pair
           ;
alter_pair: procedure_name TO proceed_opt procedure_name ;
proceed_opt: %empty | PROCEED TO ;

/* CALL target [USING ...] [RETURNING x]. */
call_stmt: call_at call_head call_using call_returning  { 25 }
         ;
call_at: %empty                                          { 24 }
       ;
call_head: call_kw call_target                           { 157 }
         ;
call_kw: CALL                                            { 156 }
       ;
call_target: call_target_token                           { 161 }
           ;
call_target_token: identifier | quotationString ;
call_using: %empty
          | call_using_kw using_items
          ;
call_using_kw: USING                                     { 166 }
             ;
using_items: using_item
           | using_items using_item
           ;
using_item: using_operand | literal | BY REFERENCE | BY CONTENT | BY VALUE | REFERENCE
          | CONTENT | VALUE | OMITTED | ADDRESS OF identifier
          ;
using_operand: identifier                                { 460 }
             ;
call_returning: %empty | RETURNING receiving ;

cancel_stmt: cancel_at CANCEL cancel_operands            { 27 }
           ;
cancel_at: %empty                                        { 26 }
         ;
cancel_operands: cancel_operand
               | cancel_operands cancel_operand
               ;
cancel_operand: identifier                               { 814 }
              | quotationString
              ;

/* CLOSE files [REEL | UNIT] [WITH NO REWIND | WITH LOCK | FOR REMOVAL]. */
close_stmt: close_at CLOSE close_files                   { 29 }
          ;
close_at: %empty                                         { 28 }
        ;
close_files: close_file
           | close_files close_file
           | close_files close_option
           ;
close_file: file_name                                    { 168 }
          ;
close_option: REEL | UNIT | FOR REMOVAL | WITH NO REWIND | NO REWIND | WITH LOCK | LOCK ;

continue_stmt: continue_at CONTINUE                      { 33 }
             ;
continue_at: %empty                                      { 32 }
           ;

delete_stmt: delete_at DELETE delete_file record_opt     { 35 }
           ;
delete_at: %empty                                        { 34 }
         ;
delete_file: file_name                                   { 176 }
           ;
record_opt: %empty | RECORD ;

/* DISPLAY operands [UPON name] [WITH NO ADVANCING]. */
display_stmt: display_at DISPLAY display_items           { 37 }
            ;
display_at: %empty                                       { 36 }
          ;
display_items: display_item
             | display_items display_item
             ;
display_item: display_operand | literal | function_ref | upon_kw name | upon_kw SYSIN
            | WITH no_advancing | no_advancing
            ;
upon_kw: UPON                                            { 151 }
       ;
no_advancing: NO ADVANCING                               { 312 }
            ;
display_operand: identifier                              { 389 }
               ;

enter_stmt: enter_at ENTER name enter_routine            { 41 }
          ;
enter_at: %empty                                         { 40 }
        ;
enter_routine: %empty | name ;

entry_stmt: entry_at ENTRY entry_name call_using         { 43 }
          ;
entry_at: %empty                                         { 42 }
        ;
entry_name: quotationString                              { 187 }
          ;

/* EVALUATE subjects; its WHEN branches are items of their own. */
evaluate_stmt: evaluate_at evaluate_kw eval_items        { 45 }
             ;
evaluate_at: %empty                                      { 44 }
           ;
evaluate_kw: EVALUATE                                    { 190 }
           ;

/* EXIT [PROGRAM | PERFORM [CYCLE] | PARAGRAPH | SECTION]. */
exit_stmt: exit_at EXIT exit_tail                        { 47 }
         ;
exit_at: %empty                                          { 46 }
       ;
exit_tail: %empty
         | PROGRAM                                       { 1137 }
         | PERFORM
         | PERFORM CYCLE
         | PARAGRAPH
         | SECTION
         ;
goback_stmt: goback_at GOBACK                            { 49 }
           ;
goback_at: %empty                                        { 48 }
         ;

/* GO TO p [q ... DEPENDING ON x]; GO TO alone (altered). */
goto_stmt: goto_at GO to_opt goto_targets                { 51 }
         ;
goto_at: %empty                                          { 50 }
       ;
to_opt: %empty | TO ;
goto_targets: %empty
            | goto_first goto_more goto_depending
            ;
goto_first: procedure_name                               { 215 }
          ;
goto_more: %empty
         | goto_more goto_next
         ;
goto_next: procedure_name                                { 214 }
         ;
goto_depending: %empty
              | depending_kw on_opt goto_item
              ;
goto_item: identifier                                    { 216 }
         ;
on_opt: %empty | ON ;
depending_kw: DEPENDING                                  { 175 }
            ;

/* INITIALIZE ids [REPLACING category [DATA] BY value ...]. */
initialize_stmt: initialize_at INITIALIZE receivings initialize_replacing  { 53 }
               ;
initialize_at: %empty                                    { 52 }
             ;
initialize_replacing: %empty
                    | initialize_replacing replacing_word
                    | initialize_replacing category_word
                    | initialize_replacing DATA
                    | initialize_replacing BY sending
                    ;
category_word: ALPHABETIC | ALPHANUMERIC | NUMERIC | ALPHANUMERIC_EDITED | NUMERIC_EDITED ;
replacing_word: REPLACING                                { 241 }
              ;

/* INSPECT id TALLYING ... / REPLACING ... / CONVERTING ... (phrases flat). */
inspect_stmt: inspect_at INSPECT inspect_body            { 55 }
            ;
inspect_at: %empty                                       { 54 }
          ;
inspect_body: inspect_subject inspect_items gap          { 227 }
            ;
inspect_subject: identifier ;
inspect_items: inspect_item
             | inspect_items inspect_item
             ;
inspect_item: tallying_word
            | read_modify FOR
            | inspect_replacing
            | inspect_converting
            | CHARACTERS | ALL inspect_operand | LEADING | FIRST | BY | BEFORE | AFTER | INITIAL | TO
            | inspect_operand
            | literal
            ;
tallying_word: TALLYING                                  { 244 }
             ;
inspect_replacing: REPLACING                             { 865 }
                 ;
inspect_converting: CONVERTING                           { 1118 }
                  ;
inspect_operand: identifier                              { 465 }
               ;

/* EXAMINE id TALLYING / REPLACING ...; TRANSFORM id CHARACTERS FROM x TO y. */
examine_stmt: examine_at EXAMINE exhibit_operand examine_items  { 104 }
            ;
examine_at: %empty                                       { 103 }
          ;
examine_items: examine_item
             | examine_items examine_item
             ;
examine_item: TALLYING | REPLACING | LEADING | FIRST | UNTIL | UNTIL_FIRST | BY | literal ;
transform_stmt: transform_at TRANSFORM receiving CHARACTERS FROM sending TO sending  { 106 }
              ;
transform_at: %empty                                     { 105 }
            ;

/* EXHIBIT [NAMED | CHANGED [NAMED]] operands. */
exhibit_stmt: exhibit_at EXHIBIT exhibit_mode exhibit_items  { 108 }
            ;
exhibit_at: %empty                                       { 107 }
          ;
exhibit_mode: %empty | NAMED | CHANGED | CHANGED NAMED ;
exhibit_items: exhibit_item
             | exhibit_items exhibit_item
             ;
exhibit_item: exhibit_operand | literal ;
exhibit_operand: identifier                              { 1000 }
               ;

/* MOVE [CORR] x TO y ... */
move_stmt: move_at MOVE corr_opt move_source TO move_targets  { 59 }
         ;
move_at: %empty                                          { 58 }
       ;
move_source: move_operand | literal | function_ref ;
move_operand: identifier                                 { 160 }
            ;
move_targets: move_target
            | move_targets move_target
            | move_targets ';'
            ;
move_target: identifier                                  { 994 }
           ;

/* NOTE: the comment text is read in skip mode up to the period; rule 64 is reduced by default
   after it, and the period is read again as the end of the sentence. */
note_stmt: note_at note_body
         ;
note_at: %empty                                          { 62 }
       ;
note_body: note_kw note_text '.' gap                     { 64 }
         ;
note_kw: NOTE                                            { 63 }
       ;
note_text: %empty
         | note_text ident
         ;

/* OPEN {INPUT | OUTPUT | I-O | EXTEND} files ... */
open_stmt: open_at OPEN open_groups                      { 66 }
         ;
open_at: %empty                                          { 65 }
       ;
open_groups: open_group
           | open_groups open_group
           ;
open_group: open_mode open_first open_more ;
open_mode: INPUT                                         { 249 }
         | OUTPUT                                        { 251 }
         | I_O                                           { 253 }
         | EXTEND                                        { 255 }
         ;
open_first: file_name                                    { 257 }
          ;
open_more: open_options
         | open_more open_next open_options
         ;
open_next: file_name                                     { 258 }
         ;
open_options: %empty
            | open_options REVERSED
            | open_options WITH NO REWIND
            | open_options NO REWIND
            ;

/* PERFORM [p [THRU q]] [n TIMES | [WITH TEST ...] UNTIL c | VARYING ... [AFTER ...]]. An inline
   PERFORM's statements and END-PERFORM are items of their own. */
perform_stmt: perform_at PERFORM perform_body            { 68 }
            ;
perform_at: %empty                                       { 67 }
          ;
perform_body: perform_loop
            | perform_proc thru_opt perform_loop
            ;
perform_proc: procedure_name                             { 262 }
            ;
thru_opt: %empty
        | thru_kw thru_name
        ;
thru_kw: thru_word                                       { 226 }
       ;
thru_word: THRU | THROUGH ;
thru_name: procedure_name                                { 407 }
         ;
perform_loop: %empty
            | perform_count TIMES
            | test_opt until_kw condition
            | test_opt varying_kw varying_spec varying_after
            ;
perform_count: perform_operand | number ;
perform_operand: identifier                              { 488 }
               ;
test_opt: %empty
        | WITH test_kw BEFORE | WITH test_kw AFTER | test_kw BEFORE | test_kw AFTER
        ;
test_kw: TEST                                            { 267 }
       ;
until_kw: UNTIL                                          { 247 }
        ;
varying_kw: VARYING                                      { 260 }
          ;
varying_spec: read_modify FROM perform_value BY perform_value until_kw condition ;
perform_value: perform_operand | number | literal_not_number ;
varying_after: %empty
             | varying_after after_kw varying_spec
             ;

after_kw: AFTER                                          { 308 }
        ;

/* READ f [NEXT | PREVIOUS] [RECORD] [INTO x] [KEY IS k]. */
read_stmt: read_at READ read_body                        { 70 }
         ;
read_at: %empty                                          { 69 }
       ;
read_body: read_file read_next record_opt into_opt key_opt gap  { 269 }
         ;
read_file: file_name                                     { 268 }
         ;
read_next: %empty | NEXT | PREVIOUS ;
into_opt: %empty
        | into_phrase
        ;
into_phrase: INTO identifier gap                         { 1060 }
           ;
key_opt: %empty
       | read_key_kw is_opt qualified_name
       | WITH LOCK | WITH NO LOCK
       ;
is_opt: %empty | IS ;
read_key_kw: KEY                                         { 173 }
           ;

/* RETURN f [RECORD] [INTO x]. */
return_stmt: return_at RETURN return_file record_opt into_opt  { 74 }
           ;
return_at: %empty                                        { 73 }
         ;
return_file: file_name                                   { 273 }
           ;

/* WRITE / REWRITE / RELEASE record [FROM x]; WRITE's ADVANCING phrase. */
write_stmt: write_at write_kw write_body write_advancing  { 94 }
          ;
write_at: %empty                                         { 93 }
        ;
write_kw: WRITE                                          { 270 }
        ;
write_body: identifier write_from                        { 271 }
          ;
write_from: %empty
          | write_from_kw from_operand
          ;
write_from_kw: FROM                                      { 992 }
             ;
from_operand: from_ref | literal ;
from_ref: identifier                                     { 467 }
        ;
write_advancing: %empty
               | before_after_kw advancing_opt advance_amount
               ;
before_after_kw: before_after                            { 153 }
               ;
before_after: BEFORE | AFTER ;
advancing_opt: %empty | ADVANCING ;
advance_amount: sending lines_opt | PAGE ;
lines_opt: %empty | LINE | LINES ;
rewrite_stmt: rewrite_at rewrite_kw rewrite_body         { 76 }
            ;
rewrite_at: %empty                                       { 75 }
          ;
rewrite_kw: REWRITE                                      { 276 }
          ;
rewrite_body: identifier rewrite_from                    { 277 }
            ;
rewrite_from: %empty
            | rewrite_from_kw from_operand
            ;
rewrite_from_kw: FROM                                    { 1052 }
               ;
release_stmt: release_at release_kw release_body         { 72 }
            ;
release_at: %empty                                       { 71 }
          ;
release_kw: RELEASE                                      { 316 }
          ;
release_body: identifier release_from                    { 317 }
            ;
release_from: %empty
            | release_from_kw from_operand
            ;
release_from_kw: FROM                                    { 1056 }
               ;

/* SEARCH [ALL] table [VARYING index]; AT END and WHEN are items of their own. */
search_stmt: search_at search_kw identifier search_varying  { 78 }
           ;
search_at: %empty                                        { 77 }
         ;
search_kw: SEARCH all_opt                                { 278 }
         ;
all_opt: %empty | ALL ;
search_varying: %empty
              | search_varying_kw index_name
              ;
search_varying_kw: VARYING                               { 1050 }
                 ;
index_name: identifier                                   { 279 }
          ;

/* SET targets TO value | UP BY n | DOWN BY n; SET switch TO ON / OFF; SET cond TO TRUE. */
set_stmt: set_at SET set_body                            { 80 }
        ;
set_at: %empty                                           { 79 }
      ;
set_body: set_group
        | set_body set_group
        ;
set_group: receivings TO set_value
         | receivings UP BY set_value
         | receivings DOWN BY set_value
         ;
set_value: set_operand | literal | TRUE | FALSE | ON | OFF ;
set_operand: identifier                                  { 468 }
           ;

/* SORT / MERGE file ON {ASCENDING | DESCENDING} KEY k ... then USING / GIVING / PROCEDURE. */
sort_stmt: sort_at sort_kw sort_body sort_phrases        { 82 }
         ;
sort_at: %empty                                          { 81 }
       ;
sort_kw: SORT                                            { 234 }
       ;
merge_stmt: merge_at merge_kw sort_body merge_phrases    { 57 }
          ;
merge_at: %empty                                         { 56 }
        ;
merge_kw: MERGE                                          { 238 }
        ;
sort_body: file_name sort_keys sort_options gap gap gap  { 235 }
         ;
sort_keys: sort_key
         | sort_keys sort_key
         ;
sort_key: on_opt ascending_descending key_word_opt sort_key_names ;
ascending_descending: ASCENDING | DESCENDING ;
key_word_opt: %empty | KEY ;
sort_key_names: sort_key_name
              | sort_key_names sort_key_name
              ;
sort_key_name: qualified_name
             ;
sort_options: %empty
            | sort_options WITH DUPLICATES in_order_opt
            | sort_options DUPLICATES in_order_opt
            | sort_options COLLATING SEQUENCE is_opt name
            | sort_options SEQUENCE is_opt name
            ;
in_order_opt: %empty | IN ORDER | ORDER ;
sort_phrases: %empty
            | sort_phrases sort_using
            | sort_phrases sort_giving
            | sort_phrases sort_input_kw PROCEDURE is_opt sort_input_name thru_opt
            | sort_phrases sort_output_kw PROCEDURE is_opt sort_output_name thru_opt
            ;
merge_phrases: %empty
             | merge_phrases sort_using
             | merge_phrases sort_giving
             | merge_phrases sort_output_kw PROCEDURE is_opt merge_output_name thru_opt
             ;
sort_input_kw: INPUT                                     { 210 }
             ;
sort_output_kw: OUTPUT                                   { 223 }
              ;
sort_input_name: procedure_name                          { 293 }
               ;
sort_output_name: procedure_name                         { 296 }
                ;
merge_output_name: procedure_name                        { 236 }
                 ;
sort_using: using_kw using_files ;
using_kw: USING                                          { 272 }
        ;
using_files: using_file
           | using_files using_file
           ;
using_file: file_name                                    { 298 }
          ;
sort_giving: giving_kw giving_files ;
giving_kw: GIVING                                        { 282 }
         ;
giving_files: giving_file
            | giving_files giving_file
            ;
giving_file: file_name                                   { 299 }
           ;

/* START f [KEY IS relation k]. */
start_stmt: start_at START start_file start_key          { 84 }
          ;
start_at: %empty                                         { 83 }
        ;
start_file: file_name                                    { 287 }
          ;
start_key: %empty
         | start_key_kw start_relation qualified_name
         ;
start_key_kw: KEY                                        { 181 }
            ;
start_relation: start_relation_item
              | start_relation start_relation_item
              ;
start_relation_item: IS | NOT | EQUAL | GREATER | LESS | THAN | OR | TO | '=' | '>' | '<'
                   | greaterThanSymbol | lessThanSymbol
                   ;

/* STOP RUN | STOP literal. */
stop_stmt: stop_at STOP stop_what                        { 86 }
         ;
stop_at: %empty                                          { 85 }
       ;
stop_what: RUN | literal ;

/* STRING sources DELIMITED BY x ... INTO y [WITH POINTER p]. */
string_stmt: string_at STRING string_items               { 88 }
           ;
string_at: %empty                                        { 87 }
         ;
string_items: string_item
            | string_items string_item
            ;
string_item: string_operand
           | literal
           | delimited_kw by_opt delimiter_value
           | into_kw receiving
           | pointer_phrase
           ;
string_operand: identifier                               { 461 }
              ;
delimited_kw: DELIMITED                                  { 286 }
            ;
by_opt: %empty | BY ;
delimiter_value: delimiter_operand | literal | SIZE | ALL delimiter_operand ;
delimiter_operand: identifier                            { 489 }
                 ;
into_kw: INTO                                            { 300 }
       ;
pointer_phrase: with_opt pointer_kw read_modify ;
pointer_kw: POINTER                                      { 303 }
          ;
with_opt: %empty | WITH ;
read_modify: identifier                                  { 228 }
           ;

/* UNSTRING x [DELIMITED BY [ALL] d [OR [ALL] d]] INTO y [DELIMITER IN d] [COUNT IN c] ...
   [WITH POINTER p] [TALLYING IN t]. */
unstring_stmt: unstring_at UNSTRING unstring_source unstring_items  { 92 }
             ;
unstring_at: %empty                                      { 91 }
           ;
unstring_source: identifier                              { 464 }
               ;
unstring_items: unstring_item
              | unstring_items unstring_item
              ;
unstring_item: delimited_kw by_opt delimiter_value
             | OR delimiter_value
             | into_kw receiving
             | receiving
             | DELIMITER in_opt receiving
             | COUNT in_opt receiving
             | pointer_phrase
             | tallying_word in_opt read_modify
             ;
in_opt: %empty | IN ;

/* EXEC CICS / SQL: the nested grammar reads the block up to END-EXEC. Other kinds are read here
   in skip mode. */
exec_stmt: exec_at exec_block                            { 110 }
         ;
exec_at: %empty                                          { 109 }
       ;
exec_block: exec_kw CICS                                 { 203 }
          | exec_kw SQL                                  { 204 }
          | exec_other exec_text END_EXEC                { 206 }
          ;
exec_kw: exec_word                                       { 201 }
       ;
exec_word: EXEC | EXECUTE ;
exec_other: exec_kw exec_kind                            { 205 }
          ;
exec_kind: ident ;
exec_text: %empty
         | exec_text exec_text_token
         ;
exec_text_token: ident | a_ident | noise | number | a_number | quotationString ;

/* Older and report-writer statements. */
control_stmt: control_at CONTROL control_words           { 120 }
            ;
control_at: %empty                                       { 119 }
          ;
control_words: %empty
             | control_words name
             ;
trace_stmt: trace_at trace_word TRACE                    { 122 }
          ;
trace_at: %empty                                         { 121 }
        ;
trace_word: READY | RESET ;
service_stmt: service_at SERVICE service_words           { 124 }
            ;
service_at: %empty                                       { 123 }
          ;
service_words: RELOAD name
             | name
             ;
use_stmt: use_at USE use_items                           { 126 }
        ;
use_at: %empty                                           { 125 }
      ;
use_items: use_item
         | use_items use_item
         ;
use_item: use_file | GLOBAL | AFTER | BEFORE | STANDARD | EXCEPTION | ERROR | PROCEDURE | ON
        | INPUT | OUTPUT | I_O | EXTEND | FOR | DEBUGGING | REPORTING | ALL | PROCEDURE_KW
        | use_reference_kw
        ;
use_file: file_name                                      { 301 }
        ;
use_reference_kw: REFERENCE                              { 305 }
                ;
generate_stmt: generate_at GENERATE report_name          { 128 }
             ;
generate_at: %empty                                      { 127 }
           ;
initiate_stmt: initiate_at INITIATE report_names         { 130 }
             ;
initiate_at: %empty                                      { 129 }
           ;
suppress_stmt: suppress_at SUPPRESS printing_opt         { 132 }
             ;
suppress_at: %empty                                      { 131 }
           ;
printing_opt: %empty | PRINTING ;
terminate_stmt: terminate_at TERMINATE report_names      { 134 }
              ;
terminate_at: %empty                                     { 133 }
            ;
report_names: report_name
            | report_names report_name
            ;
report_name: qualified_name
           ;

/* EVALUATE subjects: as conditions, with TRUE, FALSE and ALSO. */
eval_items: eval_item
          | eval_items eval_item
          ;
eval_item: eval_ref | literal | function_name_ref | IS | NOT | GREATER | LESS | EQUAL | THAN
         | TO | OR | AND | '=' | '>' | '<' | greaterThanSymbol | lessThanSymbol | '+' | '-'
         | '*' | '/' | '(' | ')' | ':' | NUMERIC | ALPHABETIC | ALPHABETIC_LOWER
         | ALPHABETIC_UPPER | POSITIVE | NEGATIVE | TRUE | FALSE | ALSO
         ;
eval_ref: qualified_name                                 { 487 }
        ;

/* Conditions: a flat list of operands, relations, connectives and parentheses. */
condition: cond_item
         | condition cond_item
         ;
cond_item: expr_ref | literal | function_name_ref | IS | NOT | GREATER | LESS | EQUAL | THAN
         | TO | OR | AND | '=' | '>' | '<' | greaterThanSymbol | lessThanSymbol | '+' | '-'
         | '*' | '/' | '(' | ')' | ':' | NUMERIC | ALPHABETIC | ALPHABETIC_LOWER
         | ALPHABETIC_UPPER | POSITIVE | NEGATIVE
         ;

/* Operands. */
sending: sending_ref | literal | function_ref ;
sending_ref: identifier
           ;
receivings: receiving
          | receivings receiving
          | receivings ';'
          ;
receiving: identifier                                    { 1018 }
         ;
operand: identifier | literal ;
identifier: qualified_name
          | qualified_name subscripts
          ;
subscripts: subscript_group
          | subscripts subscript_group
          ;
subscript_group: '(' subscript_items ')' ;
subscript_items: subscript_item
               | subscript_items subscript_item
               ;
subscript_item: subscript_ref | quotationString | number | figurative | function_name_ref
              | '+' | '-' | '*' | '/' | ':' | ';' | ALL | subscript_group
              ;
subscript_ref: qualified_name                            { 530 }
             ;
function_ref: function_name_ref
            | function_name_ref subscripts
            ;
function_name_ref: FUNCTION function_name ;
function_name: ident ;
procedure_name: procedure_first procedure_qualifier procedure_done  { 447 }
              ;
procedure_first: proc_word                               { 446 }
               ;
procedure_qualifier: %empty
                   | of_in proc_word                     { 952 }
                   ;
procedure_done: %empty ;
proc_word: ident | number ;
qualified_name: qualified_first qualifiers qualified_done  { 445 }
              ;
qualified_first: data_name                               { 444 }
               ;
qualifiers: %empty
          | qualifiers of_in data_name                   { 450 }
          ;
qualified_done: %empty ;
of_in: OF | IN ;
/* Operands are plain words: a word in Area A where the grammar cannot take it gets a period
   before it (a paragraph name after a sentence without its period). */
data_name: ident ;
name: ident ;
file_name: ident ;
literal: quotationString | number | figurative | ALL quotationString | ALL figurative ;
literal_not_number: quotationString | figurative ;
figurative: ZERO | ZEROS | ZEROES | SPACE | SPACES | HIGH_VALUE | HIGH_VALUES | LOW_VALUE
          | LOW_VALUES | QUOTE | QUOTES | NULL | NULLS
          ;
