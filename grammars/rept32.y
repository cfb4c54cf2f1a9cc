/* rept32: the REPORT SECTION of the DATA DIVISION.
 *
 * Pushed by data32 with the stream back at REPORT (SECTION-FOR-REPORT in Area A); reads the
 * section and pops itself (2) after setting the mark (146) at the first token after it
 * (PROCEDURE, IDENTIFICATION, ID or the end of input), so that data32 reads that token again.
 *
 * Rules the action routine handles:
 *   1 section complete   146 mark at the token after it   2 pop
 *   4 REPORT keyword   3 end of the section header
 *   16 RD keyword   17 RD entry begun (RD 4 below the top)   15 RD entry end   18 after an error
 *   8 level number of a report group   9 group begun (level 4 below the top)   7 group end
 *   10 group end after an error
 *   58 SOURCE and SUM operands (top)   83 other identifier operands (top)
 *   84 LINE, COLUMN and NEXT GROUP numbers (top)   90 PAGE LIMIT numbers (top)
 *   115 119 116 qualified names: first word, qualifier, done
 *   31 33 36 38 40 55 57 60 62 clause keywords (CONTROL, PAGE, TYPE, LINE, NEXT GROUP, COLUMN,
 *       SOURCE, SUM, RESET)
 * Pictures arrive as ordinary tokens here (the lexer's picture mode belongs to data32).
 */
%token greaterThanSymbol lessThanSymbol doublePlusSymbol quotationString ident a_ident number
%token a_number comment a_end noise doubleEqualSymbol

%token REPORT "REPORT" SECTION_FOR_REPORT "SECTION-FOR-REPORT" SECTION "SECTION" RD "RD"
%token PROCEDURE "PROCEDURE" DIVISION "DIVISION" IDENTIFICATION "IDENTIFICATION" ID "ID"
%token CONTROL "CONTROL" CONTROLS "CONTROLS" FINAL "FINAL" PAGE "PAGE" LIMIT "LIMIT"
%token LIMITS "LIMITS" LINE "LINE" LINES "LINES" HEADING "HEADING" FIRST "FIRST"
%token DETAIL "DETAIL" LAST "LAST" FOOTING "FOOTING" TYPE "TYPE" RH "RH" PH "PH" CH "CH"
%token DE "DE" CF "CF" PF "PF" RF "RF" NEXT "NEXT" GROUP "GROUP" PLUS "PLUS" COLUMN "COLUMN"
%token NUMBER "NUMBER" SOURCE "SOURCE" SUM "SUM" UPON "UPON" RESET "RESET" VALUE "VALUE"
%token PIC "PIC" PICTURE "PICTURE" INDICATE "INDICATE" JUSTIFIED "JUSTIFIED" JUST "JUST"
%token RIGHT "RIGHT" BLANK "BLANK" WHEN "WHEN" ZERO "ZERO" ZEROS "ZEROS" ZEROES "ZEROES"
%token IS "IS" ARE "ARE" ON "ON" OF "OF" IN "IN" CODE "CODE" GLOBAL "GLOBAL" USAGE "USAGE"
%token DISPLAY "DISPLAY" SIGN "SIGN" LEADING "LEADING" TRAILING "TRAILING"
%token SEPARATE "SEPARATE" CHARACTER "CHARACTER" SPACE "SPACE" SPACES "SPACES" ALL "ALL"
%token QUOTE "QUOTE" QUOTES "QUOTES" HIGH_VALUE "HIGH-VALUE" HIGH_VALUES "HIGH-VALUES"
%token LOW_VALUE "LOW-VALUE" LOW_VALUES "LOW-VALUES"

/* Benign, resolved by shifting: a number after a picture continues it; NEXT after LINE n is
   LINE n NEXT PAGE rather than a NEXT GROUP clause (2). */
%expect 2
%start rept_top
%%
/* The second alternative is never completed: it puts the tokens that follow the section into the
   lookahead of the mark. */
rept_top: rept32
        | rept32 rept_follow
        ;
rept_follow: PROCEDURE | IDENTIFICATION | ID ;

rept32: report_section mark                              { 2 }
      ;
mark: %empty                                             { 146 }
    ;
report_section: report_header report_parts               { 1 }
              ;
report_header: report_kw SECTION opt_period              { 3 }
             ;
report_kw: report_word                                   { 4 }
         ;
report_word: SECTION_FOR_REPORT | REPORT ;
opt_period: %empty | '.' ;

report_parts: %empty
            | report_parts report_part
            ;
report_part: rd_entry
           | group_entry
           ;

/* RD report-name [CODE x] [CONTROLS ...] [PAGE ...]. */
rd_entry: rd_begin rd_clauses opt_period                 { 15 }
        | rd_begin error '.'                             { 18 }
        ;
rd_begin: rd_kw report_name gap gap gap                  { 17 }
        ;
rd_kw: RD                                                { 16 }
     ;
