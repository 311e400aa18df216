# Debian package of the program, its tools, desktop entry, icon and user guide:
#   cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release \
#         -DMERVANO_TESTS=OFF -DMERVANO_BENCH=OFF
#   cmake --build build-package --target package     # -> build-package/mervano_<ver>_<arch>.deb
# scripts/check-package builds it that way and installs it on a fresh Debian 12 root.

# The user guide goes with the package, beside the other documentation: the
# Markdown, and the HTML page (tools/guide) that any desktop can show.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/guide.md
              ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_DOCDIR}/guide.html
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/images
        DESTINATION ${CMAKE_INSTALL_DOCDIR}
        FILES_MATCHING PATTERN "*.png")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mervano)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "mervano maintainers <mervano@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stock keeping for a small firm's store and offices")
# CPack puts the summary first and indents these lines under it.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A desktop program with a Russian interface. It keeps the catalogue of goods\n"
  "and materials with the stock balance of each item, the receipts into the main\n"
  "store, the issues to the offices and the offices' reports; it shows the\n"
  "balance of every office, exchanges lists with spreadsheets and packs the data\n"
  "directory into a password-protected archive.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# The libraries the programs link come from dpkg-shlibdeps over the installed
# binaries, so a library added to the build cannot be left out of the package;
# scripts/check-package proves the result on a fresh Debian 12 root. Listed here is
# only what no binary links: 7zip behind mervano-archiver, Qt's Russian texts for
# the standard buttons and dialogs, and the extra platform plugins.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "7zip, qt6-translations-l10n, qt6-qpa-plugins")
# A font with Cyrillic, and the desktop's opener for the exported workbooks.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, xdg-utils")
# postgresql-client-15: pg_dump and pg_restore, for backups of a database on a server.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libreoffice-calc, postgresql-client-15")

include(CPack)
