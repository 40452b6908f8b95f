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

# Precompiled headers. Parsing the standard library's, GoogleTest's and Qt's
# headers costs more than compiling most of our own files, so each build
# parses them once: every test program uses one precompiled header (the
# standard library, GoogleTest and the Qt Widgets classes the windows use),
# and every library that links Qt Widgets another (the same without
# GoogleTest). Our own headers stay out of them: they change often, and a
# change to one would recompile every file. A precompiled header serves only
# compilations whose flags and macros match its own, so each is made by a
# target of its own with the flags of the files that use it: every test
# program compiles with Qt Widgets' flags and macros, whether it links Qt or
# not (it links only what it names). CMAKE_DISABLE_PRECOMPILE_HEADERS=ON
# builds without them. GoogleTest's mocks, which no test uses, stay out of
# the tests' header: every test program would pay for loading them.
set(VARNLODE_PCH_STANDARD <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem>
    <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread>
    <unordered_map> <utility> <vector>)
set(VARNLODE_PCH_WIDGETS <QAbstractButton> <QAccessible> <QApplication> <QBoxLayout> <QCheckBox> <QClipboard>
    <QComboBox> <QDialog> <QDialogButtonBox> <QEventLoop> <QIcon> <QImage> <QKeyEvent> <QLabel> <QLineEdit>
    <QMenu> <QMenuBar> <QMessageBox> <QMimeData> <QMouseEvent> <QPainter> <QPixmap> <QPointer> <QPushButton>
    <QStyle> <QTimer> <QToolButton> <QUrl> <QWidget>)

# Test programs' own code is compiled for a quick build, not for speed: it
# checks, the libraries under test do the work (and keep their optimization).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(VARNLODE_TEST_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-Og>)
else()
  set(VARNLODE_TEST_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-O0>)
endif()

