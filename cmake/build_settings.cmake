# Build settings: fixed when the program is built, generated into one header
# (build_settings.h in the build tree) that the library and the program include.
set(RUNCAP_VERSION "${PROJECT_VERSION}" CACHE STRING "Package version text")
set(RUNCAP_HOME_PAGE "https://runcap.example.org/" CACHE STRING "Package home page")
set(RUNCAP_TRANSLATION_TEAM "https://runcap.example.org/translate/" CACHE STRING "Translation team address")
set(RUNCAP_AUTHOR "the runcap developers" CACHE STRING "Author credited in the version banner")
set(RUNCAP_REPORT_ADDRESS "bugs@runcap.example.org" CACHE STRING "Bug-report address")
set(RUNCAP_GENERAL_HELP "https://runcap.example.org/help/" CACHE STRING "General help page")
set(RUNCAP_RIGHTS_YEAR "2026" CACHE STRING "Year of the rights notice")
set(RUNCAP_RIGHTS_HOLDER "the runcap developers" CACHE STRING "Holder of the rights notice")
set(RUNCAP_LICENCE_URL "https://opensource.org/license/mit" CACHE STRING "Licence address")
set(RUNCAP_LICENCE_NOTICE
  "Licence MIT: <%s>.\\nYou may change and share this program under its terms.\\nIt comes with no warranty, to the extent the law allows.\\n"
  CACHE STRING "Licence notice: three lines, one %s for the licence address")
# The program binds its message catalogs to the directory they are installed
# in: <prefix>/share/locale, or CMAKE_INSTALL_LOCALEDIR when that is given
# (an absolute path there is kept as it is).  The Debian package, built for
# the prefix /usr, so binds /usr/share/locale.
include(GNUInstallDirs)
set(RUNCAP_LOCALEDIR "${CMAKE_INSTALL_FULL_LOCALEDIR}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
add_library(build_settings INTERFACE)
target_include_directories(build_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
