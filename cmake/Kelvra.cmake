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

# ---- AddressSanitizer -----------------------------------------------------------------------

# Everything (libraries, programs and tests) built with AddressSanitizer and the undefined
# behaviour checks, for a hunt for memory faults on a developer's machine; CI does not build it.
# The thread tests are left out then (one program cannot carry both runtimes). Every test runs
# with the options below: CTest reads them from a script registered with the top folder's tests
# and passes them down to each test and to the programs that process tests start. Leaks inside
# the toolkit libraries, which keep caches for the life of the process, are suppressed by library.
option(KELVRA_ASAN "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
set(KELVRA_SANITIZER_ENVIRONMENT "")
if(KELVRA_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  set(KELVRA_SANITIZER_ENVIRONMENT
      "ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1"
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/KelvraLeaks.supp:print_suppressions=0"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  set(sanitizerScript ${PROJECT_BINARY_DIR}/KelvraSanitizerEnvironment.cmake)
  set(lines "")
  foreach(entry IN LISTS KELVRA_SANITIZER_ENVIRONMENT)
    string(FIND "${entry}" "=" equals)
    string(SUBSTRING "${entry}" 0 ${equals} key)
    math(EXPR equals "${equals} + 1")
    string(SUBSTRING "${entry}" ${equals} -1 value)
    string(APPEND lines "set(ENV{${key}} \"${value}\")\n")
  endforeach()
  file(WRITE ${sanitizerScript} "${lines}")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES
               ${sanitizerScript})
endif()

# ---- ThreadSanitizer ------------------------------------------------------------------------

# Thread tests run a second time under ThreadSanitizer where the compiler can build for it.
option(KELVRA_TSAN "Also build and run the thread tests under ThreadSanitizer" ON)
if(KELVRA_TSAN)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fsanitize=thread)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=thread)
  check_cxx_source_compiles("int main() { return 0; }" KELVRA_HAVE_TSAN)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
endif()

# kelvra_tsan_test(<name> SOURCES ... MODULES ... [LIBS ...])
# A GoogleTest executable <name>_test built with -fsanitize=thread, registered as the one CTest
# test <name> (labels unit and tsan; skipped, never passed, where the runtime cannot start).
# The sources of the MODULES (kelvra_module targets) are compiled into it again with the
# sanitizer, with their include folders and definitions: an uninstrumented library would hide
# the races it is there to see. Their other dependencies are linked as they are, and so are
# LIBS. A dependency that is an imported target of the module's own folder (OpenSSL::Crypto,
# nlohmann_json::nlohmann_json) must be found again in the calling folder. Does nothing when
# KELVRA_TSAN is off or the compiler cannot build for the sanitizer.
function(kelvra_tsan_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;MODULES;LIBS" ${ARGN})
  if(NOT KELVRA_TSAN OR NOT KELVRA_HAVE_TSAN OR KELVRA_ASAN)
    return()
  endif()
  find_package(Threads REQUIRED)
  set(exe ${name}_test)
  set(moduleSources)
  set(moduleDeps)
  foreach(module IN LISTS ARG_MODULES)
    get_target_property(moduleDir ${module} SOURCE_DIR)
    get_target_property(sources ${module} SOURCES)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${moduleDir})
      list(APPEND moduleSources ${source})
    endforeach()
    get_target_property(deps ${module} LINK_LIBRARIES)
    if(deps)
      foreach(dep IN LISTS deps)
        if(dep IN_LIST ARG_MODULES)
          continue()
        endif()
        if(dep MATCHES "::" AND NOT TARGET ${dep})
          message(AUTHOR_WARNING "kelvra_tsan_test(${name}): ${dep}, needed by ${module}, is "
                                 "not known here; find its package in this folder")
          continue()
        endif()
        list(APPEND moduleDeps ${dep})
      endforeach()
    endif()
  endforeach()

  add_executable(${exe} ${ARG_SOURCES} ${moduleSources})
  foreach(module IN LISTS ARG_MODULES)
    target_include_directories(${exe} PRIVATE $<TARGET_PROPERTY:${module},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${exe} PRIVATE $<TARGET_PROPERTY:${module},COMPILE_DEFINITIONS>)
  endforeach()
  target_compile_options(${exe} PRIVATE -fsanitize=thread)
  target_link_options(${exe} PRIVATE -fsanitize=thread)
  target_link_libraries(${exe} PRIVATE ${moduleDeps} ${ARG_LIBS} kelvra_testsupport
                        Threads::Threads GTest::gmock GTest::gtest_main)
  kelvra_warnings(${exe})
  target_compile_options(${exe} PRIVATE -Wno-old-style-cast -Wno-conversion)

  # The launcher copes with kernels the sanitizer runtime cannot start on.
  add_test(NAME ${name}
           COMMAND sh ${PROJECT_SOURCE_DIR}/tests/support/run_tsan.sh $<TARGET_FILE:${exe}>)
  set_tests_properties(${name} PROPERTIES LABELS "unit;tsan" SKIP_RETURN_CODE 77 TIMEOUT 300)
  set_property(TEST ${name} PROPERTY ENVIRONMENT
               "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1"
               "KELVRA_FIXTURES=${PROJECT_SOURCE_DIR}/tests/fixtures")
endfunction()

# ---- The program folder ----------------------------------------------------------------------

# Every deliverable is built into one folder, build/kelvra, where the programs find each other and
# their data beside themselves (the Self-Uniting app, the shell library, the installer runtime's
# plug-in) exactly as they do once installed, in lib/kelvra under the prefix. Test hosts stay out.
set(KELVRA_PROGRAM_DIR ${PROJECT_BINARY_DIR}/kelvra)
set(KELVRA_INSTALL_PROGRAM_DIR lib/kelvra)

# kelvra_deliverable(<target>...)
# Builds each program or library into the program folder and installs it there.
function(kelvra_deliverable)
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${KELVRA_PROGRAM_DIR}
      LIBRARY_OUTPUT_DIRECTORY ${KELVRA_PROGRAM_DIR})
    install(TARGETS ${target}
      RUNTIME DESTINATION ${KELVRA_INSTALL_PROGRAM_DIR}
      LIBRARY DESTINATION ${KELVRA_INSTALL_PROGRAM_DIR})
  endforeach()
endfunction()
