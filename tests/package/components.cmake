# find_package(brindok_core CONFIG REQUIRED COMPONENTS <COMPONENTS>) in a
# fresh project against PACKAGE_DIR: it configures, or with EXPECT_FAILURE
# fails with that reason.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
gorlet_fresh_dir(${WORK})
string(REPLACE "," " " components "${COMPONENTS}")
file(WRITE ${WORK}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(components LANGUAGES CXX)
find_package(brindok_core 0.1 CONFIG REQUIRED COMPONENTS ${components})
")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK} -B ${WORK}/build -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
                        -Dbrindok_core_DIR=${PACKAGE_DIR}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(EXPECT_FAILURE)
  if(rc EQUAL 0 OR NOT err MATCHES "${EXPECT_FAILURE}")
    message(FATAL_ERROR "COMPONENTS ${components} should fail with \"${EXPECT_FAILURE}\":\n${out}\n${err}")
  endif()
elseif(NOT rc EQUAL 0)
  message(FATAL_ERROR "COMPONENTS ${components} failed:\n${out}\n${err}")
endif()
