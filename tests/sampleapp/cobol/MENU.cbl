       IDENTIFICATION DIVISION.
       PROGRAM-ID. MENU.
      *****************************************************************
      *  MENU   - MAIN MENU OF THE CUSTOMER SYSTEM (TRANSACTION MENU) *
      *****************************************************************
       DATA DIVISION.
       WORKING-STORAGE SECTION.
           COPY MENUMAP.
           COPY DFHAID.
           COPY COMMAREA.
       LINKAGE SECTION.
       01  DFHCOMMAREA             PIC X(72).
       PROCEDURE DIVISION.
       MENU-MAIN.
           IF EIBCALEN = ZERO
               PERFORM SEND-MENU
           ELSE
               PERFORM RECEIVE-MENU
           END-IF.
           EXEC CICS RETURN TRANSID('MENU')
                COMMAREA(WS-COMMAREA) LENGTH(72)
           END-EXEC.
       SEND-MENU.
           MOVE LOW-VALUES TO MENUMO
           EXEC CICS SEND MAP('MENUM') MAPSET('MENUSET')
                FROM(MENUMO) ERASE
           END-EXEC.
       RECEIVE-MENU.
           EXEC CICS RECEIVE MAP('MENUM') MAPSET('MENUSET')
                INTO(MENUMI)
           END-EXEC
           EVALUATE OPTIONI
               WHEN '1'
                   EXEC CICS XCTL PROGRAM('CUSTINQ')
                        COMMAREA(WS-COMMAREA) END-EXEC
               WHEN '2'
                   EXEC CICS XCTL PROGRAM('CUSTUPD')
                        COMMAREA(WS-COMMAREA) END-EXEC
               WHEN '3'
                   EXEC CICS XCTL PROGRAM('ORDENTR') END-EXEC
               WHEN OTHER
                   PERFORM SEND-MENU
           END-EVALUATE.
