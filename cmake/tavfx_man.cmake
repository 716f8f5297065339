# tavfx.1 from the tool's own help, so the page never drifts from it:
#   cmake -DTAVFX=path -DOUTPUT=tavfx.1 -DSCRATCH=dir -P tavfx_man.cmake
# The top-level help names the commands; each one's --help becomes a section.
# SCRATCH is the device root the tool is run with, so the build never
# touches the user's data directory.
set(ENV{TAV_DEVICE_ROOT} "${SCRATCH}")

function(run_tool out)
    execute_process(COMMAND "${TAVFX}" ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "tavfx ${ARGN} failed (${status})")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Help text as lines of a no-fill block: backslashes escaped, a leading dot
# or quote kept from being read as a request, minus signs as troff's \-.
function(as_troff out text)
    string(REPLACE "\\" "\\e" text "${text}")
    string(REPLACE "-" "\\-" text "${text}")
    string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
    set(${out} ".nf\n${text}.fi\n" PARENT_SCOPE)
endfunction()

run_tool(version --version)
string(STRIP "${version}" version)
run_tool(usage --help)
as_troff(page "${usage}")
set(page ".TH TAVFX 1 \"\" \"${version}\" \"User Commands\"\n.SH NAME\ntavfx \\- the camera effects of libtavcameraeffect on pictures and clips\n.SH SYNOPSIS\n${page}")

string(REGEX MATCH "\ncommands:\n(  [^\n]+\n)+" commands "${usage}")
string(REGEX MATCHALL "\n  [a-z][a-z-]*" commands "${commands}")
if(NOT commands)
    message(FATAL_ERROR "tavfx --help lists no commands")
endif()
string(APPEND page ".SH COMMANDS\n")
foreach(command ${commands})
    string(STRIP "${command}" command)
    run_tool(help ${command} --help)
    as_troff(help "${help}")
    string(APPEND page ".SS ${command}\n${help}")
endforeach()
file(WRITE "${OUTPUT}" "${page}")
