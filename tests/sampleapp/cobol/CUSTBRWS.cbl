000100 IDENTIFICATION DIVISION.                                         CUSTBRWS
000200 PROGRAM-ID. CUSTBRWS.                                            CUSTBRWS
000300*----------------------------------------------------------------*CUSTBRWS
000400* CUSTBRWS - BROWSES THE CUSTOMER MASTER, TWO LINES A SCREEN     *CUSTBRWS
000500*----------------------------------------------------------------*CUSTBRWS
000600 DATA DIVISION.                                                   CUSTBRWS
000700 WORKING-STORAGE SECTION.                                         CUSTBRWS
000800     COPY CUSTREC.                                                CUSTBRWS
000900 01  WS-LINES.                                                    CUSTBRWS
001000     05  WS-LINE1            PIC X(79).                           CUSTBRWS
001100     05  WS-LINE2            PIC X(79).                           CUSTBRWS
001200 01  WS-RESP                 PIC S9(8) COMP.                      CUSTBRWS
001300 PROCEDURE DIVISION.                                              CUSTBRWS
001400 BR-MAIN.                                                         CUSTBRWS
001500     MOVE LOW-VALUES TO CUST-KEY                                  CUSTBRWS
001600     EXEC CICS STARTBR FILE('CUSTMAST') RIDFLD(CUST-KEY)          CUSTBRWS
001700          RESP(WS-RESP) END-EXEC                                  CUSTBRWS
001800     PERFORM BR-NEXT                                              CUSTBRWS
001900     MOVE CUST-NAME TO WS-LINE1                                   CUSTBRWS
002000     PERFORM BR-NEXT                                              CUSTBRWS
002100     MOVE CUST-NAME TO WS-LINE2                                   CUSTBRWS
002200     EXEC CICS ENDBR FILE('CUSTMAST') END-EXEC                    CUSTBRWS
002300     EXEC CICS SEND MAP('CUSTL') MAPSET('CUSTSET')                CUSTBRWS
002400          FROM(WS-LINES) END-EXEC                                 CUSTBRWS
002500     EXEC CICS RETURN END-EXEC.                                   CUSTBRWS
002600 BR-NEXT.                                                         CUSTBRWS
002700     EXEC CICS READNEXT FILE('CUSTMAST') INTO(CUST-RECORD)        CUSTBRWS
002800          RIDFLD(CUST-KEY) RESP(WS-RESP) END-EXEC.                CUSTBRWS
