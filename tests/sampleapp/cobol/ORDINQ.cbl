       IDENTIFICATION DIVISION.
       PROGRAM-ID. ORDINQ.
      * order inquiry: the latest order of a customer, shown on ORDM
       DATA DIVISION.
       WORKING-STORAGE SECTION.
           COPY ORDMAP.
           COPY COMMAREA.
           EXEC SQL INCLUDE SQLCA END-EXEC.
           EXEC SQL INCLUDE DCLORDR END-EXEC.
       LINKAGE SECTION.
       01  DFHCOMMAREA             PIC X(72).
       PROCEDURE DIVISION.
       OI-MAIN.
           MOVE DFHCOMMAREA TO WS-COMMAREA
           MOVE CA-CUST-KEY TO DB-ORD-CUST-NO
           EXEC SQL
               SELECT MAX(ORDER_NO) INTO :DB-ORDER-NO
                 FROM PROD.ORDERS
                WHERE CUST_NO = :DB-ORD-CUST-NO
           END-EXEC
           MOVE DB-ORDER-NO TO ORDNOO
           EXEC CICS SEND MAP('ORDM') MAPSET('ORDSET') FROM(ORDMO)
                ERASE END-EXEC
           EXEC CICS RETURN END-EXEC.
