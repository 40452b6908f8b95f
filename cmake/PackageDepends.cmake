# Run by cpack once the package's files are laid out (a pre-build script,
# cmake/Packaging.cmake): the package's dependencies, read off its programs
# and libraries by dpkg-shlibdeps in one run, as cpack would read them.
# Cpack's own way runs `file` through a fresh cmake for every file of the
# package (some 300, nearly all bundle data) to find the few ELF files,
# which costs more processor time than the rest of the packing; here an ELF
# file is told by its first four bytes. Where dpkg-shlibdeps is missing,
# cpack's own way is left to say so.
set(_vl_root "${CPACK_TEMPORARY_DIRECTORY}")
find_program(_vl_shlibdeps dpkg-shlibdeps)
if(CPACK_DEBIAN_PACKAGE_SHLIBDEPS AND _vl_shlibdeps AND IS_DIRECTORY "${_vl_root}")
  file(GLOB_RECURSE _vl_files LIST_DIRECTORIES false RELATIVE "${_vl_root}" "${_vl_root}/*")
  set(_vl_elf "")
  foreach(_vl_file IN LISTS _vl_files)
    if(NOT IS_SYMLINK "${_vl_root}/${_vl_file}")
      file(READ "${_vl_root}/${_vl_file}" _vl_head LIMIT 4 HEX)
      if(_vl_head STREQUAL "7f454c46")
        list(APPEND _vl_elf "./${_vl_file}")
      endif()
    endif()
  endforeach()
  if(_vl_elf)
    # dpkg-shlibdeps looks for a source package's control file, and finds
    # the package's own folder (for $ORIGIN) by its DEBIAN folder.
    file(MAKE_DIRECTORY "${_vl_root}/debian" "${_vl_root}/DEBIAN")
    file(WRITE "${_vl_root}/debian/control" "")
    set(_vl_private "")
    foreach(_vl_dir IN LISTS CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS)
      list(APPEND _vl_private "-l${_vl_dir}")
    endforeach()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${_vl_shlibdeps} ${_vl_private}
                            --ignore-missing-info -O ${_vl_elf}
                    WORKING_DIRECTORY "${_vl_root}"
                    OUTPUT_VARIABLE _vl_out ERROR_VARIABLE _vl_error RESULT_VARIABLE _vl_result
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(REMOVE_RECURSE "${_vl_root}/debian" "${_vl_root}/DEBIAN")
    if(NOT _vl_result EQUAL 0)
      message(FATAL_ERROR "dpkg-shlibdeps could not read the package's dependencies:\n${_vl_error}")
    endif()
    string(REGEX REPLACE "^.*Depends=" "" _vl_auto "${_vl_out}")
    if(_vl_auto)
      if(CPACK_DEBIAN_PACKAGE_DEPENDS)
        set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${_vl_auto}")
      else()
        set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_vl_auto}")
      endif()
    endif()
    # Read once: cpack takes the list as given.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  endif()
endif()
