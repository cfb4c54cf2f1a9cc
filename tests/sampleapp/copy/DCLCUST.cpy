      ******************************************************************
      * DCLGEN TABLE(PROD.CUSTOMER)                                    *
      *        LIBRARY(PROD.COPYLIB(DCLCUST))                          *
      *        LANGUAGE(COBOL)                                         *
      ******************************************************************
           EXEC SQL DECLARE PROD.CUSTOMER TABLE
           ( CUST_NO                        CHAR(8) NOT NULL,
             CUST_NAME                      CHAR(30) NOT NULL,
             REGION                         CHAR(2) NOT NULL,
             BALANCE                        DECIMAL(9, 2) NOT NULL,
             CREDIT_LIMIT                   DECIMAL(9, 2)
           ) END-EXEC.
      ******************************************************************
      * COBOL DECLARATION FOR TABLE PROD.CUSTOMER                      *
      ******************************************************************
       01  DCLCUSTOMER.
           10 DB-CUST-NO           PIC X(8).
           10 DB-CUST-NAME         PIC X(30).
           10 DB-REGION            PIC X(2).
           10 DB-BALANCE           PIC S9(7)V9(2) USAGE COMP-3.
           10 DB-CREDIT-LIMIT      PIC S9(7)V9(2) USAGE COMP-3.
