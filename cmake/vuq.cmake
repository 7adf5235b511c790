# Build helpers shared by every folder: the ladder of libraries, one per folder.
#
# vuq_library(TARGET [USES lib...]): the calling folder's library. Every *.cpp of the folder
# that is neither a test (*_test.cpp) nor a program entry (*_main.cpp) goes into it, so adding
# a module needs no edit here. Its include root is a folder of its own in the build tree,
# inc/TARGET, that holds one link: <folder> -> the source folder. A file of the library sees
# that root and the roots of the libraries it USES (and of theirs), and nothing else: an
# include of a folder it does not use, a floor up, fails to build ("No such file").
# vuq_collect(TARGET): the calling folder's modules join TARGET.
# vuq_collect_tests([USES lib...]): every *_test.cpp of the calling folder becomes one
# GoogleTest program, registered with CTest, linked against the folder's libraries named in
# USES (what its tests use) and seeing only their roots and the test helpers' root.

set(VUQ_INCLUDE_ROOTS "${PROJECT_BINARY_DIR}/inc")

function(vuq_collect target)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_(test|main)\\.cpp$")
  if(sources)
    target_sources(${target} PRIVATE ${sources})
  endif()
endfunction()

# The include root named `name` that holds the calling folder alone, into `out`.
# A subfolder's root holds its path from the project's folder (inc/NAME/recmgr/native), so
# that its files are named as everywhere else and nothing of the folder around it shows.
function(vuq_folder_root name out)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${VUQ_INCLUDE_ROOTS}/${name})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  set(${out} ${root} PARENT_SCOPE)
endfunction()

function(vuq_library target)
  cmake_parse_arguments(arg "" "" "USES" ${ARGN})
  vuq_folder_root(${target} root)
  add_library(${target} STATIC ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  target_include_directories(${target} PUBLIC ${root})
  if(arg_USES)
    target_link_libraries(${target} PUBLIC ${arg_USES})
  endif()
  vuq_collect(${target})
endfunction()

# The test helpers every test may include whatever its floor: self-contained headers (they
# include only each other and the system's), linked one file at a time into one root.
set(VUQ_TEST_HELPERS tool/child.h tool/pty.h fatal/test_dir.h)
set(VUQ_TEST_HELPERS_ROOT ${VUQ_INCLUDE_ROOTS}/vuq_test_helpers)
foreach(helper ${VUQ_TEST_HELPERS})
  get_filename_component(dir ${helper} DIRECTORY)
  file(MAKE_DIRECTORY ${VUQ_TEST_HELPERS_ROOT}/${dir})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${helper} ${VUQ_TEST_HELPERS_ROOT}/${helper} SYMBOLIC)
endforeach()

# The folders of the developer's sample files of the record manager's 5.x and 6.x formats,
# which the tests read by path (never copied into the project); a test skips when its folder
# is not there.
set(VUQ_SAMPLES_DIR "${PROJECT_SOURCE_DIR}/../shared/btrieve-samples" CACHE PATH
    "the record manager's 5.x sample files the tests read")
set(VUQ_SAMPLES6_DIR "${PROJECT_SOURCE_DIR}/../shared/btrieve6-samples" CACHE PATH
    "the record manager's 6.x sample files the tests read")

# A test program of `main` (GTest::gtest_main, or vuq_test_main: the same after the fatal
# handler's hooks are registered) linked with `uses`.
function(vuq_add_test name main uses)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE ${uses} ${main} GTest::gtest)
  target_include_directories(${name} PRIVATE ${VUQ_TEST_HELPERS_ROOT})
  target_compile_definitions(${name} PRIVATE
    VUQ_BINARY_DIR="${PROJECT_BINARY_DIR}"
    VUQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VUQ_SAMPLES_DIR="${VUQ_SAMPLES_DIR}"
    VUQ_SAMPLES6_DIR="${VUQ_SAMPLES6_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VUQ_SCREEN=none")
endfunction()

# Tests of the folders below the fatal handler (platform/, screen/, recmgr/) start as
# GoogleTest's own main does; every other folder's tests start with the handler's hooks
# registered (util/test_main.cpp), as the programs do.
function(vuq_collect_tests)
  if(NOT VUQ_TESTS)
    return()
  endif()
  cmake_parse_arguments(arg "" "" "USES" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(main vuq_test_main)
  if(folder MATCHES "^(platform|screen|recmgr|native|base)$")
    set(main GTest::gtest_main)
  endif()
  foreach(test ${tests})
    get_filename_component(stem ${test} NAME_WE)
    vuq_add_test(${folder}_${stem} ${main} "${arg_USES}" ${test})
  endforeach()
endfunction()
