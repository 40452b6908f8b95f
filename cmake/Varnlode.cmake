# varnlode_add_test(<name> SOURCES <files...> LIBS <targets...> [LOADED <targets...>]
#                   [LABELS <labels...>] [ENVIRONMENT <VAR=value...>])
#
# One GoogleTest executable registered with CTest. Every test program moves
# itself, before anything else runs, into a private home under
# "<build>/test home/<name>" (HOME, the XDG folders, TMPDIR: a blank in every
# test's paths, so that a raw path pasted anywhere fails at once) with a short
# private runtime folder for its sockets, however it is started: by CTest,
# by hand or in a debugger (Platform/TestSupport/TestEnvironment.cpp). No
# test touches the real home of whoever runs it. The libraries named in
# LOADED are loaded although the test calls none of their procedures: the GUI
# libraries install the window system's procedures (alerts, pasteboards,
# regions) into the libraries below them when they are loaded, and the linker
# otherwise leaves out a library whose procedures are never called.
if(VARNLODE_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
endif()

function(varnlode_add_test name)
  if(NOT VARNLODE_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LOADED;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES} $<TARGET_OBJECTS:vl_TestEnvironment>)
  # Every test program gets the shared test scaffolding (Platform/TestSupport).
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${T_LOADED} vl_TestSupport GTest::gtest GTest::gmock GTest::gtest_main)
  if(T_LOADED)
    target_link_options(${name} PRIVATE LINKER:--no-as-needed)
  endif()
  set(home "${CMAKE_BINARY_DIR}/test home/${name}")
  file(MAKE_DIRECTORY "${home}/tmp")
  # One CTest test per executable: an environment list reaches the test
  # intact this way, which test discovery's property passing does not do.
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY "${home}")
  # A program whose every test skipped counts as skipped, not passed.
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600
                       SKIP_REGULAR_EXPRESSION "Every test of this program was skipped")
  if(T_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
endfunction()

# varnlode_desktop_test(<test program>)
#
# The test program's tests once more, on a real X server: in a desktop
# session of their own (a session bus, Xvfb and openbox; see
# Platform/TestSupport/DesktopSession.h), labelled "integration". The two
# runs share the program's home, so they never run at once.
function(varnlode_desktop_test name)
  if(NOT VARNLODE_TESTS)
    return()
  endif()
  add_test(NAME ${name}_desktop COMMAND ${name} WORKING_DIRECTORY "${CMAKE_BINARY_DIR}/test home/${name}")
  set_tests_properties(${name}_desktop PROPERTIES LABELS integration TIMEOUT 600
                       ENVIRONMENT VARNLODE_TEST_DESKTOP=1 RESOURCE_LOCK ${name}
                       SKIP_REGULAR_EXPRESSION "Every test of this program was skipped")
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${name})
endfunction()

# varnlode_library(<target> [LIBS <targets...>] [TEST_LIBS <targets...>]
#                  [TEST_LOADED <targets...>] [TEST_LABELS <labels...>] [INTEGRATION_TESTS <files...>]
#                  [EXCLUDE <files...>] [ONLY <files...>] [FOLDERS <subfolders...>])
#
# A library of every *.cpp in the current folder except tests (*_test.cpp) and
# the files named in EXCLUDE; each test file Foo_test.cpp becomes its own test
# executable <target>_Foo_test, so that one module's tests build and run apart
# from the others' (TEST_LOADED: see varnlode_add_test's LOADED). New files
# need no change here. A library split into family folders names them in
# FOLDERS: their files make one library, and their tests are named as if they
# sat in the library's own folder. A folder
# whose modules split into two libraries (those that draw or show windows and
# those that run without a display, so that programs without windows load no
# GUI library) keeps its files where they are: the second library names the
# files it takes from the same folders, sources and tests, in ONLY, and the
# first names the same list in EXCLUDE, so that each file builds into exactly
# one library. The test files named in
# INTEGRATION_TESTS start programs or servers from outside the project (peers,
# reference tools, the desktop's services) and carry the label "integration",
# which the sanitizer builds leave out.
function(varnlode_library target)
  cmake_parse_arguments(L "" "" "LIBS;TEST_LIBS;TEST_LOADED;TEST_LABELS;INTEGRATION_TESTS;EXCLUDE;ONLY;FOLDERS" ${ARGN})
  set(folders ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(sub IN LISTS L_FOLDERS)
    list(APPEND folders ${CMAKE_CURRENT_SOURCE_DIR}/${sub})
  endforeach()
  set(sources "")
  set(tests "")
  foreach(folder IN LISTS folders)
    file(GLOB folder_sources CONFIGURE_DEPENDS ${folder}/*.cpp)
    file(GLOB folder_tests CONFIGURE_DEPENDS ${folder}/*_test.cpp)
    foreach(file IN LISTS folder_sources)
      get_filename_component(name ${file} NAME)
      if(name IN_LIST L_EXCLUDE OR (L_ONLY AND NOT name IN_LIST L_ONLY))
        list(REMOVE_ITEM folder_sources ${file})
        list(REMOVE_ITEM folder_tests ${file})
      endif()
    endforeach()
    list(APPEND sources ${folder_sources})
    list(APPEND tests ${folder_tests})
  endforeach()
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  if(sources)
    # Shared, so that each of the many test programs links only its own code
    # (static libraries copied into every test program made the build tree
    # hundreds of megabytes and linking its slowest step).
    add_library(${target} SHARED ${sources})
    target_link_libraries(${target} PUBLIC varnlode_includes ${L_LIBS})
    install(TARGETS ${target} LIBRARY DESTINATION lib)
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE varnlode_includes ${L_LIBS})
  endif()
  foreach(test IN LISTS tests)
    get_filename_component(stem ${test} NAME_WE)
    get_filename_component(file ${test} NAME)
    set(labels ${L_TEST_LABELS})
    if(file IN_LIST L_INTEGRATION_TESTS)
      list(APPEND labels integration)
    endif()
    varnlode_add_test(${target}_${stem} SOURCES ${test} LIBS ${target} ${L_TEST_LIBS} LOADED ${L_TEST_LOADED}
                      LABELS ${labels})
  endforeach()
endfunction()