if(VARNLODE_TESTS)
  add_library(varnlode_test_flags INTERFACE)
  target_link_libraries(varnlode_test_flags INTERFACE varnlode_includes GTest::gtest GTest::gmock)
  foreach(kind INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
    set(widgets_${kind} $<TARGET_PROPERTY:Qt6::Widgets,INTERFACE_${kind}>)
  endforeach()
  target_include_directories(varnlode_test_flags SYSTEM INTERFACE ${widgets_INCLUDE_DIRECTORIES})
  target_compile_definitions(varnlode_test_flags INTERFACE ${widgets_COMPILE_DEFINITIONS})
  target_compile_options(varnlode_test_flags INTERFACE ${widgets_COMPILE_OPTIONS})
  # Qt's headers otherwise make every file that includes them ask for Qt's
  # own library when it is linked, which a test program that does not link
  # Qt cannot give.
  target_compile_definitions(varnlode_test_flags INTERFACE QT_NO_VERSION_TAGGING)
endif()

# The compiler cache answers a clone from another's work only when the
# command lines name the clone's files by relative paths (CCACHE_BASEDIR),
# and clang's precompiled headers are named to it behind -Xclang, which it
# does not rewrite. So clang finds its precompiled header by the driver's
# -include, as GCC does, and makes it from the header's name alone, which
# each precompiled header's target finds through its own quote path.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -include <PCH_HEADER>)
  set(CMAKE_CXX_COMPILE_OPTIONS_CREATE_PCH -Xclang -emit-pch -Xclang -fno-pch-timestamp -Xclang -include -Xclang
      cmake_pch.hxx -x c++-header)
endif()
# A clang precompiled header names its header by the absolute path it was
# made at, and clang refuses it once that path is gone: made in another
# clone, since removed, and handed over by the compiler cache, it stopped
# the build ("could not find file … referenced by AST file"). Its own
# compilation is cached with the absolute paths in the key (no base
# folder), so a clone only ever gets the header it made itself.
function(varnlode_pch_owner target)
  target_compile_options(${target} PRIVATE -iquote ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CCACHE_PROGRAM AND ENV_PROGRAM)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${ENV_PROGRAM};${VARNLODE_CCACHE_ENV};CCACHE_BASEDIR=;${CCACHE_PROGRAM}")
  endif()
endfunction()

set(pch_source ${CMAKE_BINARY_DIR}/pch/pch.cpp)
file(CONFIGURE OUTPUT ${pch_source} CONTENT "// The precompiled headers' own target needs one file.\n")
add_library(vl_pch_widgets OBJECT ${pch_source})
target_link_libraries(vl_pch_widgets PRIVATE Qt6::Widgets)
target_precompile_headers(vl_pch_widgets PRIVATE ${VARNLODE_PCH_STANDARD} ${VARNLODE_PCH_WIDGETS})
varnlode_pch_owner(vl_pch_widgets)
if(VARNLODE_TESTS)
  add_library(vl_pch_tests OBJECT ${pch_source})
  target_link_libraries(vl_pch_tests PRIVATE varnlode_test_flags)
  target_compile_options(vl_pch_tests PRIVATE ${VARNLODE_TEST_OPTIONS})
  target_precompile_headers(vl_pch_tests PRIVATE <gtest/gtest.h> ${VARNLODE_PCH_STANDARD}
                            ${VARNLODE_PCH_WIDGETS})
  varnlode_pch_owner(vl_pch_tests)
endif()

# Whether any of the targets links Qt Widgets, itself or through the
# project's libraries.
function(varnlode_links_widgets out)
  set(pending ${ARGN})
  set(seen "")
  while(pending)
    list(POP_FRONT pending item)
    if(item STREQUAL "Qt6::Widgets")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(TARGET ${item} AND NOT item IN_LIST seen)
      list(APPEND seen ${item})
      get_target_property(imported ${item} IMPORTED)
      get_target_property(links ${item} INTERFACE_LINK_LIBRARIES)
      if(NOT imported AND links)
        list(APPEND pending ${links})
      endif()
    endif()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

function(varnlode_add_test name)
  if(NOT VARNLODE_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LOADED;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES} $<TARGET_OBJECTS:vl_TestEnvironment>)
  # Every test program gets the shared test scaffolding (Platform/TestSupport).
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${T_LOADED} vl_TestSupport GTest::gtest GTest::gmock GTest::gtest_main
                        varnlode_test_flags)
  target_compile_options(${name} PRIVATE ${VARNLODE_TEST_OPTIONS})
  target_precompile_headers(${name} REUSE_FROM vl_pch_tests)
  if(T_LOADED)
    target_link_options(${name} PRIVATE LINKER:--no-as-needed)
  endif()
  # A unit test that checks more without the sanitizers says so in its code:
  # their allocator and shadow memory rule out a memory bound and the
  # allocation watch, and their slowness calls for fewer runs. It carries the
  # label "plain" too.
  foreach(file IN LISTS T_SOURCES)
    get_filename_component(file ${file} ABSOLUTE)
    file(STRINGS ${file} checks REGEX "VARNLODE_SANITIZED_BUILD|RunWithMemoryLimit" LIMIT_COUNT 1)
    if(checks AND NOT "integration" IN_LIST T_LABELS)
      list(APPEND T_LABELS plain)
      break()
    endif()
  endforeach()
  # With VARNLODE_UNIT_TESTS off (CI's first phase, whose sanitizer phase
  # builds and runs the unit tests) only the integration tests and the
  # "plain" ones are built and registered.
  if(NOT VARNLODE_UNIT_TESTS AND NOT "integration" IN_LIST T_LABELS AND NOT "plain" IN_LIST T_LABELS)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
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
  if(NOT VARNLODE_TESTS OR NOT TARGET ${name})
    return()
  endif()
  # Without the unit tests (CI's first phase) the program is still built and
  # run here, for its desktop run alone.
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL OFF)
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/test home/${name}/tmp")
  add_test(NAME ${name}_desktop COMMAND ${name} WORKING_DIRECTORY "${CMAKE_BINARY_DIR}/test home/${name}")
  set_tests_properties(${name}_desktop PROPERTIES LABELS integration TIMEOUT 600
                       ENVIRONMENT VARNLODE_TEST_DESKTOP=1 RESOURCE_LOCK ${name}
                       SKIP_REGULAR_EXPRESSION "Every test of this program was skipped")
  if(TEST ${name})
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${name})
  endif()
endfunction()

# The object libraries behind the project's own libraries among the
# targets (every project library is named vl_*, and VarnlodeKit), the other
# targets unchanged.
function(varnlode_object_libs out)
  set(result "")
  foreach(item IN LISTS ARGN)
    if(item MATCHES "^vl_" OR item STREQUAL "VarnlodeKit")
      list(APPEND result ${item}_objects)
    else()
      list(APPEND result ${item})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# varnlode_link_objects(<program> <project libraries...>)
#
# The program takes the code of the named project libraries and of every
# project library below them in whole, linked from their objects, instead of
# loading them as shared libraries: a program that loads thirty libraries of
# its own spends a good part of its start-up in the dynamic linker, looking
# up every call between them. The objects go in below-first, so that each
# library's static objects are made before those of the libraries above it
# (which may install procedures into them), as loading them did. Done once
# every library is defined.
function(varnlode_link_objects program)
  # A deferred call reads its arguments' variables when it runs: write them
  # in now.
  cmake_language(EVAL CODE
                 "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL varnlode_link_objects_now ${program} ${ARGN})")
