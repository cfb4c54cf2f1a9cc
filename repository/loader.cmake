# The message file beside the programs, and the test loader (its grammar needs the grammar
# generator's tev_grammar, which is defined later, so it is added at the end of the top level).
configure_file(${CMAKE_CURRENT_LIST_DIR}/loader.msg ${TEV_BIN_DIR}/loader.msg COPYONLY)
cmake_language(EVAL CODE "
  cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL include [[${CMAKE_CURRENT_LIST_DIR}/testldr/testldr.cmake]])")