report_name: name ;
gap: %empty ;
rd_clauses: %empty
          | rd_clauses rd_clause
          ;
rd_clause: controls_kw opt_are controls_names
         | page_kw opt_limit opt_are page_number opt_lines page_phrases
         | CODE opt_is quotationString
         | opt_is GLOBAL
         ;
controls_kw: controls_word                               { 31 }
           ;
controls_word: CONTROL | CONTROLS ;
controls_names: controls_name
              | controls_names controls_name
              ;
controls_name: FINAL | operand_ref ;
page_kw: PAGE                                            { 33 }
       ;
opt_limit: %empty | LIMIT | LIMITS ;
opt_are: %empty | IS | ARE ;
opt_is: %empty | IS ;
opt_lines: %empty | LINE | LINES ;
page_number: number                                      { 90 }
           ;
page_phrases: %empty
            | page_phrases HEADING page_number
            | page_phrases FIRST DETAIL page_number
            | page_phrases LAST DETAIL page_number
            | page_phrases FOOTING page_number
            ;

/* Report group descriptions: level [name] clauses. */
group_entry: group_begin group_clauses opt_period        { 7 }
           | group_begin error '.'                       { 10 }
           ;
group_begin: group_level group_name gap gap gap          { 9 }
           ;
group_level: level                                       { 8 }
           ;
level: number | a_number ;
group_name: %empty | name ;
group_clauses: %empty
             | group_clauses group_clause
             ;
group_clause: type_kw opt_is type_value
            | line_kw opt_number opt_is line_value
            | next_group_kw opt_is next_group_value
            | column_kw opt_number opt_is column_number
            | source_kw opt_is source_operand
            | sum_kw sum_operands sum_upon sum_reset
            | VALUE opt_is literal
            | picture_word opt_is picture_items
            | GROUP INDICATE
            | justified_word opt_right
            | BLANK opt_when zero_word
            | USAGE opt_is DISPLAY
            | DISPLAY
            | opt_sign sign_position opt_separate
            ;
type_kw: TYPE                                            { 36 }
       ;
type_value: REPORT HEADING | RH | PAGE HEADING | PH | CONTROL HEADING control_target | CH control_target
          | DETAIL | DE | CONTROL FOOTING control_target | CF control_target | PAGE FOOTING | PF
          | REPORT FOOTING | RF
          ;
control_target: %empty | FINAL | operand_ref ;
line_kw: LINE                                            { 38 }
       ;
opt_number: %empty | NUMBER ;
line_value: line_number
          | line_number ON NEXT PAGE
          | line_number NEXT PAGE
          | PLUS line_number
          | NEXT PAGE
          ;
line_number: number                                      { 84 }
           ;
next_group_kw: NEXT GROUP                                { 40 }
             ;
next_group_value: line_number | PLUS line_number | NEXT PAGE ;
column_kw: COLUMN                                        { 55 }
         ;
column_number: line_number ;
source_kw: SOURCE                                        { 57 }
         ;
source_operand: source_ref
              | source_ref subscripts
              ;
source_ref: qualified_name                               { 58 }
          ;
sum_kw: SUM                                              { 60 }
      ;
sum_operands: source_operand
            | sum_operands source_operand
            ;
sum_upon: %empty
        | UPON upon_names
        ;
upon_names: operand_ref
          | upon_names operand_ref
          ;
sum_reset: %empty
         | reset_kw opt_on reset_target
         ;
reset_kw: RESET                                          { 62 }
        ;
opt_on: %empty | ON ;
reset_target: FINAL | operand_ref ;
subscripts: '(' subscript_items ')' ;
subscript_items: subscript_item
               | subscript_items subscript_item
               ;
subscript_item: name | number | '+' | '-' ;
picture_word: PIC | PICTURE ;
picture_items: picture_item
             | picture_items picture_item
             ;
picture_item: ident | number | '(' | ')' | '+' | '-' | '*' | '/' | '$' | ',' ;
justified_word: JUSTIFIED | JUST ;
opt_right: %empty | RIGHT ;
opt_when: %empty | WHEN ;
zero_word: ZERO | ZEROS | ZEROES ;
opt_sign: %empty | SIGN opt_is ;
sign_position: LEADING | TRAILING ;
opt_separate: %empty | SEPARATE opt_character ;
opt_character: %empty | CHARACTER ;

operand_ref: qualified_name                              { 83 }
           ;
qualified_name: qualified_first qualifiers qualified_done  { 116 }
              ;
qualified_first: name                                    { 115 }
               ;
qualifiers: %empty
          | qualifiers of_in name                        { 119 }
          ;
qualified_done: %empty ;
of_in: OF | IN ;
name: ident | a_ident ;
literal: quotationString | number | figurative | ALL quotationString ;
figurative: ZERO | ZEROS | ZEROES | SPACE | SPACES | QUOTE | QUOTES | HIGH_VALUE | HIGH_VALUES
          | LOW_VALUE | LOW_VALUES
          ;
