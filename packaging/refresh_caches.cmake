# Run by `cmake --install`: refreshes the desktop caches of the data folder the install wrote
# into (<prefix>/share): the MIME database, the desktop entry cache and the hicolor icon cache.
# Only when the install is not staged (DESTDIR empty), and each tool only when it is present; a
# tool that fails is reported and the install goes on, since the files themselves are in place.
function(kelvra_refresh_caches share)
  if(NOT "$ENV{DESTDIR}" STREQUAL "")
    return()
  endif()
  foreach(refresh "update-mime-database|mime"
                  "update-desktop-database|-q|applications"
                  "gtk-update-icon-cache|-q|-t|-f|icons/hicolor")
    string(REPLACE "|" ";" refresh "${refresh}")
    list(POP_FRONT refresh tool)
    list(POP_BACK refresh folder)
    find_program(toolPath ${tool} NO_CACHE)
    if(NOT toolPath)
      continue()
    endif()
    message(STATUS "Refreshing: ${share}/${folder}")
    execute_process(COMMAND ${toolPath} ${refresh} ${share}/${folder} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(WARNING "${tool} ${share}/${folder} failed (${result})")
    endif()
    unset(toolPath)
  endforeach()
endfunction()
