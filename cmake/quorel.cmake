# quorel_crate(<target> [DEPS <libs>...] [TEST_DEPS <libs>...] [TEST_LABELS <labels>...]
#              [THREADED_TESTS <regex>] [HEAVY_TESTS <regex>] [PROGRAM_TESTS <regex>]
#              [SERIAL_TESTS <regex>] [TEST_ENVIRONMENT <VAR=value>...])
#
# One library per crate folder: sources in src/*.cpp and, for Linux-only
# code, src/linux/*.cpp; public headers in src/<namespace>/, tests in
# tests/*.cpp built into one <target>_tests binary. Each test of it is one
# CTest test (one process), labelled with the crate's target and:
#   threads  the tests THREADED_TESTS matches (or every test, when
#            TEST_LABELS names it): the ThreadSanitizer build runs these;
#   heavy    the tests HEAVY_TESTS or PROGRAM_TESTS matches: see
#            quorel_heavy_tests;
#   program  the tests PROGRAM_TESTS matches, which start the whole program
#            on the CPU Vulkan driver: they run only in a build with
#            QUOREL_PROGRAM_TESTS on. The others leave out the test sources
#            that hold nothing else, and show any left as "Not Run
#            (Disabled)".
# The tests SERIAL_TESTS matches hold every processor themselves (a test
# that loads the machine on purpose): they run alone (RUN_SERIAL).
# The regexes are matched against the full test name ("Suite.Test",
# "Prefix/Suite.Test/Param"); each is a CMake regex starting with ^.
function(quorel_crate target)
    cmake_parse_arguments(ARG "" "THREADED_TESTS;HEAVY_TESTS;PROGRAM_TESTS;SERIAL_TESTS"
        "DEPS;TEST_DEPS;TEST_LABELS;TEST_ENVIRONMENT" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/src/linux/*.cpp)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    quorel_fast_build(${target})

    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(tests)
        add_executable(${target}_tests ${tests})
        target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
        target_include_directories(${target}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
        quorel_test_program(${target}_tests)
        gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST)
        # A build that runs only some of the tests compiles only the files
        # that hold them.
        if(QUOREL_SANITIZE STREQUAL "thread" AND ARG_THREADED_TESTS AND NOT "threads" IN_LIST ARG_TEST_LABELS)
            quorel_defer(quorel_compile_only_tests ${target}_tests "${ARG_THREADED_TESTS}" "")
        elseif(ARG_PROGRAM_TESTS AND NOT QUOREL_PROGRAM_TESTS)
            quorel_defer(quorel_compile_only_tests ${target}_tests "" "${ARG_PROGRAM_TESTS}")
        endif()
        # Labels and environment are set on the discovered tests by a file
        # CTest reads after the discovery's own: list-valued properties given
        # to gtest_discover_tests arrive with only their first element.
        set(labels ${target} ${ARG_TEST_LABELS})
        set(properties ${CMAKE_CURRENT_BINARY_DIR}/${target}_tests_properties.cmake)
        file(CONFIGURE OUTPUT ${properties} CONTENT [=[
set(threaded [==[@ARG_THREADED_TESTS@]==])
set(heavy [==[@ARG_HEAVY_TESTS@]==])
set(serial [==[@ARG_SERIAL_TESTS@]==])
set(program [==[@ARG_PROGRAM_TESTS@]==])
set(program_tests_run [==[@QUOREL_PROGRAM_TESTS@]==])
foreach(test IN LISTS @target@_tests_TESTS)
    set(labels [==[@labels@]==])
    set(more)
    if(NOT threaded STREQUAL "" AND test MATCHES "${threaded}")
        list(APPEND labels threads)
    endif()
    if(NOT program STREQUAL "" AND test MATCHES "${program}")
        list(APPEND labels heavy program)
        list(APPEND more PROCESSORS @QUOREL_HEAVY_TEST_PROCESSORS@ COST 10000)
        if(NOT program_tests_run)
            list(APPEND more DISABLED TRUE)
        endif()
    elseif(NOT heavy STREQUAL "" AND test MATCHES "${heavy}")
        list(APPEND labels heavy)
        list(APPEND more PROCESSORS @QUOREL_HEAVY_TEST_PROCESSORS@ COST 10000)
    endif()
    if(NOT serial STREQUAL "" AND test MATCHES "${serial}")
        list(APPEND more RUN_SERIAL TRUE)
    endif()
    set_tests_properties("${test}" PROPERTIES
        LABELS "${labels}"
        ENVIRONMENT [==[@ARG_TEST_ENVIRONMENT@]==]
        ${more})
endforeach()
]=] @ONLY)
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties})
        quorel_fast_build(${target}_tests)
    endif()

    # Every public header must compile on its own; one build checking that is
    # enough, so the sanitizer builds leave it out. Each check is compiled
    # alone, without the precompiled headers that would hide what it lacks.
    if(NOT QUOREL_HEADER_CHECKS)
        return()
    endif()
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.hpp)
    set(checks)
    foreach(header ${headers})
        file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR}/src ${header})
        string(MAKE_C_IDENTIFIER ${rel} id)
        set(check ${CMAKE_CURRENT_BINARY_DIR}/header_checks/${id}.cpp)
        file(CONFIGURE OUTPUT ${check} CONTENT "#include \"${rel}\"\n")
        list(APPEND checks ${check})
    endforeach()
    if(checks)
        add_library(${target}_header_checks OBJECT ${checks})
        target_link_libraries(${target}_header_checks PRIVATE ${target})
    endif()
endfunction()

# quorel_heavy_tests(<test>...)
#
# Marks tests that keep several processors busy at once (the whole program,
# the CPU Vulkan driver at display sizes, web views and browsers): each takes
# QUOREL_HEAVY_TEST_PROCESSORS of CTest's parallel slots (`-j`), so that a
# two-processor run gives one heavy test the machine instead of starting
# several side by side, carries the label "heavy" and starts before the
# light tests (it is among the longest). For tests that quorel_crate
# discovers, give HEAVY_TESTS (or PROGRAM_TESTS) to it instead.
function(quorel_heavy_tests)
    set_property(TEST ${ARGN} APPEND PROPERTY LABELS heavy)
    set_tests_properties(${ARGN} PROPERTIES PROCESSORS ${QUOREL_HEAVY_TEST_PROCESSORS} COST 10000)
endfunction()

# quorel_test_program(<target>)
#
# Settings every test program (and every helper program a test starts)
# shares: it is linked as a position-dependent executable, which starts
# without relocating its data (a sanitizer build's test program holds tens
# of MB of it, and starts once per test).
function(quorel_test_program target)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
endfunction()

# quorel_fast_build(<target>)
#
# When QUOREL_UNITY is on, compiles the target's sources in unity batches: a
# few sources compiled as one translation unit, so that the headers and
# templates they share are parsed, instantiated and compiled once.
# cmake/unity_groups.py chooses the batches from what each source defines; a
# source it must not share a batch with (a name another source defines too,
# a #define, a namespace-scope `using namespace`, X11's macros) is compiled
# alone, and so
# is one given the source property SKIP_UNITY_BUILD_INCLUSION. A test program
# (or the benchmark program) of several translation units also precompiles
# the heavy headers all its sources include (QUOREL_PRECOMPILED_HEADERS):
# GoogleTest (or Google Benchmark), the standard library, the JSON library
# and the WebGPU declarations. Applied once the folder's CMakeLists.txt has been read, so that sources added to
# the target after this call are included.
function(quorel_fast_build target)
    get_property(targets GLOBAL PROPERTY QUOREL_FAST_BUILD_TARGETS)
    if(NOT targets)
        # One run of the batching script for every target, once every
        # folder has been read.
        cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL quorel_apply_fast_builds)
    endif()
    set_property(GLOBAL APPEND PROPERTY QUOREL_FAST_BUILD_TARGETS ${target})
endfunction()

# quorel_defer(<command> <argument>...): calls <command> with these
# arguments (taken now, each one argument) once the current folder's
# CMakeLists.txt has been read.
function(quorel_defer command)
    set(call "cmake_language(DEFER CALL ${command}")
    foreach(argument IN LISTS ARGN)
        string(APPEND call " [==[${argument}]==]")
    endforeach()
    cmake_language(EVAL CODE "${call})")
endfunction()

set(QUOREL_PRECOMPILED_STANDARD_HEADERS
    <algorithm> <array> <cmath> <cstddef> <cstdint> <cstdlib> <cstring> <expected> <filesystem> <fstream>
    <functional> <limits> <map> <memory> <numbers> <optional> <set> <span> <string> <string_view>
    <system_error> <utility> <vector>)

function(quorel_apply_fast_builds)
    get_property(targets GLOBAL PROPERTY QUOREL_FAST_BUILD_TARGETS)
    # The sources each target compiles that may share a batch, and how many
    # translation units it has besides them.
    set(list)
    set(all)
    foreach(target IN LISTS targets)
        get_target_property(sources ${target} SOURCES)
        get_target_property(folder ${target} SOURCE_DIR)
        set(${target}_units 0)
        set(${target}_batched 0)
        foreach(source IN LISTS sources)
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} NORMALIZE)
            get_source_file_property(generated ${source} TARGET_DIRECTORY ${target} GENERATED)
            get_source_file_property(header_only ${source} TARGET_DIRECTORY ${target} HEADER_FILE_ONLY)
            get_source_file_property(skip ${source} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
            if(NOT source MATCHES "\\.cpp$" OR header_only)
                continue()
            elseif(generated)
                # A generated source (embedded data) includes none of the
                # precompiled headers.
                set_source_files_properties(${source} TARGET_DIRECTORY ${target}
                    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
            elseif(skip OR NOT QUOREL_UNITY)
                math(EXPR ${target}_units "${${target}_units} + 1")
            else()
                string(APPEND list "${target} ${source}\n")
                list(APPEND all ${source})
                math(EXPR ${target}_batched "${${target}_batched} + 1")
            endif()
        endforeach()
    endforeach()

    if(list)
        set(list_file ${PROJECT_BINARY_DIR}/unity_sources.txt)
        file(WRITE ${list_file} "${list}")
        execute_process(
            COMMAND ${QUOREL_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/unity_groups.py
                ${QUOREL_UNITY_BATCH_FILES} ${QUOREL_UNITY_BATCH_LINES} ${PROJECT_SOURCE_DIR} --list ${list_file}
            OUTPUT_VARIABLE groups
            RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "cmake/unity_groups.py could not batch the sources")
        endif()
        string(REPLACE "\n" ";" groups "${groups}")
        foreach(line IN LISTS groups)
            if(line MATCHES "^([^ ]+) ([0-9]+) (.*)$")
                set(target ${CMAKE_MATCH_1})
                set_source_files_properties(${CMAKE_MATCH_3} TARGET_DIRECTORY ${target}
                    PROPERTIES UNITY_GROUP ${target}_${CMAKE_MATCH_2})
                set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
                list(APPEND ${target}_batches ${CMAKE_MATCH_2})
            elseif(line MATCHES "^([^ ]+) - ")
                math(EXPR ${CMAKE_MATCH_1}_units "${${CMAKE_MATCH_1}_units} + 1")
            endif()
        endforeach()
        # The batches follow what the sources define: an edit may change them.
        set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${all})
    endif()

    foreach(target IN LISTS targets)
        if(QUOREL_UNITY)
            list(REMOVE_DUPLICATES ${target}_batches)
            list(LENGTH ${target}_batches count)
        else()
            set(count ${${target}_batched})
        endif()
        math(EXPR units "${${target}_units} + ${count}")
        quorel_precompile(${target} ${units})
    endforeach()
endfunction()

# Loading the precompiled headers (over 100 MB) takes about half the time of
# parsing them and making them the time of a few sources: they pay where
# every source needs them all, in test programs and the benchmarks of
# several translation units, and cost time in a library, whose sources each
# include a few of them.
#
# g++ 12 loses the system-header mark of what a precompiled header holds:
# once it optimises, its false warnings about the standard library's inlined
# string code (-Warray-bounds, -Wstringop-overflow), silent without the
# precompiled header, show in the tests and would fail the build. An
# optimised build made with it parses the headers instead.
function(quorel_precompile target units)
    get_target_property(links ${target} LINK_LIBRARIES)
    string(TOUPPER "${CMAKE_BUILD_TYPE}" type)
    set(optimised FALSE)
    if(" ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${type}} " MATCHES " -O([1-9sgz]|fast)? ")
        set(optimised TRUE)
    endif()
    if(NOT QUOREL_PRECOMPILED_HEADERS OR units LESS 4)
        return()
    elseif(optimised AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        return()
    elseif("GTest::gtest" IN_LIST links)
        set(headers <gtest/gtest.h> <gmock/gmock.h>)
    elseif("benchmark::benchmark" IN_LIST links)
        set(headers <benchmark/benchmark.h>)
    else()
        return()
    endif()
    list(APPEND headers ${QUOREL_PRECOMPILED_STANDARD_HEADERS} <nlohmann/json.hpp>)
    quorel_links_to(${target} didu_vozido renders)
    if(renders)
        list(APPEND headers "${PROJECT_SOURCE_DIR}/crates/didu-vozido/src/pond_render/webgpu.hpp")
    endif()
    target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# Whether <target> links <library>, directly or through the libraries it
# links.
function(quorel_links_to target library out)
    set(seen)
    set(queue ${target})
    set(found FALSE)
    while(queue)
        list(POP_FRONT queue current)
        if(current IN_LIST seen OR NOT TARGET ${current})
            continue()
        endif()
        list(APPEND seen ${current})
        if(current STREQUAL library)
            set(found TRUE)
            break()
        endif()
        get_target_property(links ${current} LINK_LIBRARIES)
        get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
        foreach(link IN LISTS links interface)
            if(link AND NOT link MATCHES "-NOTFOUND$" AND NOT link MATCHES "^\\$<")
                list(APPEND queue ${link})
            endif()
        endforeach()
    endwhile()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# quorel_compile_only_tests(<target> <keep regex> <drop regex>)
#
# Compiles of <target>'s test sources only those that hold a test the build
# runs: with <keep regex>, a test it matches; with <drop regex>, a test it
# does not match. Sources without a test of their own (shared helpers) and
# sources whose test names cannot be told from their text (typed tests, or
# value-parameterised tests instantiated elsewhere) are always compiled.
function(quorel_compile_only_tests target keep drop)
    get_target_property(sources ${target} SOURCES)
    get_target_property(folder ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} NORMALIZE)
        get_source_file_property(generated ${source} GENERATED)
        if(generated OR NOT source MATCHES "\\.cpp$")
            continue()
        endif()
        file(STRINGS ${source} lines REGEX "^ *(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P|INSTANTIATE_TEST_SUITE_P|INSTANTIATE_TYPED_TEST_SUITE_P) *\\(")
        if(NOT lines OR lines MATCHES "TYPED_TEST")
            continue()
        endif()
        set(prefixes)
        foreach(line IN LISTS lines)
            if(line MATCHES "INSTANTIATE_TEST_SUITE_P *\\( *([A-Za-z0-9_]*) *, *([A-Za-z0-9_]+)")
                list(APPEND prefixes "${CMAKE_MATCH_2}=${CMAKE_MATCH_1}")
            endif()
        endforeach()
        set(runs FALSE)
        set(known TRUE)
        foreach(line IN LISTS lines)
            if(NOT line MATCHES "^ *(TEST|TEST_F|TEST_P) *\\(")
                continue()
            elseif(NOT line MATCHES "^ *(TEST|TEST_F|TEST_P) *\\( *([A-Za-z0-9_]+) *, *([A-Za-z0-9_]+)")
                set(known FALSE)
                continue()
            endif()
            set(macro ${CMAKE_MATCH_1})
            set(suite ${CMAKE_MATCH_2})
            set(test "${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
            set(names ${test})
            if(macro STREQUAL "TEST_P")
                set(names)
                foreach(prefix IN LISTS prefixes)
                    if(prefix MATCHES "^${suite}=(.*)$")
                        if(CMAKE_MATCH_1 STREQUAL "")
                            list(APPEND names "${test}/")
                        else()
                            list(APPEND names "${CMAKE_MATCH_1}/${test}/")
                        endif()
                    endif()
                endforeach()
                if(NOT names)
                    set(known FALSE)
                endif()
            endif()
            foreach(name IN LISTS names)
                if((NOT keep STREQUAL "" AND name MATCHES "${keep}") OR (NOT drop STREQUAL "" AND NOT name MATCHES "${drop}"))
                    set(runs TRUE)
                endif()
            endforeach()
        endforeach()
        if(known AND NOT runs)
            set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
        endif()
    endforeach()
endfunction()
