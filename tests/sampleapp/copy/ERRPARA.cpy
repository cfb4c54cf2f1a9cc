      *---------------------------------------------------------------*
      * 9999-ABEND: common error exit, copied into the procedure       *
      *---------------------------------------------------------------*
       9999-ABEND.
           DISPLAY 'ABEND IN ' ERR-PROGRAM ' AT ' ERR-PARAGRAPH
           DISPLAY ERR-TEXT
           MOVE 16 TO RETURN-CODE
           STOP RUN.