endfunction()
function(varnlode_link_objects_now program)
  set(order "")
  set(visiting "")
  # Depth first, each library after everything it links.
  macro(visit lib)
    if(TARGET ${lib} AND NOT "${lib}" IN_LIST order AND NOT "${lib}" IN_LIST visiting)
      get_target_property(objects ${lib} VARNLODE_OBJECTS)
      if(objects)
        list(APPEND visiting ${lib})
        get_target_property(depends_${lib} ${lib} VARNLODE_DEPENDS)
        if(depends_${lib})
          foreach(dep_${lib} IN LISTS depends_${lib})
            visit(${dep_${lib}})
          endforeach()
        endif()
        list(APPEND order ${lib})
      endif()
    endif()
  endmacro()
  foreach(lib IN LISTS ARGN)
    visit(${lib})
  endforeach()
  set(objects "")
  foreach(lib IN LISTS order)
    list(APPEND objects ${lib}_objects)
  endforeach()
  target_link_libraries(${program} PRIVATE ${objects})
  # The dynamic linker looks every symbol up library by library in the
  # order the program names them, and most of what the libraries call is the
  # C and C++ runtime's and Qt Core's: named first, they are found after one
  # step instead of after every Qt GUI library, which takes a tenth off the
  # program's start. The sanitizers' runtime must stay first of all.
  if(NOT VARNLODE_SANITIZE AND NOT VARNLODE_TSAN)
    target_link_options(${program} PRIVATE
      "LINKER:--push-state,--no-as-needed,-l:libc.so.6,-l:libstdc++.so.6,-l:libm.so.6,-l:libgcc_s.so.1"
      "$<TARGET_LINKER_FILE:Qt6::Core>" "LINKER:--pop-state")
  endif()
  # It loads none of the project's shared libraries, so it needs no library
  # search path, in the build tree or installed (the build tree's would hold
  # only empty entries, which mean the current folder).
  set_target_properties(${program} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "")
endfunction()

# Unity batches. A library's files compile a few at a time, each batch as
# one translation unit (a file of the build tree that includes them): the
# headers they share, Qt's and the standard library's above all, are read
# and their templates instantiated once per batch instead of once per file,
# which takes about half the processor time off a cold build.
#
# Which files go together does not hang on the library's whole file list:
# the files are taken in the order of their paths, and a batch ends after a
# file whose path's hash says so (once it holds half the batch size) or when
# it is full at twice that. A file added or removed changes its own batch
# and seldom more than the next (the ends fall in step again at the first
# end its hash chose); the other batches, and their compiler-cache entries,
# stay as they were. A change to one file recompiles its batch (the batch size
# on average; -DVARNLODE_UNITY_BATCH sets it, -DVARNLODE_UNITY=OFF compiles
# every file alone).
#
# Files of one batch share one translation unit, so two files' helpers in
# anonymous namespaces (or static) must not share a name and signature: the
# compiler then stops with a redefinition in a file "included from
# unity/<library>/<first file>.cpp" of the build tree, and names both
# places. Give one of the
# helpers a name of its own (or move it to a header if it is the same
# helper). A file that cannot share (one that defines a macro for a header
# it includes, say) sets the source property SKIP_UNITY_BUILD_INCLUSION and
# compiles alone; so does every file with source properties of its own
# (COMPILE_DEFINITIONS, COMPILE_OPTIONS, COMPILE_FLAGS, INCLUDE_DIRECTORIES).
# The batch includes its files by paths relative to itself, so that the
# compiler cache answers any clone of the project from another's work.
option(VARNLODE_UNITY "Compile the libraries' files in batches (unity build)" ON)
set(VARNLODE_UNITY_BATCH 8 CACHE STRING "The mean number of files in a unity batch")

# varnlode_unity(<object library>): its files compile in batches, laid out
# once every folder has set its files' properties.
function(varnlode_unity target)
  if(VARNLODE_UNITY AND VARNLODE_UNITY_BATCH GREATER 1)
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL varnlode_unity_now ${target})")
  endif()
endfunction()

