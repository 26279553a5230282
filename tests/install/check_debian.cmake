# Fails unless debian/ agrees with the sources: the changelog's latest
# version is the project's version, and the copyright file carries the
# licence text of LICENSE.  Run with -P and SOURCE_DIR and VERSION defined.
file(STRINGS "${SOURCE_DIR}/debian/changelog" first LIMIT_COUNT 1)
if(NOT first MATCHES "^runcap \\(${VERSION}\\) ")
  message(FATAL_ERROR "debian/changelog begins with '${first}', not with "
                      "version ${VERSION}: add an entry for it")
endif()

# The licence as debian/copyright writes it: each line indented by one
# blank, an empty line written as " .".
file(READ "${SOURCE_DIR}/LICENSE" licence)
string(FIND "${licence}" "Permission is hereby granted" start)
string(SUBSTRING "${licence}" ${start} -1 licence)
string(STRIP "${licence}" licence)
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence " ${licence}")
file(READ "${SOURCE_DIR}/debian/copyright" copyright)
string(FIND "${copyright}" "${licence}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "debian/copyright does not carry the licence text of "
                      "LICENSE")
endif()
