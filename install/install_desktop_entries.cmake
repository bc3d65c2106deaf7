# Run by `cmake --install` and CPack: writes the desktop entries with the programs' installed
# paths and installs them. vantor's entry registers the control installed beside its host in the
# user's registration store before showing it (registering again changes nothing). SUITE_DESKTOP_SOURCE and SUITE_DESKTOP_BUILD are set just before.
set(SUITE_BIN "${CMAKE_INSTALL_PREFIX}/bin")
# One folder per destination, so installs into several places at once do not mix their entries.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(SUITE_DESKTOP_BUILD "${SUITE_DESKTOP_BUILD}/${destination}")
file(GLOB templates "${SUITE_DESKTOP_SOURCE}/*.desktop.in")
set(entries "")
foreach(template ${templates})
  get_filename_component(name "${template}" NAME_WLE)
  configure_file("${template}" "${SUITE_DESKTOP_BUILD}/${name}" @ONLY)
  list(APPEND entries "${SUITE_DESKTOP_BUILD}/${name}")
endforeach()
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
  FILES ${entries})
