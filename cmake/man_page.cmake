# Writes the man page of one program from what the program itself prints
# for --help and --version, so that the page never says other than the
# program does. Run at build time as
#   cmake -DPROGRAM=path -DNAME=kvcheck -DOUT=kvcheck.1 [-DEMULATOR=...] -P man_page.cmake
# The help's "Usage:" lines (up to the first empty line) become the
# synopsis, the first clause after them the summary, and the whole help
# the description, laid out as the program prints it. A program that does
# not answer --version with its version line within a few seconds gets a
# short page that says so.
cmake_minimum_required(VERSION 3.20)

function(run_program option out_var ok_var)
  execute_process(COMMAND ${EMULATOR} "${PROGRAM}" ${option}
    WORKING_DIRECTORY "${WORK_DIR}"
    OUTPUT_VARIABLE out ERROR_QUIET RESULT_VARIABLE rc TIMEOUT 3)
  string(REPLACE "\r" "" out "${out}")
  set(${out_var} "${out}" PARENT_SCOPE)
  if(rc STREQUAL "0")
    set(${ok_var} TRUE PARENT_SCOPE)
  else()
    set(${ok_var} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Text as roff: backslashes and hyphens escaped, and no line taken for a
# request.
function(roff out_var text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# Runs in an empty folder of its own, so that no program finds a database
# to open.
get_filename_component(PROGRAM "${PROGRAM}" ABSOLUTE)
set(WORK_DIR "${OUT}.run")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
run_program(--version version_text version_ok)
string(TOUPPER "${NAME}" upper)
string(REGEX MATCH "^[^\n]+" version_line "${version_text}")
string(TOUPPER "${version_line}" upper_line)
if(NOT version_ok OR NOT upper_line MATCHES "^${upper} ")
  message(WARNING "${NAME} does not answer --version: its man page only names it")
  file(WRITE "${OUT}" ".TH ${upper} 1 \"\" \"Kestrava sysop tools\" \"Kestrava sysop tools\"\n"
    ".SH NAME\n${NAME} \\- Kestrava sysop tools\n.SH DESCRIPTION\nSee the README of the Kestrava sysop tools.\n")
  file(REMOVE_RECURSE "${WORK_DIR}")
  return()
endif()
run_program(--help help help_ok)
file(REMOVE_RECURSE "${WORK_DIR}")
string(REGEX REPLACE "\n+$" "" help "${help}")

# The synopsis: the "Usage:" line and the lines under it up to an empty one.
set(synopsis "")
set(rest "${help}")
string(REGEX MATCH "(^|\n)Usage: [^\n]*(\n[^\n]+)*" usage "${help}")
if(usage)
  string(FIND "${help}" "${usage}" at)
  string(LENGTH "${usage}" length)
  string(SUBSTRING "${help}" 0 ${at} before)
  math(EXPR after_at "${at} + ${length}")
  string(SUBSTRING "${help}" ${after_at} -1 after)
  string(REGEX REPLACE "^\n?Usage: " "" synopsis "${usage}")
  string(REGEX REPLACE "\n +" "\n" synopsis "${synopsis}")
  string(REGEX REPLACE "^\n+" "" after "${after}")
  set(rest "${before}${after}")
  string(REGEX REPLACE "^\n+" "" rest "${rest}")
endif()

# The summary: the first clause of the first paragraph after the usage.
string(REGEX REPLACE "^\n+" "" rest "${rest}")
string(REGEX MATCH "^[^\n]+(\n[^\n]+)*" paragraph "${rest}")
string(REPLACE "\n" " " paragraph "${paragraph}")
# Up to the first full stop, colon or semicolon that ends a clause (one
# followed by a space or the end) outside parentheses; "1.1" goes on.
string(REGEX MATCH "^([^(.:;]|\\([^)]*\\)|[.:;][^ ])+" summary "${paragraph}")
string(STRIP "${summary}" summary)
if(summary STREQUAL "")
  set(summary "Kestrava sysop tools")
endif()

roff(synopsis "${synopsis}")
roff(description "${rest}")
roff(summary "${summary}")
roff(version_line "${version_line}")
set(page ".TH ${upper} 1 \"\" \"${version_line}\" \"Kestrava sysop tools\"\n")
string(APPEND page ".SH NAME\n${NAME} \\- ${summary}\n")
if(NOT synopsis STREQUAL "")
  string(APPEND page ".SH SYNOPSIS\n.nf\n${synopsis}\n.fi\n")
endif()
string(APPEND page ".SH DESCRIPTION\n.nf\n${description}\n.fi\n")
string(APPEND page ".SH VERSION\n${version_line}\n")
file(WRITE "${OUT}" "${page}")
