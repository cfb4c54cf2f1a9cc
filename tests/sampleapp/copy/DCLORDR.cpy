      ******************************************************************
      * DCLGEN TABLE(PROD.ORDERS)                                      *
      ******************************************************************
           EXEC SQL DECLARE PROD.ORDERS TABLE
           ( ORDER_NO                       INTEGER NOT NULL,
             CUST_NO                        CHAR(8) NOT NULL,
             ORDER_DATE                     DATE NOT NULL,
             AMOUNT                         DECIMAL(9, 2) NOT NULL,
             STATUS                         CHAR(1) NOT NULL
           ) END-EXEC.
       01  DCLORDERS.
           10 DB-ORDER-NO          PIC S9(9) USAGE COMP.
           10 DB-ORD-CUST-NO       PIC X(8).
           10 DB-ORDER-DATE        PIC X(10).
           10 DB-AMOUNT            PIC S9(7)V9(2) USAGE COMP-3.
           10 DB-ORD-STATUS        PIC X(1).
