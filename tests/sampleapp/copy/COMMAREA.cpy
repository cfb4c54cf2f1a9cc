       01  WS-COMMAREA.
           05  CA-FUNCTION             PIC X(4).
           05  CA-CUST-KEY             PIC X(8).
           05  CA-MESSAGE              PIC X(60).
