      * order transaction record
       01  ORDER-RECORD.
           05  ORD-NUMBER              PIC 9(9).
           05  ORD-CUST-KEY            PIC X(8).
           05  ORD-DATE                PIC 9(8).
           05  ORD-AMOUNT              PIC S9(7)V99.
           05  ORD-TYPE                PIC X.
               88  ORD-NEW             VALUE 'N'.
               88  ORD-CANCEL          VALUE 'C'.