function(varnlode_unity_now target)
  get_target_property(automoc ${target} AUTOMOC)
  if(automoc)
    # Qt's moc scans the compiled files themselves.
    return()
  endif()
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(members "")
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${dir}/${source}")
    endif()
    set(alone FALSE)
    foreach(property SKIP_UNITY_BUILD_INCLUSION COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
                     GENERATED)
      get_source_file_property(value "${source}" TARGET_DIRECTORY ${target} ${property})
      if(value)
        set(alone TRUE)
      endif()
    endforeach()
    if(NOT alone)
      list(APPEND members "${source}")
    endif()
  endforeach()
  list(SORT members)
  math(EXPR least "(${VARNLODE_UNITY_BATCH} + 1) / 2")
  math(EXPR most "${VARNLODE_UNITY_BATCH} * 2")
  set(batch "")
  set(count 0)
  list(LENGTH members left)
  foreach(source IN LISTS members)
    list(APPEND batch "${source}")
    math(EXPR count "${count} + 1")
    math(EXPR left "${left} - 1")
    file(RELATIVE_PATH name "${CMAKE_SOURCE_DIR}" "${source}")
    string(MD5 hash "${name}")
    string(SUBSTRING ${hash} 0 6 hash)
    math(EXPR cut "0x${hash} % ${least}")
    if((count GREATER_EQUAL least AND cut EQUAL 0) OR count GREATER_EQUAL most OR left EQUAL 0)
      if(count GREATER 1)
        varnlode_unity_batch(${target} ${batch})
      endif()
      set(batch "")
      set(count 0)
    endif()
  endforeach()
endfunction()

# One batch: a file of the build tree, named after its first file, that
# includes the batch's files; they stay in the target as files that are not
# compiled by themselves. It uses the library's precompiled header unless
# none of its files would.
function(varnlode_unity_batch target)
  list(GET ARGN 0 first)
  file(RELATIVE_PATH name "${CMAKE_SOURCE_DIR}" "${first}")
  string(MAKE_C_IDENTIFIER "${name}" name)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(batch "${binary_dir}/unity/${target}/${name}.cpp")
  get_filename_component(batch_dir "${batch}" DIRECTORY)
  set(content "// Compiled as one translation unit (see cmake/Varnlode.cmake).\n")
  set(skip_pch TRUE)
  foreach(source IN LISTS ARGN)
    file(RELATIVE_PATH path "${batch_dir}" "${source}")
    string(APPEND content "#include \"${path}\"\n")
    get_source_file_property(skip "${source}" TARGET_DIRECTORY ${target} SKIP_PRECOMPILE_HEADERS)
    if(NOT skip)
      set(skip_pch FALSE)
    endif()
  endforeach()
  # Written only when it changes, so that ninja leaves a batch alone that is
  # made again the same.
  set(old "")
  if(EXISTS "${batch}")
    file(READ "${batch}" old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE "${batch}" "${content}")
  endif()
  target_sources(${target} PRIVATE "${batch}")
  # GCC takes the included files for headers, and warns of every type of
  # theirs that holds one of their own anonymous namespace; and inlining
  # across the files of a batch shows its string-overflow check the
  # fixed-capacity strings' characters, stored after the string itself, as
  # a write past the object's end.
  set_source_files_properties("${batch}" TARGET_DIRECTORY ${target} PROPERTIES
                              COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage;-Wno-stringop-overflow>")
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  if(skip_pch)
    set_source_files_properties("${batch}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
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
    # The files compile once, into an object library: the shared library
    # below is linked from those objects, and so are the programs that take
    # the project's code in whole (varnlode_link_objects).
    add_library(${target}_objects OBJECT ${sources})
    varnlode_object_libs(object_libs ${L_LIBS})
    target_link_libraries(${target}_objects PUBLIC varnlode_includes ${object_libs})
    # Shared, so that each of the many test programs links only its own code
    # (static libraries copied into every test program made the build tree
    # hundreds of megabytes and linking its slowest step).
    add_library(${target} SHARED $<TARGET_OBJECTS:${target}_objects>)
    target_link_libraries(${target} PUBLIC varnlode_includes ${L_LIBS})
    set_target_properties(${target} PROPERTIES VARNLODE_OBJECTS ${target}_objects VARNLODE_DEPENDS "${L_LIBS}")
    # A library's calls to its own functions are bound when it is linked,
    # not looked up by the dynamic linker through every loaded library as
    # the program starts: nothing replaces a library's functions from
    # outside it.
    target_link_options(${target} PRIVATE LINKER:-O1,-Bsymbolic-functions)
    # Of a library that links Qt Widgets, the files that include Qt's
    # headers themselves use the precompiled Qt headers; for the others,
    # loading them would cost more than the few headers they read.
    varnlode_links_widgets(widgets ${L_LIBS})
    if(widgets)
      target_precompile_headers(${target}_objects REUSE_FROM vl_pch_widgets)
      foreach(file IN LISTS sources)
        file(STRINGS ${file} qt_includes REGEX "^#include <Q" LIMIT_COUNT 1)
        if(NOT qt_includes)
          set_source_files_properties(${file} TARGET_DIRECTORY ${target}_objects PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
      endforeach()
    endif()
    varnlode_unity(${target}_objects)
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
