      * date work area - copied with REPLACING for each date in use
       01  WS-DATE.
           05  WS-DATE-CCYY            PIC 9(4).
           05  WS-DATE-MM              PIC 9(2).
           05  WS-DATE-DD              PIC 9(2).
       01  WS-DATE-N REDEFINES WS-DATE PIC 9(8).
