# vql_add_tests(<folder-with-tests> LIBS <libs...>)
# Every <folder>/tests/*_test.cpp becomes one test program; its cases are
# discovered at test time. Files named long_*_test.cpp carry the label "long"
# and stay out of the default run. Files named desktop_*_test.cpp test real
# binaries under an X server with a window manager (platform/testing/desktop.h):
# they carry the label "desktop", run in the default run, link the desktop
# helper, and build the folder's programs first.
function(vql_add_tests)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp")
  foreach(src ${test_sources})
    get_filename_component(name ${src} NAME_WE)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "_" prefix ${rel})
    set(target ${prefix}_${name})
    add_executable(${target} ${src} ${ARG_SOURCES})
    set_property(TARGET ${target} PROPERTY VQL_TEST TRUE)
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} vql_testing GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    set(labels unit)
    set(timeout 600)
    if(name MATCHES "^long_")
      set(labels long)
      set(timeout 3600)  # soaks run for ten minutes and more
    elseif(name MATCHES "^desktop_")
      set(labels desktop)
      target_link_libraries(${target} PRIVATE vql_desktop_testing)
      # The programs of the folder may be defined after the tests: add them
      # once the folder is read.
      cmake_language(EVAL CODE
        "cmake_language(DEFER CALL _vql_desktop_test_needs_programs [[${target}]])")
    endif()
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${labels}" TIMEOUT ${timeout}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endforeach()
endfunction()

# A desktop test runs its folder's programs: build them before it.
function(_vql_desktop_test_needs_programs target)
  get_directory_property(targets BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(is_test ${t} VQL_TEST)
    if(type STREQUAL "EXECUTABLE" AND NOT t STREQUAL target AND NOT is_test
       AND NOT t MATCHES "^fuzz_")
      add_dependencies(${target} ${t})
    endif()
  endforeach()
endfunction()

# vql_string_table(<target> <file>)
# Compiles a program's UTF-8 string table ("<number>=<text>" per line, "\n"
# escapes allowed) into the target; platform text(n) reads it.
function(vql_string_table target file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_strings.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/${file} -DOUT=${out}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_strings.cmake
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${file} ${CMAKE_SOURCE_DIR}/cmake/embed_strings.cmake)
  target_sources(${target} PRIVATE ${out})
endfunction()

# vql_add_fuzz_target(<target> <source...> LIBS <libs...>)
# A libFuzzer target (clang only; nothing elsewhere). tools/run-fuzz finds its
# seeds in a fuzz/corpus/ folder named after it.
function(vql_add_fuzz_target target)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
endfunction()
