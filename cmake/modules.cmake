# Small helpers so that each folder only lists what is special about it.

# Sources of a folder for the current build: *_win.cpp only in the windows build,
# *_posix.cpp only in the native one.
function(jov_sources out dir)
  file(GLOB all CONFIGURE_DEPENDS "${dir}/*.cpp")
  set(result)
  foreach(f IN LISTS all)
    if(f MATCHES "_win\\.cpp$")
      if(WIN32)
        list(APPEND result ${f})
      endif()
    elseif(f MATCHES "_posix\\.cpp$")
      if(NOT WIN32)
        list(APPEND result ${f})
      endif()
    else()
      list(APPEND result ${f})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# A static library from every source of a folder.
function(jov_module name dir)
  jov_sources(srcs ${dir})
  if(NOT srcs)
    # A folder that has only headers so far still gives a library to link against.
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(ARGN)
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
endfunction()

# One test executable per *_test.cpp of a folder, each a ctest entry. Tests whose file
# name ends in _win_test.cpp run only in the windows build, _posix_test.cpp only natively.
# Entries are named after the folder, or after PREFIX where one is given, so that tests
# in subfolders of a module keep the module's name: jov_tests(DIR [PREFIX name] libs...).
function(jov_tests dir)
  cmake_parse_arguments(PARSE_ARGV 1 opt "" "PREFIX" "")
  file(GLOB all CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  get_filename_component(folder ${dir} NAME)
  if(opt_PREFIX)
    set(folder ${opt_PREFIX})
  endif()
  foreach(f IN LISTS all)
    if(f MATCHES "_win_test\\.cpp$" AND NOT WIN32)
      continue()
    endif()
    if(f MATCHES "_posix_test\\.cpp$" AND WIN32)
      continue()
    endif()
    get_filename_component(base ${f} NAME_WE)
    set(exe ${folder}_${base})
    add_executable(${exe} ${f})
    target_link_libraries(${exe} PRIVATE ${opt_UNPARSED_ARGUMENTS} jov_testsupport GTest::gtest GTest::gmock)
    add_test(NAME ${exe} COMMAND ${exe})
    set_tests_properties(${exe} PROPERTIES TIMEOUT 600
      ENVIRONMENT "JOV_SOURCE_DIR=${PROJECT_SOURCE_DIR};JOV_BINARY_DIR=${PROJECT_BINARY_DIR}")
  endforeach()
endfunction()
