# The ASCII grid parser and what it stands on: its own small library, which
# the tool links and the fuzz target builds again with its instrumentation.
set(GRIDTOOL_ASCII_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ascii_grid.cc
  ${CMAKE_CURRENT_LIST_DIR}/args.cc
  ${CMAKE_CURRENT_LIST_DIR}/cell_buffer.cc
  ${CMAKE_CURRENT_LIST_DIR}/errors.cc
  ${CMAKE_CURRENT_LIST_DIR}/interrupt_state.cc
  ${CMAKE_CURRENT_LIST_DIR}/text_format.cc)
