# Writes OUT, a header naming the commit the tree was built from: ROVER_COMMIT as git names it
# (12 digits, "-dirty" when tracked files differ from it), or, outside a git checkout (a source
# archive), the COMMIT given to the configure step (-DROVER_COMMIT=...), else "unknown". Run at
# every build (cmake -DSOURCE=DIR -DOUT=FILE [-DCOMMIT=TEXT] -P version_commit.cmake); the file
# is rewritten only when the commit changed, so nothing else is rebuilt.
set(commit "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE commit ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    set(commit "")
  else()
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE} update-index -q --refresh OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE} diff-index --quiet HEAD --
                    RESULT_VARIABLE dirty ERROR_QUIET)
    if(dirty)
      string(APPEND commit "-dirty")
    endif()
  endif()
endif()
if(commit STREQUAL "")
  if(COMMIT)
    set(commit "${COMMIT}")
  else()
    set(commit "unknown")
  endif()
endif()
set(text "// Written by cmake/version_commit.cmake at build time.\n#define ROVER_COMMIT \"${commit}\"\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
