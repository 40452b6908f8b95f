# The Debian package: `cpack -G DEB` in the build folder makes
# varnlode_<version>_<arch>.deb of everything `cmake --install` lays out
# under /usr: the six programs, the project's own libraries in the private
# folder /usr/lib/varnlode (found through the programs' run path), the bundle
# data, the desktop entries, icon and MIME types, and the manual pages. Its
# dependencies are read off the programs by dpkg-shlibdeps. Debian's own
# triggers bring the MIME, desktop and icon databases up to date after
# installing, so the package runs no scripts of its own.

# The project's shared libraries that the installed programs load (and
# VarnlodeKit, the view library the package ships), found by walking what
# each links once every target is defined. The others serve only the tests:
# Varnlode and varnlode-tool take the project's code in whole.
function(varnlode_install_libraries_now)
  set(pending Varnlode varnlode-tool VarnlodeHelper quillpass Tollbinder VarnlodeKit)
  set(seen "")
  set(libraries "")
  while(pending)
    list(POP_FRONT pending target)
    if(NOT TARGET ${target} OR target IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${target})
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    if(imported)
      continue() # the system's, not ours
    endif()
    if(type STREQUAL "SHARED_LIBRARY")
      list(APPEND libraries ${target})
    endif()
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${target} LINK_LIBRARIES)
    endif()
    if(links)
      foreach(link IN LISTS links)
        if(TARGET ${link})
          list(APPEND pending ${link})
        endif()
      endforeach()
    endif()
  endwhile()
  install(TARGETS ${libraries} LIBRARY DESTINATION lib/varnlode)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL varnlode_install_libraries_now)

# Manual pages: written once in scdoc (docs/man/*.scd), made into roff and
# compressed as Debian keeps them.
find_program(SCDOC_PROGRAM scdoc)
find_program(GZIP_PROGRAM gzip)
set(VARNLODE_MAN_PAGES Varnlode varnlode-tool quillpass Tollbinder VarnlodeHelper)
if(SCDOC_PROGRAM AND GZIP_PROGRAM)
  set(pages "")
  foreach(page IN LISTS VARNLODE_MAN_PAGES)
    set(source ${CMAKE_SOURCE_DIR}/docs/man/${page}.1.scd)
    set(out ${CMAKE_BINARY_DIR}/man/${page}.1)
    add_custom_command(OUTPUT ${out}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${SCDOC_PROGRAM} < ${source} > ${out}
      COMMAND ${GZIP_PROGRAM} -9nf -k ${out}
      DEPENDS ${source} VERBATIM)
    list(APPEND pages ${out}.gz)
  endforeach()
  add_custom_target(manual_pages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION share/man/man1)
else()
  message(STATUS "scdoc not found: no manual pages (scripts/install-deps.sh installs it)")
endif()

# What Debian asks of every package's documentation folder.
set(doc_folder ${CMAKE_BINARY_DIR}/package-doc)
file(MAKE_DIRECTORY ${doc_folder})
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${doc_folder}/changelog
     "varnlode (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
     "  * Built from the Varnlode source tree.\n\n"
     " -- Varnlode developers <varnlode@example.org>  ${changelog_date}\n")
if(GZIP_PROGRAM)
  # A package of its own making (no Debian revision) keeps its changelog
  # under the plain name.
  execute_process(COMMAND ${GZIP_PROGRAM} -9nf ${doc_folder}/changelog)
  install(FILES ${doc_folder}/changelog.gz DESTINATION share/doc/varnlode)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/docs/copyright DESTINATION share/doc/varnlode)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnlode)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Varnlode developers <varnlode@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file-transfer client for FTP, SFTP, WebDAV, S3 and the web")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Varnlode browses servers and local folders in tabbed windows and moves\n"
    " files between them over FTP and FTP over TLS, SFTP, SCP, a helper run on\n"
    " the server over ssh, HTTP(S), WebDAV and S3. It mirrors folders with dry\n"
    " runs and reports, keeps net disks in step with a server, resumes partial\n"
    " downloads and keeps a transcript of every conversation with a server.\n"
    " .\n"
    " The package holds the program, varnlode-tool (fetch a URL through the\n"
    " running program from a shell), the tray helper, ssh's question helper and\n"
    " the MacBinary converter.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds the project's own libraries in the package itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS lib/varnlode)
# It reads them in one run over the package's ELF files, found without
# running a program for each file.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/PackageDepends.cmake)
# What the programs run rather than link: ssh for SFTP, SCP and the remote
# helper; xdg-utils to open URLs and files with the desktop's programs.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "openssh-client, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager")
# No debugging information in the installed programs and libraries.
set(CPACK_STRIP_FILES ON)
# Installed files owned by root whatever user builds the package.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Installing (and cpack) takes what the build made and builds nothing: the
# package's test runs while other tests run, and it depends on what it
# packs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
