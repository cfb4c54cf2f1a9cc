      *---------------------------------------------------------------*
      * file status values common to all batch programs              *
      *---------------------------------------------------------------*
       01  FILE-STATUS-AREA.
           05  FS-CODE                 PIC XX.
               88  FS-OK               VALUE '00'.
               88  FS-DUPLICATE        VALUE '22'.
               88  FS-NOT-FOUND        VALUE '23'.
               88  FS-END-OF-FILE      VALUE '10'.
           05  FS-FILE-NAME            PIC X(8).
