000100 IDENTIFICATION DIVISION.                                         CUSTRPT
000200 PROGRAM-ID. CUSTRPT.                                             CUSTRPT
000300 AUTHOR. R KOVACS.                                                CUSTRPT
000400*================================================================*CUSTRPT
000500* CUSTRPT - CUSTOMER BALANCE REPORT BY REGION                    *CUSTRPT
000600*           SORT WITH INPUT AND OUTPUT PROCEDURES                *CUSTRPT
000700*================================================================*CUSTRPT
000800 ENVIRONMENT DIVISION.                                            CUSTRPT
000900 INPUT-OUTPUT SECTION.                                            CUSTRPT
001000 FILE-CONTROL.                                                    CUSTRPT
001100     COPY CUSTSEL.                                                CUSTRPT
001200     SELECT SORT-WORK  ASSIGN TO SORTWK1.                         CUSTRPT
001300     SELECT REPORT-FILE ASSIGN TO RPTOUT.                         CUSTRPT
001400 DATA DIVISION.                                                   CUSTRPT
001500 FILE SECTION.                                                    CUSTRPT
001600 FD  CUSTOMER-MASTER.                                             CUSTRPT
001700     COPY CUSTREC.                                                CUSTRPT
001800 SD  SORT-WORK.                                                   CUSTRPT
001900 01  SORT-RECORD.                                                 CUSTRPT
002000     05  SR-REGION           PIC XX.                              CUSTRPT
002100     05  SR-NAME             PIC X(30).                           CUSTRPT
002200     05  SR-BALANCE          PIC S9(7)V99 COMP-3.                 CUSTRPT
002300 FD  REPORT-FILE                                                  CUSTRPT
002400     RECORD CONTAINS 133 CHARACTERS.                              CUSTRPT
002500 01  REPORT-LINE             PIC X(133).                          CUSTRPT
002600 WORKING-STORAGE SECTION.                                         CUSTRPT
002700     COPY FILESTAT.                                               CUSTRPT
002800 01  WS-EOF-SW               PIC X VALUE 'N'.                     CUSTRPT
002900     88  END-OF-MASTER       VALUE 'Y'.                           CUSTRPT
003000 01  WS-SORT-EOF             PIC X VALUE 'N'.                     CUSTRPT
003100     88  END-OF-SORT         VALUE 'Y'.                           CUSTRPT
003200 01  DETAIL-LINE.                                                 CUSTRPT
003300     05  FILLER              PIC X      VALUE SPACE.              CUSTRPT
003400     05  DL-REGION           PIC XX.                              CUSTRPT
003500     05  FILLER              PIC X(3)   VALUE SPACES.             CUSTRPT
003600     05  DL-NAME             PIC X(30).                           CUSTRPT
003700     05  DL-BALANCE          PIC Z,ZZZ,ZZ9.99-.                   CUSTRPT
003800 01  WS-TOTAL                PIC S9(9)V99 COMP-3 VALUE 0.         CUSTRPT
003900 PROCEDURE DIVISION.                                              CUSTRPT
004000 MAIN-LINE SECTION.                                               CUSTRPT
004100 M-010.                                                           CUSTRPT
004200     SORT SORT-WORK                                               CUSTRPT
004300         ON ASCENDING KEY SR-REGION SR-NAME                       CUSTRPT
004400         INPUT PROCEDURE IS SELECT-CUSTOMERS                      CUSTRPT
004500         OUTPUT PROCEDURE IS PRINT-REPORT                         CUSTRPT
004600     STOP RUN.                                                    CUSTRPT
004700 SELECT-CUSTOMERS SECTION.                                        CUSTRPT
004800 SC-010.                                                          CUSTRPT
004900     OPEN INPUT CUSTOMER-MASTER                                   CUSTRPT
005000     PERFORM SC-READ                                              CUSTRPT
005100     PERFORM UNTIL END-OF-MASTER                                  CUSTRPT
005200         IF CUST-ACTIVE                                           CUSTRPT
005300             MOVE CUST-REGION  TO SR-REGION                       CUSTRPT
005400             MOVE CUST-NAME    TO SR-NAME                         CUSTRPT
005500             MOVE CUST-BALANCE TO SR-BALANCE                      CUSTRPT
005600             RELEASE SORT-RECORD                                  CUSTRPT
005700         END-IF                                                   CUSTRPT
005800         PERFORM SC-READ                                          CUSTRPT
005900     END-PERFORM                                                  CUSTRPT
006000     CLOSE CUSTOMER-MASTER                                        CUSTRPT
006100     GO TO SC-EXIT.                                               CUSTRPT
006200 SC-READ.                                                         CUSTRPT
006300     READ CUSTOMER-MASTER NEXT RECORD                             CUSTRPT
006400         AT END MOVE 'Y' TO WS-EOF-SW.                            CUSTRPT
006500 SC-EXIT.                                                         CUSTRPT
006600     EXIT.                                                        CUSTRPT
006700 PRINT-REPORT SECTION.                                            CUSTRPT
006800 PR-010.                                                          CUSTRPT
006900     OPEN OUTPUT REPORT-FILE                                      CUSTRPT
007000     PERFORM PR-RETURN                                            CUSTRPT
007100     PERFORM PR-LINE THRU PR-LINE-EXIT UNTIL END-OF-SORT          CUSTRPT
007200     CLOSE REPORT-FILE.                                           CUSTRPT
007300 PR-EXIT.                                                         CUSTRPT
007400     EXIT.                                                        CUSTRPT
007500 PR-RETURN.                                                       CUSTRPT
007600     RETURN SORT-WORK AT END MOVE 'Y' TO WS-SORT-EOF.             CUSTRPT
007700 PR-LINE.                                                         CUSTRPT
007800     MOVE SR-REGION  TO DL-REGION                                 CUSTRPT
007900     MOVE SR-NAME    TO DL-NAME                                   CUSTRPT
008000     MOVE SR-BALANCE TO DL-BALANCE                                CUSTRPT
008100     ADD  SR-BALANCE TO WS-TOTAL                                  CUSTRPT
008200     WRITE REPORT-LINE FROM DETAIL-LINE AFTER ADVANCING 1 LINE    CUSTRPT
008300     PERFORM PR-RETURN.                                           CUSTRPT
008400 PR-LINE-EXIT.                                                    CUSTRPT
008500     EXIT.                                                        CUSTRPT
