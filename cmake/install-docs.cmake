# Installs the manual page beside the program: include() this file from the
# top-level CMakeLists.txt.
include(GNUInstallDirs)
install(FILES ${PROJECT_SOURCE_DIR}/doc/wendrake.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
