000100 IDENTIFICATION DIVISION.                                         ORDPOST
000200 PROGRAM-ID. ORDPOST.                                             ORDPOST
000300******************************************************************ORDPOST
000400* ORDPOST - POSTS SORTED ORDER TRANSACTIONS TO DB2               *ORDPOST
000500*   READS ORDOUT (FROM ORDSORT), UPDATES PROD.CUSTOMER BALANCE   *ORDPOST
000600*   AND INSERTS INTO PROD.ORDERS                                 *ORDPOST
000700******************************************************************ORDPOST
000800 ENVIRONMENT DIVISION.                                            ORDPOST
000900 INPUT-OUTPUT SECTION.                                            ORDPOST
001000 FILE-CONTROL.                                                    ORDPOST
001100     SELECT ORDER-FILE ASSIGN TO ORDOUT.                          ORDPOST
001200 DATA DIVISION.                                                   ORDPOST
001300 FILE SECTION.                                                    ORDPOST
001400 FD  ORDER-FILE.                                                  ORDPOST
001500     COPY ORDREC.                                                 ORDPOST
001600 WORKING-STORAGE SECTION.                                         ORDPOST
001700     EXEC SQL INCLUDE SQLCA END-EXEC.                             ORDPOST
001800     EXEC SQL INCLUDE DCLCUST END-EXEC.                           ORDPOST
001900     EXEC SQL INCLUDE DCLORDR END-EXEC.                           ORDPOST
002000 01  WS-EOF                  PIC X VALUE 'N'.                     ORDPOST
002100 01  WS-POSTED               PIC S9(7) COMP-3 VALUE 0.            ORDPOST
002200     COPY ERRWS.                                                  ORDPOST
002300 PROCEDURE DIVISION.                                              ORDPOST
002400 0000-MAINLINE.                                                   ORDPOST
002500     OPEN INPUT ORDER-FILE                                        ORDPOST
002600     PERFORM 1000-READ                                            ORDPOST
002700     PERFORM 2000-POST UNTIL WS-EOF = 'Y'                         ORDPOST
002800     EXEC SQL COMMIT END-EXEC                                     ORDPOST
002900     CLOSE ORDER-FILE                                             ORDPOST
003000     STOP RUN.                                                    ORDPOST
003100 1000-READ.                                                       ORDPOST
003200     READ ORDER-FILE AT END MOVE 'Y' TO WS-EOF.                   ORDPOST
003300 2000-POST.                                                       ORDPOST
003400     MOVE ORD-CUST-KEY TO DB-CUST-NO                              ORDPOST
003500     EXEC SQL                                                     ORDPOST
003600         SELECT BALANCE, CREDIT_LIMIT                             ORDPOST
003700           INTO :DB-BALANCE, :DB-CREDIT-LIMIT                     ORDPOST
003800           FROM PROD.CUSTOMER                                     ORDPOST
003900          WHERE CUST_NO = :DB-CUST-NO                             ORDPOST
004000     END-EXEC                                                     ORDPOST
004100     IF SQLCODE NOT = 0                                           ORDPOST
004200         MOVE 'ORDPOST' TO ERR-PROGRAM                            ORDPOST
004300         MOVE '2000-POST' TO ERR-PARAGRAPH                        ORDPOST
004400         PERFORM 9999-ABEND                                       ORDPOST
004500     END-IF                                                       ORDPOST
004600     ADD ORD-AMOUNT TO DB-BALANCE                                 ORDPOST
004700     EXEC SQL                                                     ORDPOST
004800         UPDATE PROD.CUSTOMER                                     ORDPOST
004900            SET BALANCE = :DB-BALANCE                             ORDPOST
005000          WHERE CUST_NO = :DB-CUST-NO                             ORDPOST
005100     END-EXEC                                                     ORDPOST
005200     MOVE ORD-NUMBER TO DB-ORDER-NO                               ORDPOST
005300     MOVE ORD-AMOUNT TO DB-AMOUNT                                 ORDPOST
005400     EXEC SQL                                                     ORDPOST
005500         INSERT INTO PROD.ORDERS                                  ORDPOST
005600                (ORDER_NO, CUST_NO, ORDER_DATE, AMOUNT, STATUS)   ORDPOST
005700         VALUES (:DB-ORDER-NO, :DB-CUST-NO, CURRENT DATE,         ORDPOST
005800                 :DB-AMOUNT, 'O')                                 ORDPOST
005900     END-EXEC                                                     ORDPOST
006000     ADD 1 TO WS-POSTED                                           ORDPOST
006100     PERFORM 1000-READ.                                           ORDPOST
006200     COPY ERRPARA.                                                ORDPOST
