# Helpers shared by every folder's CMakeLists.txt: warnings, one library per module, one test
# executable per module.

function(kelvra_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wimplicit-fallthrough)
  if(KELVRA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# kelvra_module(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library whose public headers live in the calling folder.
function(kelvra_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  kelvra_warnings(${name})
endfunction()

# kelvra_test(<name> SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest executable, each test registered with CTest under the given labels
# (unit by default). Tests run in the build folder; fixtures are found through
# KELVRA_FIXTURES.
function(kelvra_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kelvra_testsupport GTest::gmock GTest::gtest_main)
  kelvra_warnings(${name})
  target_compile_options(${name} PRIVATE -Wno-old-style-cast -Wno-conversion)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABELS}"
               ENVIRONMENT "KELVRA_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures")
endfunction()

# Adds every direct subfolder of the calling folder that holds a CMakeLists.txt, so a new module
# needs no edit outside its own folder.
function(kelvra_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
