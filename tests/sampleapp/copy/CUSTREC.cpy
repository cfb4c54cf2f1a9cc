      *****************************************************************
      *  CUSTREC  -  CUSTOMER MASTER RECORD LAYOUT                    *
      *  USED BY  :  CUSTLOAD CUSTRPT CUSTMNT CUSTUPD CUSTBRWS        *
      *****************************************************************
       01  CUST-RECORD.
           05  CUST-KEY.
               10  CUST-REGION         PIC X(02).
               10  CUST-NUMBER         PIC 9(06).
           05  CUST-NAME               PIC X(30).
           05  CUST-ADDRESS.
               10  CUST-STREET         PIC X(30).
               10  CUST-CITY           PIC X(20).
               10  CUST-ZIP            PIC X(10).
           05  CUST-BALANCE            PIC S9(7)V99 COMP-3.
           05  CUST-CREDIT-LIMIT       PIC S9(7)V99 COMP-3.
           05  CUST-STATUS             PIC X(01).
               88  CUST-ACTIVE         VALUE 'A'.
               88  CUST-CLOSED         VALUE 'C'.
               88  CUST-ON-HOLD        VALUE 'H'.
           05  CUST-LAST-ORDER-DATE    PIC 9(08).
           05  FILLER                  PIC X(20).
