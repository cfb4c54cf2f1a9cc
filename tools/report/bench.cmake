# The report benchmark links the report library and reads loader.msg from the build's bin/.
if(TARGET repl_bench)
  target_link_libraries(repl_bench PRIVATE report)
  target_compile_definitions(repl_bench PRIVATE TEV_BIN_DIR="${TEV_BIN_DIR}")
endif()
