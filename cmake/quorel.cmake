# quorel_crate(<target> [DEPS <libs>...] [TEST_DEPS <libs>...] [TEST_LABELS <labels>...]
#              [THREADED_TESTS <regex>] [HEAVY_TESTS <regex>] [TEST_ENVIRONMENT <VAR=value>...])
#
# One library per crate folder: sources in src/*.cpp and, for Linux-only
# code, src/linux/*.cpp; public headers in src/<namespace>/, tests in
# tests/*.cpp built into one <target>_tests binary.
function(quorel_crate target)
    cmake_parse_arguments(ARG "" "THREADED_TESTS;HEAVY_TESTS" "DEPS;TEST_DEPS;TEST_LABELS;TEST_ENVIRONMENT" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/src/linux/*.cpp)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})

    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(tests)
        add_executable(${target}_tests ${tests})
        target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
        target_include_directories(${target}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
        gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST)
        # Labels and environment are set on the discovered tests by a file
        # CTest reads after the discovery's own: list-valued properties given
        # to gtest_discover_tests arrive with only their first element.
        set(labels ${target} ${ARG_TEST_LABELS})
        set(properties ${CMAKE_CURRENT_BINARY_DIR}/${target}_tests_properties.cmake)
        file(CONFIGURE OUTPUT ${properties} CONTENT [=[
set(threaded [==[@ARG_THREADED_TESTS@]==])
set(heavy [==[@ARG_HEAVY_TESTS@]==])
foreach(test IN LISTS @target@_tests_TESTS)
    set(labels [==[@labels@]==])
    if(NOT threaded STREQUAL "" AND test MATCHES "${threaded}")
        list(APPEND labels threads)
    endif()
    set_tests_properties("${test}" PROPERTIES
        LABELS "${labels}"
        ENVIRONMENT [==[@ARG_TEST_ENVIRONMENT@]==])
    # Tests that hold every core or draw full displays on the CPU driver run
    # one at a time.
    if(NOT heavy STREQUAL "" AND test MATCHES "${heavy}")
        set_tests_properties("${test}" PROPERTIES RESOURCE_LOCK cpu_driver_heavy)
    endif()
endforeach()
]=] @ONLY)
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties})
    endif()

    # Every public header must compile on its own; one build checking that is
    # enough, so the sanitizer builds leave it out.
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
