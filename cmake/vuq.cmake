# Build helpers shared by every folder.
#
# vuq_collect(TARGET): every *.cpp of the calling folder that is neither a test (*_test.cpp)
# nor a program entry (*_main.cpp) goes into TARGET, so adding a module needs no edit here.
# vuq_collect_tests(): every *_test.cpp of the calling folder becomes one GoogleTest program,
# registered with CTest, linked against all of the project's libraries.

function(vuq_collect target)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_(test|main)\\.cpp$")
  if(sources)
    target_sources(${target} PRIVATE ${sources})
  endif()
endfunction()

# The folders of the developer's sample files of the record manager's 5.x and 6.x formats,
# which the tests read by path (never copied into the project); a test skips when its folder
# is not there.
set(VUQ_SAMPLES_DIR "${PROJECT_SOURCE_DIR}/../shared/btrieve-samples" CACHE PATH
    "the record manager's 5.x sample files the tests read")
set(VUQ_SAMPLES6_DIR "${PROJECT_SOURCE_DIR}/../shared/btrieve6-samples" CACHE PATH
    "the record manager's 6.x sample files the tests read")

function(vuq_add_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE vuq_operator vuq_tool vuq_lib vuq_recmgr vuq_platform
                        GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VUQ_BINARY_DIR="${PROJECT_BINARY_DIR}"
    VUQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VUQ_SAMPLES_DIR="${VUQ_SAMPLES_DIR}"
    VUQ_SAMPLES6_DIR="${VUQ_SAMPLES6_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VUQ_SCREEN=none")
endfunction()

function(vuq_collect_tests)
  if(NOT VUQ_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  foreach(test ${tests})
    get_filename_component(stem ${test} NAME_WE)
    vuq_add_test(${folder}_${stem} ${test})
  endforeach()
endfunction()
