000100 IDENTIFICATION DIVISION.                                         CUSTMNT
000200 PROGRAM-ID. CUSTMNT.                                             CUSTMNT
000300*---------------------------------------------------------------* CUSTMNT
000400* CUSTMNT  APPLIES MAINTENANCE TRANSACTIONS TO THE MASTER        *CUSTMNT
000500*---------------------------------------------------------------* CUSTMNT
000600 ENVIRONMENT DIVISION.                                            CUSTMNT
000700 INPUT-OUTPUT SECTION.                                            CUSTMNT
000800 FILE-CONTROL.                                                    CUSTMNT
000900     SELECT TRANS-FILE ASSIGN TO TRANSIN.                         CUSTMNT
001000     COPY CUSTSEL.                                                CUSTMNT
001100 DATA DIVISION.                                                   CUSTMNT
001200 FILE SECTION.                                                    CUSTMNT
001300 FD  TRANS-FILE.                                                  CUSTMNT
001400 01  TRANS-RECORD.                                                CUSTMNT
001500     05  TR-CODE             PIC X.                               CUSTMNT
001600         88  TR-ADD          VALUE 'A'.                           CUSTMNT
001700         88  TR-CHANGE       VALUE 'C'.                           CUSTMNT
001800         88  TR-DELETE       VALUE 'D'.                           CUSTMNT
001900     05  TR-KEY              PIC X(8).                            CUSTMNT
002000     05  TR-NAME             PIC X(30).                           CUSTMNT
002100 FD  CUSTOMER-MASTER.                                             CUSTMNT
002200     COPY CUSTREC.                                                CUSTMNT
002300 WORKING-STORAGE SECTION.                                         CUSTMNT
002400     COPY FILESTAT.                                               CUSTMNT
002500     COPY ERRWS.                                                  CUSTMNT
002600 01  WS-AUDIT.                                                    CUSTMNT
002700     05  WS-AUD-PROGRAM      PIC X(8) VALUE 'CUSTMNT'.            CUSTMNT
002800     05  WS-AUD-ACTION       PIC X(8).                            CUSTMNT
002900     05  WS-AUD-KEY          PIC X(8).                            CUSTMNT
003000 01  WS-SWITCHES.                                                 CUSTMNT
003100     05  WS-TRANS-EOF        PIC X VALUE 'N'.                     CUSTMNT
003200 PROCEDURE DIVISION.                                              CUSTMNT
003300 MAINLINE.                                                        CUSTMNT
003400     OPEN INPUT TRANS-FILE I-O CUSTOMER-MASTER                    CUSTMNT
003500     MOVE 'CUSTMNT' TO ERR-PROGRAM                                CUSTMNT
003600     READ TRANS-FILE AT END MOVE 'Y' TO WS-TRANS-EOF END-READ     CUSTMNT
003700     PERFORM APPLY-TRANSACTION UNTIL WS-TRANS-EOF = 'Y'           CUSTMNT
003800     CLOSE TRANS-FILE CUSTOMER-MASTER                             CUSTMNT
003900     STOP RUN.                                                    CUSTMNT
004000 APPLY-TRANSACTION.                                               CUSTMNT
004100     MOVE TR-KEY TO CUST-KEY WS-AUD-KEY                           CUSTMNT
004200     EVALUATE TRUE                                                CUSTMNT
004300         WHEN TR-ADD                                              CUSTMNT
004400             MOVE TR-NAME TO CUST-NAME                            CUSTMNT
004500             SET CUST-ACTIVE TO TRUE                              CUSTMNT
004600             WRITE CUST-RECORD                                    CUSTMNT
004700                 INVALID KEY PERFORM DUPLICATE-KEY                CUSTMNT
004800             END-WRITE                                            CUSTMNT
004900             MOVE 'ADD' TO WS-AUD-ACTION                          CUSTMNT
005000         WHEN TR-CHANGE                                           CUSTMNT
005100             READ CUSTOMER-MASTER                                 CUSTMNT
005200                 INVALID KEY PERFORM MISSING-KEY                  CUSTMNT
005300             END-READ                                             CUSTMNT
005400             MOVE TR-NAME TO CUST-NAME                            CUSTMNT
005500             REWRITE CUST-RECORD                                  CUSTMNT
005600             MOVE 'CHANGE' TO WS-AUD-ACTION                       CUSTMNT
005700         WHEN TR-DELETE                                           CUSTMNT
005800             DELETE CUSTOMER-MASTER RECORD                        CUSTMNT
005900             MOVE 'DELETE' TO WS-AUD-ACTION                       CUSTMNT
006000         WHEN OTHER                                               CUSTMNT
006100             MOVE 'BAD TRANSACTION CODE' TO ERR-TEXT              CUSTMNT
006200             PERFORM 9999-ABEND                                   CUSTMNT
006300     END-EVALUATE                                                 CUSTMNT
006400     CALL 'AUDITLOG' USING WS-AUDIT                               CUSTMNT
006500     READ TRANS-FILE AT END MOVE 'Y' TO WS-TRANS-EOF END-READ.    CUSTMNT
006600 DUPLICATE-KEY.                                                   CUSTMNT
006700     DISPLAY 'CUSTMNT: DUPLICATE ' TR-KEY.                        CUSTMNT
006800 MISSING-KEY.                                                     CUSTMNT
006900     MOVE ERR-MSG (1) TO ERR-TEXT                                 CUSTMNT
007000     DISPLAY ERR-TEXT.                                            CUSTMNT
007100     COPY ERRPARA.                                                CUSTMNT
