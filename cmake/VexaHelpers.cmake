# vexa_c_string(<variable> <text>)
# Sets <variable> to <text> as a C string literal, quoted and escaped.
function(vexa_c_string variable text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${variable} "\"${text}\"" PARENT_SCOPE)
endfunction()

# vexa_warnings_as_errors(<targets...>)
# Test, fixture and benchmark code builds without a warning, so that a new
# one stops the build. Not under the sanitizers, whose instrumentation moves
# the compiler's flow warnings.
function(vexa_warnings_as_errors)
  if(NOT VEXA_SANITIZE)
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE -Werror)
    endforeach()
  endif()
endfunction()

# vexa_test(<name> LABEL <label> SOURCES <files...> LIBS <targets...> [PROPERTIES <name value...>])
# One GoogleTest executable per call; each test case becomes a CTest entry
# carrying the folder's label (and any further properties, such as a
# fixture it needs), discovered when ctest runs.
function(vexa_test name)
  if(NOT VEXA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vexa_test_main vexa_test_paths GTest::gtest GTest::gmock)
  # The program's testdata folder, in a source of its own: the one object of
  # the program that differs between checkouts.
  vexa_c_string(test_data_dir "${CMAKE_CURRENT_SOURCE_DIR}/testdata")
  set(test_data_source ${CMAKE_CURRENT_BINARY_DIR}/${name}_test_data_dir.cpp)
  file(CONFIGURE OUTPUT ${test_data_source} @ONLY CONTENT [[
#include "base/test_paths.h"

std::string vexa::testing::testDataDir() { return @test_data_dir@; }
]])
  target_sources(${name} PRIVATE ${test_data_source})
  vexa_warnings_as_errors(${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # Sanitized code runs several times slower; the reference tokenizer's check
  # alone takes over a minute there.
  if(VEXA_SANITIZE)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 5")
  endif()
  set(properties LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
  if(VEXA_SANITIZER_ENV)
    list(APPEND properties ENVIRONMENT "${VEXA_SANITIZER_ENV}")
  endif()
  # Listing the tests of a sanitized program on a loaded machine takes longer
  # than the default five seconds.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()

# vexa_port_test(<name> <seconds> COMMAND <command...>)
# A test that starts the real vexa, which always listens on 127.0.0.1:19820.
# It waits for the machine's port lock (tests/support/hold_vexa_port.sh), so
# that the tests of another checkout never meet it on the port, then has
# <seconds>; ctest's limit adds an hour of waiting. Within one ctest run the
# resource lock keeps such tests apart.
function(vexa_port_test name seconds)
  cmake_parse_arguments(PARSE_ARGV 2 P "" "" "COMMAND")
  add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/support/hold_vexa_port.sh ${seconds} ${P_COMMAND})
  math(EXPR limit "${seconds} + 3600")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${limit} RESOURCE_LOCK vexa_port_19820)
endfunction()

# vexa_embed(<target> <namespace> <files...>)
# Compiles files into the binary as std::string_view constants, reachable by
# their path relative to the source folder through <namespace>::resource(name).
function(vexa_embed target ns)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded.cpp)
  set(files ${ARGN})
  set(abs_files)
  foreach(f IN LISTS files)
    list(APPEND abs_files ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DNS=${ns} -DROOT=${CMAKE_CURRENT_SOURCE_DIR}
            "-DFILES=${files}" -P ${PROJECT_SOURCE_DIR}/cmake/Embed.cmake
    DEPENDS ${abs_files} ${PROJECT_SOURCE_DIR}/cmake/Embed.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# vexa_folder_library(<name> [LIBS <targets...>] [TEST_LIBS <targets...>] [EXCLUDE <files...>]
#                     [TEST_TIMEOUT <seconds>] [TEST_PROPERTIES <name value...>])
# The folder's sources (recursively, *.cpp and *.c, without tests, benchmarks,
# testdata and main.cpp) become the static library <name>; its *_test.cpp
# files become <name>_test, labelled <name>. Files join by being there, so
# adding one never needs an edit here. TEST_TIMEOUT, as vexa_test's TIMEOUT,
# grows with the sanitizers.
function(vexa_folder_library name)
  cmake_parse_arguments(F "" "TEST_TIMEOUT" "LIBS;TEST_LIBS;EXCLUDE;TEST_PROPERTIES" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  list(FILTER sources EXCLUDE REGEX "(_test\\.cpp|/main\\.cpp|/testdata/.*|/bench/.*)$")
  list(FILTER tests EXCLUDE REGEX "/testdata/")
  foreach(f IN LISTS F_EXCLUDE)
    list(REMOVE_ITEM sources ${dir}/${f})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
  else()
    add_library(${name} INTERFACE)
  endif()
  if(sources)
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC base platform ${F_LIBS})
  else()
    target_link_libraries(${name} INTERFACE base platform ${F_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY VEXA_APP_LIBS ${name})
  if(tests)
    vexa_test(${name}_test LABEL ${name} TIMEOUT ${F_TEST_TIMEOUT} SOURCES ${tests}
              LIBS ${name} platform_fake ${F_TEST_LIBS} PROPERTIES ${F_TEST_PROPERTIES})
  endif()
endfunction()

# Folders of whole-system tests and benchmarks: each subfolder with a
# CMakeLists.txt joins the build.
function(vexa_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
