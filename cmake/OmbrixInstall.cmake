# The installation's layout:
#
#   <bindir>            the programs a user starts (OmbrixStdV3, OmbrixWebHost)
#   <libdir>/ombrix     every shared library of ours (the capture library, the identity rendezvous,
#                       the add-on library, the HTTP client and TLS layers, the window stand-ins) and
#                       the helper programs that look for their files beside their own (the injection
#                       service's program, the add-on's server)
#   <datadir>/ombrix    the help, the type library, the scripting client
#
# An installed file that loads shared libraries of ours finds them through a RUNPATH relative to its
# own place ($ORIGIN), so an installation works wherever it is put and none keeps the build tree's
# RUNPATH (the build's files keep theirs). Libraries of other projects outside the system's folders
# (a Qt of its own, say) stay found as in the build.
#
#   ombrix_install(<destination> [RUNPATH] <target>...)
#
# installs the targets (programs and shared libraries) into <destination> (relative to the prefix,
# as the GNUInstallDirs variables are); with RUNPATH, for targets that load shared libraries of
# ours, with the RUNPATH to <libdir>/ombrix. Only those get one: the build's copy of a file whose
# installed RUNPATH is longer than its own is padded with empty entries, and the loader searches
# the working folder for an empty entry.
#
#   ombrix_install_path(<variable> <from> <to>)
#
# sets <variable> to the way from the installed folder <from> to <to> (both relative to the prefix),
# for files that find installed siblings from their own place; "." for the same folder.
include(GNUInstallDirs)
set(OMBRIX_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/ombrix)

function(ombrix_install_path variable from to)
  # Both taken below one prefix, so the way between them holds wherever the prefix is at install time.
  cmake_path(ABSOLUTE_PATH from BASE_DIRECTORY /prefix NORMALIZE)
  cmake_path(ABSOLUTE_PATH to BASE_DIRECTORY /prefix NORMALIZE)
  file(RELATIVE_PATH way ${from} ${to})
  if(NOT way)
    set(way .)
  endif()
  set(${variable} ${way} PARENT_SCOPE)
endfunction()

function(ombrix_install destination)
  cmake_parse_arguments(PARSE_ARGV 1 arg RUNPATH "" "")
  set_target_properties(${arg_UNPARSED_ARGUMENTS} PROPERTIES INSTALL_RPATH_USE_LINK_PATH TRUE)
  if(arg_RUNPATH)
    ombrix_install_path(up ${destination} ${OMBRIX_INSTALL_LIBDIR})
    set(runpath "$ORIGIN")
    if(NOT up STREQUAL ".")
      string(APPEND runpath "/${up}")
    endif()
    set_target_properties(${arg_UNPARSED_ARGUMENTS} PROPERTIES INSTALL_RPATH "${runpath}")
  endif()
  install(TARGETS ${arg_UNPARSED_ARGUMENTS} RUNTIME DESTINATION ${destination} LIBRARY DESTINATION ${destination})
endfunction()
