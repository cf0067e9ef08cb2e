# Writes the manual page vorlen(1) from the program's own help, so the page
# says what `vorlen --help` and `vorlen COMMAND --help` say and never goes
# stale. Run at build time by packaging/CMakeLists.txt:
#   cmake -DVORLEN=path/to/vorlen -DVERSION=x.y.z -DOUT=vorlen.1 -P manpage.cmake
# The commands are the words under "commands:" in the main help. The date is
# SOURCE_DATE_EPOCH's when it is set (string(TIMESTAMP) reads it), so a
# reproducible build writes the same bytes.
foreach(var VORLEN VERSION OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "manpage.cmake: ${var} not given")
  endif()
endforeach()

function(help out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ${VORLEN} ${ARGN}
                  OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "manpage.cmake: `vorlen ${ARGN}` failed (${rc}): ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Help text as roff: lines kept as they are (no filling), backslashes and
# minus signs escaped, a line starting with a dot or quote protected.
function(roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  set(${out} ".nf\n${text}\n.fi\n" PARENT_SCOPE)
endfunction()

help(main --help)
string(REGEX MATCH "\ncommands:\n(.*)\n\n" block "${main}")
string(REGEX MATCHALL "\n  [a-z]+ " words "\n${CMAKE_MATCH_1}")
set(commands "")
foreach(w IN LISTS words)
  string(STRIP "${w}" w)
  list(APPEND commands ${w})
endforeach()
list(REMOVE_DUPLICATES commands)
if(NOT commands)
  message(FATAL_ERROR "manpage.cmake: no commands found in `vorlen --help`")
endif()

string(TIMESTAMP date "%Y-%m-%d" UTC)
roff(body "${main}")
set(page ".TH VORLEN 1 \"${date}\" \"Vorlen ${VERSION}\" \"User Commands\"
.SH NAME
vorlen \\- render audio through the Vorlen tape echo, or show its panel
.SH SYNOPSIS
.B vorlen
[\\fB\\-\\-component\\fR \\fIPATH\\fR] \\fICOMMAND\\fR [\\fIARGS\\fR]
.SH DESCRIPTION
${body}.SH COMMANDS
")
foreach(c IN LISTS commands)
  help(text ${c} --help)
  roff(body "${text}")
  string(APPEND page ".SS ${c}\n${body}")
endforeach()
string(APPEND page ".SH FILES
.TP
.I $XDG_CONFIG_HOME/Vorlen/Vorlen.dat
the learnt MIDI controller map (\\fI~/.config/Vorlen/Vorlen.dat\\fR when the variable is unset)
.TP
.I ../lib/vorlen/Vorlen.component
the component, found relative to the program
.SH SEE ALSO
.BR lv2info (1),
.BR jalv (1);
the README in /usr/share/doc/vorlen.
")
file(WRITE ${OUT} "${page}")
