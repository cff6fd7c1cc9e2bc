# Finds the headers, libraries and tclsh of one version of Tcl and Tk: 8.6
# or 9.0, as SNAPPHOTO_TCL_VERSION asks (by default 8.6 where its headers
# are found, else 9.0). The two can be installed side by side, so every
# name searched for carries the version: the include folders tcl8.6/ and
# tcl9.0/, libtcl8.6.so and libtk8.6.so, libtcl9.0.so and libtcl9tk9.0.so
# (Tk 9's own name for its library), tclsh8.6 and tclsh9.0. The headers
# found must declare the version asked for.
#
# Sets TCL_INCLUDE_DIR, TK_INCLUDE_DIR, TCL_LIBRARY, TK_LIBRARY, TCLSH and
# SNAPPHOTO_TCL_MAJOR (8 or 9); TK_LIBRARY and TCLSH only when the extension
# is built (SNAPPHOTO_BUILD_MODULE). The cache entries behind them carry the
# version (TCL90_LIBRARY, ...), so that one build folder can be switched
# from one version to the other.

set(SNAPPHOTO_TCL_VERSION "" CACHE STRING
    "Tcl/Tk version to build for: 8.6 or 9.0 (empty: 8.6 where it is found, else 9.0)")
set_property(CACHE SNAPPHOTO_TCL_VERSION PROPERTY STRINGS "" 8.6 9.0)

# The TCL_VERSION or TK_VERSION that a header declares, or "".
function(snapphoto_header_version header macro result)
  set(version "")
  if(EXISTS "${header}")
    file(STRINGS "${header}" line REGEX "^#[ \t]*define[ \t]+${macro}[ \t]+\"[0-9.]+\"")
    if(line MATCHES "\"([0-9.]+)\"")
      set(version "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(${result} "${version}" PARENT_SCOPE)
endfunction()

# Looks for tcl.h of `version`; sets `result` to its folder or to "".
function(snapphoto_find_tcl_header version result)
  string(REPLACE "." "" digits "${version}")
  find_path(TCL${digits}_INCLUDE_DIR tcl.h PATH_SUFFIXES tcl${version} tcl-tk)
  set(dir "${TCL${digits}_INCLUDE_DIR}")
  snapphoto_header_version("${dir}/tcl.h" TCL_VERSION found)
  if(NOT found STREQUAL version)
    set(dir "")
  endif()
  set(${result} "${dir}" PARENT_SCOPE)
endfunction()

if(SNAPPHOTO_TCL_VERSION STREQUAL "")
  if(WIN32)
    # A Windows prefix holds one version, which its import library tells
    # (the host's own headers may be found beside it).
    find_library(TCL86_LIBRARY NAMES tcl86t tcl86)
    set(tcl86Found "${TCL86_LIBRARY}")
  else()
    snapphoto_find_tcl_header(8.6 tcl86Found)
  endif()
  if(tcl86Found)
    set(snapphotoTclVersion 8.6)
  else()
    set(snapphotoTclVersion 9.0)
  endif()
elseif(SNAPPHOTO_TCL_VERSION MATCHES "^(8\\.6|9\\.0)$")
  set(snapphotoTclVersion ${SNAPPHOTO_TCL_VERSION})
else()
  message(FATAL_ERROR "SNAPPHOTO_TCL_VERSION is '${SNAPPHOTO_TCL_VERSION}': it must be 8.6 or 9.0")
endif()

string(REPLACE "." "" digits "${snapphotoTclVersion}")
string(REGEX REPLACE "\\..*" "" SNAPPHOTO_TCL_MAJOR "${snapphotoTclVersion}")

snapphoto_find_tcl_header(${snapphotoTclVersion} TCL_INCLUDE_DIR)
find_path(TK${digits}_INCLUDE_DIR tk.h
          PATH_SUFFIXES tcl${snapphotoTclVersion} tk${snapphotoTclVersion} tcl-tk)
set(TK_INCLUDE_DIR "${TK${digits}_INCLUDE_DIR}")
snapphoto_header_version("${TK_INCLUDE_DIR}/tk.h" TK_VERSION tkVersion)
if(NOT TCL_INCLUDE_DIR OR NOT tkVersion STREQUAL snapphotoTclVersion)
  message(FATAL_ERROR
    "The headers of Tcl and Tk ${snapphotoTclVersion} (tcl.h and tk.h declaring version "
    "${snapphotoTclVersion}) were not found. On Debian: apt-get install "
    "tcl${snapphotoTclVersion}-dev tk${snapphotoTclVersion}-dev. Another version is chosen "
    "with -DSNAPPHOTO_TCL_VERSION=8.6 or 9.0; CMAKE_PREFIX_PATH points at other installs.")
endif()

# On Windows the import library names the DLL that the extension will
# import: the threaded builds that the distributions ship call Tcl/Tk 8.6
# tcl86t.dll and tk86t.dll (import libraries libtcl86t.dll.a or MSVC's
# tcl86t.lib, which MinGW links as well), MinGW's configure tcl86.dll and
# tk86.dll; Tcl/Tk 9 are tcl90.dll and tcl9tk90.dll. Whichever the prefix
# holds is linked. Only Windows names are searched for there, so that no
# Linux library of the host is taken.
if(WIN32)
  set(tclLibraryNames tcl${digits}t tcl${digits})
  set(tkLibraryNames tcl${SNAPPHOTO_TCL_MAJOR}tk${digits} tk${digits}t tk${digits})
  set(tclshNames tclsh${digits}t.exe tclsh${digits}.exe)
else()
  set(tclLibraryNames tcl${snapphotoTclVersion} tcl${digits})
  set(tkLibraryNames tcl${SNAPPHOTO_TCL_MAJOR}tk${snapphotoTclVersion} tk${snapphotoTclVersion}
                     tk${digits})
  set(tclshNames tclsh${snapphotoTclVersion} tclsh${digits})
endif()
find_library(TCL${digits}_LIBRARY NAMES ${tclLibraryNames} REQUIRED)
set(TCL_LIBRARY "${TCL${digits}_LIBRARY}")
# Tk's library only for the extension (SNAPPHOTO_BUILD_MODULE), a tclsh
# only for the tool and the tests around it: the pixel walk alone needs
# neither, the extension's library alone (SNAPPHOTO_EXTENSION_ONLY) no tclsh.
if(NOT DEFINED SNAPPHOTO_BUILD_MODULE OR SNAPPHOTO_BUILD_MODULE)
  find_library(TK${digits}_LIBRARY NAMES ${tkLibraryNames} REQUIRED)
  set(TK_LIBRARY "${TK${digits}_LIBRARY}")
  if(WIN32)
    # A Windows tclsh (run under Wine when cross-compiling) is needed by the
    # tests alone, which ask for it; the DLL and its package builds without.
    find_program(TCLSH${digits} NAMES ${tclshNames})
    set(TCLSH "${TCLSH${digits}}")
  elseif(NOT SNAPPHOTO_EXTENSION_ONLY)
    find_program(TCLSH${digits} NAMES ${tclshNames} REQUIRED)
    set(TCLSH "${TCLSH${digits}}")
  endif()
endif()
message(STATUS "Tcl/Tk ${snapphotoTclVersion}: ${TCL_LIBRARY} ${TK_LIBRARY} ${TCLSH}")
