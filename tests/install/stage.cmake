# Configures, builds and installs the second build of the sources (see
# CMakeLists.txt).  Run with -P and SOURCE_DIR, BUILD_DIR, PREFIX,
# INITIAL_CACHE and GENERATOR defined.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${result}): ${command}")
  endif()
endfunction()

cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
file(REMOVE_RECURSE ${PREFIX})
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G ${GENERATOR}
    -C ${INITIAL_CACHE})
run(${CMAKE_COMMAND} --build ${BUILD_DIR} -j ${cores})
run(${CMAKE_COMMAND} --install ${BUILD_DIR})
