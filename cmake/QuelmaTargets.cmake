# Shared settings for every target of our own code.

# Warnings are errors in our code; third-party headers come in as system includes.
function(quelma_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  endif()
endfunction()

# Optimised Linux builds are what gets packaged: harden them as Debian's own packages are
# (bounds-checked C library calls, stack protector, read-only relocations bound at start).
if(NOT WIN32)
  set(optimised "$<NOT:$<CONFIG:Debug>>")
  add_compile_options("$<${optimised}:-D_FORTIFY_SOURCE=2>" "$<${optimised}:-fstack-protector-strong>")
  add_link_options("$<${optimised}:LINKER:-z,relro,-z,now>")
endif()

if(QUELMA_SANITIZE AND NOT WIN32)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# quelma_testing_library(<name> <files...> [LIBS <targets...>])
# A folder's test doubles and fixtures, kept in its testing/ folder: a target of their own that only
# tests and benchmarks link, so no product library carries them. Header-only folders make an
# interface target.
function(quelma_testing_library name)
  cmake_parse_arguments(L "" "" "LIBS" ${ARGN})
  if(NOT QUELMA_BUILD_TESTS AND NOT QUELMA_BUILD_BENCH)
    return()
  endif()
  set(compiled ${L_UNPARSED_ARGUMENTS})
  list(FILTER compiled INCLUDE REGEX "\\.cpp$")
  if(compiled)
    add_library(${name} STATIC ${L_UNPARSED_ARGUMENTS})
    quelma_warnings(${name})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_LIBS})
  else()
    add_library(${name} INTERFACE ${L_UNPARSED_ARGUMENTS})
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_LIBS})
  endif()
endfunction()

# A product library lists no file of a testing/ folder (those belong to quelma_testing_library).
function(quelma_refuse_testing_sources target)
  foreach(source ${ARGN})
    if(source MATCHES "(^|/)testing/")
      message(FATAL_ERROR "${target} lists ${source}: test doubles go into a quelma_testing_library")
    endif()
  endforeach()
endfunction()

# quelma_add_gtest(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>]
#                  [ENVIRONMENT <VAR=value...>] [TIMEOUT <seconds>] [QT_MAIN])
# One GoogleTest executable, registered with CTest test by test where it can run on this machine.
# QT_MAIN runs the tests inside a QApplication (offscreen unless QT_QPA_PLATFORM says otherwise).
function(quelma_add_gtest)
  cmake_parse_arguments(T "QT_MAIN" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT QUELMA_BUILD_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  quelma_warnings(${T_NAME})
  if(T_QT_MAIN)
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} quelma_qt_test_main GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # For test discovery (single values only); empty values would shift the list, so only what is set.
  set(properties TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  if(T_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  set(serial FALSE)
  if("x11" IN_LIST T_LABELS OR "windows" IN_LIST T_LABELS)
    # One display, one pointer, one keyboard focus and one clipboard: tests that drive them must
    # not run beside each other.
    set(serial TRUE)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  list(LENGTH T_LABELS label_count)
  list(LENGTH T_ENVIRONMENT environment_count)
  if(CMAKE_CROSSCOMPILING OR label_count GREATER 1 OR environment_count GREATER 1)
    # One CTest test for the whole executable: under Wine each discovered test would cost a Wine
    # start, and test discovery cannot carry a property whose value is a list.
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
    if(T_LABELS)
      set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
    endif()
    if(T_ENVIRONMENT)
      set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
    endif()
    if(serial)
      set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL TRUE)
    endif()
  else()
    include(GoogleTest)
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endif()
endfunction()

# quelma_add_fuzzer(NAME <name>_fuzz SOURCES <files...> LIBS <targets...> CORPUS <folder>)
# A libFuzzer target (clang, QUELMA_BUILD_FUZZ only). Its libraries must be built with coverage
# (see quelma_fuzz_instrument). A short run from the committed seed corpus joins every test run
# (label fuzz); new inputs go to the build folder, longer runs are started by hand.
function(quelma_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT QUELMA_BUILD_FUZZ OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  quelma_warnings(${F_NAME})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined -g -O1)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  if(QUELMA_BUILD_TESTS)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz_work/${F_NAME})
    file(MAKE_DIRECTORY ${work})
    add_test(NAME ${F_NAME}_smoke
      COMMAND ${F_NAME} -max_total_time=5 -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 ${work} ${F_CORPUS})
    set_tests_properties(${F_NAME}_smoke PROPERTIES LABELS "fuzz" TIMEOUT 60)
  endif()
endfunction()

# quelma_fuzz_instrument(<library>): builds a library that fuzz targets link with the fuzzer's
# coverage and the sanitizers, so libFuzzer sees inside it.
# Only in the fuzz-only configuration (no application): there nothing else links these libraries.
function(quelma_fuzz_instrument library)
  if(QUELMA_BUILD_FUZZ AND NOT QUELMA_BUILD_APP AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link,address,undefined -g)
    target_link_options(${library} INTERFACE -fsanitize=address,undefined)
  endif()
endfunction()

# The one fixture for a fresh database and running quelma-server processes (and a real SMTP sink),
# shared by the server's protocol tests, the application's integration and end-to-end tests and
# the benchmarks. Made once, by the first caller, with the program it starts.
function(quelma_test_backend_library server_binary)
  if(TARGET quelma_test_backend)
    return()
  endif()
  find_package(PostgreSQL REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  add_library(quelma_test_backend STATIC ${PROJECT_SOURCE_DIR}/server/tests/support/test_backend.cpp)
  target_include_directories(quelma_test_backend PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(quelma_test_backend PUBLIC nlohmann_json::nlohmann_json PRIVATE PostgreSQL::PostgreSQL)
  target_compile_definitions(quelma_test_backend PRIVATE
    QUELMA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUELMA_SERVER_BINARY="${server_binary}")
  quelma_warnings(quelma_test_backend)
endfunction()
