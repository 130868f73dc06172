# The Debian package, built by CPack from the install rules (scripts/package). The
# dependencies that dpkg-shlibdeps finds in the programs are added to the ones named here,
# which the programs need at run time without linking them (the ODBC driver, the font).
# The day page's HTTP library (libcpp-httplib0.11) is linked, so dpkg-shlibdeps adds it.
include_guard(GLOBAL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvex)
set(CPACK_PACKAGE_VENDOR "VELMORA")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Barcode scans from operator terminals into a database and a workbook")
set(CPACK_PACKAGE_DESCRIPTION
    "Tarvex collects barcode scans from operator terminals. The collector (a window that\n\
lives in the notification area, or the collector-service for servers) stores every scan as\n\
a row of the day's table and keeps the day's workbook; the terminal is the operator's\n\
station with the scanner on a serial port. Programs in /opt/tarvex, links in /usr/bin.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tarvex maintainers <tarvex@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# unixodbc: the driver manager's tools; odbcinst: /etc/odbcinst.ini, where the SQLite3
# driver is registered; passwd: groupadd and useradd for the postinst.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6widgets6, unixodbc, odbcinst, libsqliteodbc, zlib1g, fonts-dejavu-core, passwd")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "odbc-postgresql")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
