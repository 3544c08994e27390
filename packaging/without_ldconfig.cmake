# Run by cpack once the package is made (CPACK_POST_BUILD_SCRIPTS): takes out the postinst that
# CPack writes for any package with shared libraries under /usr/lib, whose only work is to run
# ldconfig. Our libraries lie in the program folder, outside the linker's search path, and are
# found beside the programs, so there is nothing for ldconfig to do. The package is rebuilt from
# its own unpacked tree with dpkg-deb, everything else unchanged.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  set(postinst "${tree}/DEBIAN/postinst")
  if(EXISTS "${postinst}")
    # Any other postinst stops the packaging rather than being dropped.
    file(READ "${postinst}" text)
    if(NOT text STREQUAL "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"configure\" ]; then\n\tldconfig\nfi\n")
      message(FATAL_ERROR "the package's postinst is not the one that only runs ldconfig:\n${text}")
    endif()
    file(REMOVE "${postinst}")
    execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${tree}" "${deb}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
