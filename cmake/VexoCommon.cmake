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

# ccache, when installed, keeps compilations across build folders and runs (a second build of an
# unchanged tree compiles nothing). A launcher given on the command line or in the environment
# wins; -DVEXO_CCACHE=OFF builds without.
option(VEXO_CCACHE "Compile through ccache when it is installed" ON)
find_program(VEXO_CCACHE_PROGRAM ccache)
if(VEXO_CCACHE AND VEXO_CCACHE_PROGRAM AND NOT DEFINED CMAKE_CXX_COMPILER_LAUNCHER
   AND NOT DEFINED ENV{CMAKE_CXX_COMPILER_LAUNCHER})
    set(CMAKE_C_COMPILER_LAUNCHER ${VEXO_CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${VEXO_CCACHE_PROGRAM})
endif()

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

find_package(PkgConfig REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(LUA REQUIRED IMPORTED_TARGET lua5.4-c++)
find_package(CLI11 CONFIG REQUIRED)
if(VEXO_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()

# vexo_add_areas(FOLDER ...)
# add_subdirectory for each folder (relative to the calling CMakeLists.txt). A folder without its
# CMakeLists.txt stops the configuration: an area is never skipped in silence.
function(vexo_add_areas)
    foreach(area IN LISTS ARGN)
        if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/CMakeLists.txt)
            file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${area})
            message(FATAL_ERROR "area ${where}: no ${where}/CMakeLists.txt (the area is listed "
                                "but missing; add its folder or remove it from the list)")
        endif()
        add_subdirectory(${area})
    endforeach()
endfunction()

# vexo_area_headers(TARGET [FOLDER])
# Makes the headers of the repository folder FOLDER (default: the folder of the calling
# CMakeLists.txt) visible to TARGET and to every target that links it, in their one include form
# "FOLDER/file.h" from the repository root. The build folder include/<FOLDER, "/" as "_">/ holds
# a symbolic link FOLDER to the source folder and nothing else; it is TARGET's include directory
# (INTERFACE for an interface library, PRIVATE for an executable, PUBLIC otherwise). No other
# folder of the repository is on any include path, so a file includes only the headers of the
# targets its own target links, and a header of another area fails to build.
function(vexo_area_headers target)
    if(ARGC GREATER 1)
        set(folder ${ARGV1})
    else()
        file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder})
        message(FATAL_ERROR "vexo_area_headers(${target}): no folder ${folder} in the repository")
    endif()
    string(REPLACE "/" "_" root_name ${folder})
    set(root ${CMAKE_BINARY_DIR}/include/${root_name})
    set(link ${root}/${folder})
    set(wanted ${PROJECT_SOURCE_DIR}/${folder})
    if(IS_SYMLINK ${link})
        file(READ_SYMLINK ${link} current)
        if(NOT current STREQUAL wanted)
            file(REMOVE ${link})
        endif()
    endif()
    if(NOT IS_SYMLINK ${link})
        get_filename_component(parent ${link} DIRECTORY)
        file(MAKE_DIRECTORY ${parent})
        file(CREATE_LINK ${wanted} ${link} SYMBOLIC)
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE ${root})
    elseif(type STREQUAL "EXECUTABLE")
        target_include_directories(${target} PRIVATE ${root})
    else()
        target_include_directories(${target} PUBLIC ${root})
    endif()
endfunction()

# The host's libraries. The module links them for the host calls declared in host/, but never
# sees their own headers: a module area links each through <library>_calls, which carries the
# library to the linker and nothing to the compiler.
set(VEXO_HOST_LIBRARIES vexocore vexolib vexomap vexoguilib vexoscript)
foreach(lib IN LISTS VEXO_HOST_LIBRARIES)
    add_library(${lib}_calls INTERFACE)
    target_link_libraries(${lib}_calls INTERFACE $<LINK_ONLY:${lib}>)
endforeach()

# vexo_module_area(NAME SOURCES ... [LIBS ...])
# A static, position-independent piece of the module library libvexocsodx.so, exposing the
# headers of its folder (vexo_area_headers) and the host API (host/). LIBS are the module areas
# and platform layers it includes, and the host libraries it calls (linked without their
# headers). Tests link the pieces directly; the module library takes them whole so their exports
# survive.
function(vexo_module_area name)
    cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${A_SOURCES})
    vexo_area_headers(${name})
    set(libs vexo_host_api)
    foreach(lib IN LISTS A_LIBS)
        if(lib IN_LIST VEXO_HOST_LIBRARIES)
            list(APPEND libs ${lib}_calls)
        else()
            list(APPEND libs ${lib})
        endif()
    endforeach()
    target_link_libraries(${name} PUBLIC ${libs})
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
    target_link_libraries(${name} PRIVATE ${A_LIBS} vexo_test_support GTest::gtest
        GTest::gtest_main GTest::gmock)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VEXO_TEST_DIR})
    add_dependencies(${name} vexo_stage_share)
    # vexo_tests builds every test and what it runs, and nothing else (the sanitizer pass).
    if(NOT TARGET vexo_tests)
        add_custom_target(vexo_tests)
    endif()
    add_dependencies(vexo_tests ${name})
    # One variable only: the discovered tests receive their properties as a flat list. Sanitizer
    # options and the like come from the environment of the ctest run (./run sets them).
    gtest_discover_tests(${name} WORKING_DIRECTORY ${VEXO_TEST_DIR}
        PROPERTIES ENVIRONMENT "VEXO_SHARE_DIR=${VEXO_SHARE_DIR}" ${extra_properties}
        DISCOVERY_TIMEOUT 60)
endfunction()
