# Common build settings and helper functions of the project.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/static)
set(VEXO_SHARE_DIR ${CMAKE_BINARY_DIR}/share/vexo)
set(VEXO_TEST_DIR ${CMAKE_BINARY_DIR}/tests)
# Executables find the project's shared libraries beside them, in ../lib.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(CMAKE_BUILD_RPATH "\$ORIGIN/../lib")

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wno-unused-parameter)
if(VEXO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
if(VEXO_FUZZ)
    # Coverage instrumentation for everything the fuzz targets link; the targets add the driver.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

include_directories(${PROJECT_SOURCE_DIR})

find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(LUA REQUIRED IMPORTED_TARGET lua5.4-c++)
find_package(CLI11 CONFIG REQUIRED)
if(VEXO_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()

# vexo_module_area(NAME SOURCES ... [LIBS ...])
# A static, position-independent piece of the module library libvexocsodx.so. Tests link the
# pieces directly; the module library takes them whole so their exports survive.
function(vexo_module_area name)
    cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${A_SOURCES})
    target_link_libraries(${name} PUBLIC ${A_LIBS})
    set_property(GLOBAL APPEND PROPERTY VEXO_MODULE_AREAS ${name})
endfunction()

# vexo_test(NAME SOURCES ... [LIBS ...] [ENV NAME=VALUE])
# One GoogleTest executable per area, in build/tests; each test case is registered with CTest.
# ENV sets one more variable in the tests' environment (e.g. QT_QPA_PLATFORM=offscreen).
function(vexo_test name)
    cmake_parse_arguments(A "" "ENV" "SOURCES;LIBS" ${ARGN})
    set(extra_properties)
    if(A_ENV)
        string(REGEX REPLACE "^([^=]*)=" "\\1=set:" modification "${A_ENV}")
        set(extra_properties ENVIRONMENT_MODIFICATION "${modification}")
    endif()
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VEXO_TEST_DIR})
    add_dependencies(${name} vexo_stage_share)
    # One variable only: the discovered tests receive their properties as a flat list. Sanitizer
    # options and the like come from the environment of the ctest run (./run sets them).
    gtest_discover_tests(${name} WORKING_DIRECTORY ${VEXO_TEST_DIR}
        PROPERTIES ENVIRONMENT "VEXO_SHARE_DIR=${VEXO_SHARE_DIR}" ${extra_properties}
        DISCOVERY_TIMEOUT 60)
endfunction()
