# The package folder for Windows, which goes as it is into a Tcl
# distribution's lib folder (or the tcl folder of python.org's Python):
#
#   <prefix>/snapPhoto<version>/      snapPhoto.dll (Tcl 8.6) or
#                                     tcl9snapPhoto.dll (Tcl 9), pkgIndex.tcl
#     README.txt                      how to install and use it (doc/windows.md)
#     doc/                            the manual pages, as HTML where groff
#                                     renders it, else as plain text
#     tool/                           snapphoto.tcl, the tool, run with tclsh
#                                     or through snapphoto.cmd; sample.png
#     python/snapphoto/               the Python module, with a copy of the
#                                     DLL beside it, where the module looks
#                                     for its library first
#
# Everything in it is found relative to the folder, so it can be moved.
#
#     cmake --install build-windows --prefix X
#     cmake --build build-windows --target zip    (build-windows/snapPhoto<version>-windows-x64.zip)
#
# The build folder gets a pkgIndex.tcl too, so that the build can be used in
# place (TCLLIBPATH=build-windows).

set(SNAPPHOTO_PACKAGE_DIR "snapPhoto${PROJECT_VERSION}" CACHE STRING
    "Where the package folder is installed: relative to the install prefix, or absolute")
set(packageDir ${SNAPPHOTO_PACKAGE_DIR})

configure_file(pkgIndex.tcl.in ${CMAKE_BINARY_DIR}/pkgIndex.tcl @ONLY)
install(TARGETS snapPhoto LIBRARY DESTINATION ${packageDir})
install(FILES ${CMAKE_BINARY_DIR}/pkgIndex.tcl DESTINATION ${packageDir})
install(FILES doc/windows.md DESTINATION ${packageDir} RENAME README.txt)

# The manual pages, rendered when the package is built: HTML through groff's
# html device (Debian's groff), else plain text through its ascii device
# (groff-base), else left out with a note.
find_program(SNAPPHOTO_GROFF groff)
set(manualFormat "")
if(SNAPPHOTO_GROFF)
  execute_process(COMMAND ${SNAPPHOTO_GROFF} -Thtml -mandoc
                  INPUT_FILE ${CMAKE_CURRENT_SOURCE_DIR}/doc/snapphoto.1
                  RESULT_VARIABLE htmlStatus OUTPUT_QUIET ERROR_QUIET)
  if(htmlStatus EQUAL 0)
    set(manualFormat html)
    set(manualOptions -Thtml -mandoc)
  else()
    set(manualFormat txt)
    set(manualOptions -Tascii -P-c -P-b -P-u -mandoc)
  endif()
endif()
if(manualFormat)
  set(manualFiles "")
  foreach(page snapPhoto.n snapphoto.1)
    configure_file(doc/${page} ${CMAKE_BINARY_DIR}/doc/${page} @ONLY)
    get_filename_component(pageName ${page} NAME_WE)
    set(rendered ${CMAKE_BINARY_DIR}/doc/${pageName}.${manualFormat})
    add_custom_command(OUTPUT ${rendered}
                       COMMAND ${SNAPPHOTO_GROFF} ${manualOptions} ${CMAKE_BINARY_DIR}/doc/${page} > ${rendered}
                       DEPENDS ${CMAKE_BINARY_DIR}/doc/${page}
                       COMMENT "Rendering ${page} as ${manualFormat}" VERBATIM)
    list(APPEND manualFiles ${rendered})
  endforeach()
  add_custom_target(manual ALL DEPENDS ${manualFiles})
  install(FILES ${manualFiles} DESTINATION ${packageDir}/doc)
else()
  message(STATUS "groff not found: the Windows package will hold no manual "
                 "(apt-get install groff)")
endif()

# The tool: the package and the sample image are named relative to the
# tool's own folder.
set(SNAPPHOTO_TOOL_TCLSH tclsh)
set(SNAPPHOTO_TOOL_PACKAGE_DIR ..)
set(SNAPPHOTO_TOOL_SAMPLE sample.png)
set(SNAPPHOTO_TOOL_PROGRAM snapphoto.tcl)
configure_file(tools/snapphoto.in ${CMAKE_BINARY_DIR}/tool/snapphoto.tcl @ONLY)
configure_file(tools/snapphoto.cmd ${CMAKE_BINARY_DIR}/tool/snapphoto.cmd COPYONLY)
install(FILES ${CMAKE_BINARY_DIR}/tool/snapphoto.tcl ${CMAKE_BINARY_DIR}/tool/snapphoto.cmd
              tools/sample.png
        DESTINATION ${packageDir}/tool)

# The Python module with the library beside it.
install(DIRECTORY python/snapphoto DESTINATION ${packageDir}/python
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
install(TARGETS snapPhoto LIBRARY DESTINATION ${packageDir}/python/snapphoto)

# The zip of the folder, made from an install into the build folder.
set(zipName snapPhoto${PROJECT_VERSION}-windows-x64.zip)
set(zipRoot ${CMAKE_BINARY_DIR}/zip-root)
add_custom_target(zip
                  COMMAND ${CMAKE_COMMAND} -E rm -rf ${zipRoot}
                  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${zipRoot}
                  COMMAND ${CMAKE_COMMAND} -E chdir ${zipRoot}
                          ${CMAKE_COMMAND} -E tar cf ${CMAKE_BINARY_DIR}/${zipName} --format=zip
                          ${packageDir}
                  COMMENT "Making ${zipName}" VERBATIM)
add_dependencies(zip snapPhoto)
if(TARGET manual)
  add_dependencies(zip manual)
endif()
