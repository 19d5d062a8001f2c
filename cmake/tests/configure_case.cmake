# Configures tests/project with pkg-config limited to SYSTEM_PC_DIR (the
# "system" Unicorn) and UNICORN_PREFIX as the project prefix, then checks the
# configure's success against EXPECT_SUCCESS and its output against
# EXPECT_OUTPUT (a regular expression).
#   cmake -DCASE_DIR=... -DSYSTEM_PC_DIR=... -DUNICORN_PREFIX=...
#         -DEXPECT_SUCCESS=ON|OFF -DEXPECT_OUTPUT=... -P configure_case.cmake
file(REMOVE_RECURSE "${CASE_DIR}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${SYSTEM_PC_DIR} --unset=PKG_CONFIG_PATH
          ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/project -B ${CASE_DIR}
          -DMODULE_DIR=${CMAKE_CURRENT_LIST_DIR}/.. -DUNICORN_PREFIX=${UNICORN_PREFIX}
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out
  RESULT_VARIABLE status)
if(status EQUAL 0)
  set(succeeded ON)
else()
  set(succeeded OFF)
endif()
if(NOT succeeded STREQUAL EXPECT_SUCCESS)
  message(FATAL_ERROR "configure succeeded: ${succeeded}, expected ${EXPECT_SUCCESS}; output:\n${out}")
endif()
if(NOT out MATCHES "${EXPECT_OUTPUT}")
  message(FATAL_ERROR "configure output does not match '${EXPECT_OUTPUT}':\n${out}")
endif()
