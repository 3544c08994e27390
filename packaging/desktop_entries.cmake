# Run by `cmake --install`: writes the desktop entries for the prefix being installed into, from
# their templates in this folder. They start the desktop program by its installed full path, so
# they work at once, in the session that installed them, whether or not <prefix>/bin is on PATH
# yet (~/.local/bin joins it only at the next login); the package's entries name /usr/bin/kelvra.
#   @KELVRA_EXEC@      the program as the first word of an Exec key (quoted where the key's rules
#                      need it)
#   @KELVRA_TRY_EXEC@  the program as the value of TryExec
function(kelvra_write_desktop_entries program templates output)
  if(program MATCHES "[\r\n]")
    message(FATAL_ERROR "The desktop entries cannot name a program whose path holds a line "
                        "break: ${program}")
  endif()
  # An Exec argument holding a reserved character is quoted: inside the double quotes ", `, $ and
  # a backslash take a backslash; "%" is doubled anywhere (a field code otherwise).
  # The same rule in C++: DesktopExecArgument in src/shellext/install/KelvraShellInstall.cpp.
  set(exec "${program}")
  if(exec MATCHES "[] \t\"'\\\\<>~|&;$*?#()`[]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
    set(exec "\"${exec}\"")
  endif()
  string(REPLACE "%" "%%" exec "${exec}")
  # Both values as a key file writes them: a backslash is doubled.
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\\" "\\\\" tryExec "${program}")
  foreach(name kelvra.desktop kelvra-unite.desktop)
    file(READ "${templates}/${name}" text)
    string(REPLACE "@KELVRA_EXEC@" "${exec}" text "${text}")
    string(REPLACE "@KELVRA_TRY_EXEC@" "${tryExec}" text "${text}")
    file(WRITE "${output}/${name}" "${text}")
  endforeach()
endfunction()
