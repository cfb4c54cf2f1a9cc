       Identification Division.
       Program-Id. ORDEXTR.
      *   Extracts the open orders of a region through a cursor.
       Environment Division.
       Input-Output Section.
       File-Control.
           Select Extract-File Assign To ORDEXT.
       Data Division.
       File Section.
       Fd  Extract-File.
       01  Extract-Rec             Pic X(40).
       Working-Storage Section.
           Exec Sql Include Sqlca End-Exec.
           Exec Sql Include Dclordr End-Exec.
       01  Ws-Region               Pic XX Value 'NE'.
       01  Ws-Out.
           05  Wo-Order            Pic 9(9).
           05  Wo-Amount           Pic 9(7).99.
           Exec Sql Declare Ord-Cur Cursor For
               Select Order_No, Amount
                 From Prod.Orders
                Where Status = 'O'
                Order By Order_No
           End-Exec.
       Procedure Division.
       Main-Para.
           Open Output Extract-File
           Exec Sql Open Ord-Cur End-Exec
           Perform Fetch-Para
           Perform Write-Para Until Sqlcode Not = Zero
           Exec Sql Close Ord-Cur End-Exec
           Close Extract-File
           Goback.
       Fetch-Para.
           Exec Sql
               Fetch Ord-Cur Into :Db-Order-No, :Db-Amount
           End-Exec.
       Write-Para.
           Move Db-Order-No To Wo-Order
           Move Db-Amount   To Wo-Amount
           Write Extract-Rec From Ws-Out
           Perform Fetch-Para.
