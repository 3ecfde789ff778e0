# A Debian package of the installed layout (cpack -G DEB in the build folder):
# xapack_<version>_amd64.deb with xapack, xaunpack and both libraries in /usr/lib/xapack/, the
# links in /usr/bin, the manual pages, and the run-time dependencies that dpkg-shlibdeps finds in
# the libraries' own links.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME xapack)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "xapack")
set(CPACK_PACKAGE_CONTACT "xapack maintainers <maintainers@xapack.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "packs one or two audio tracks into an XA file")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "xapack writes the streamed-audio container that games read, as raw 16-bit PCM or\n\
as IMA ADPCM, from WAV, AIFF, FLAC, MP3, Ogg Vorbis, Opus, Speex, tracker modules\n\
and more; xaunpack checks an XA file and writes its tracks back as WAV. Their decoding\n\
and compressor libraries sit beside them in /usr/lib/xapack.")
# The copyright file in Debian's machine-readable form, made from LICENSE so the two agree.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE xapack_license_lines)
set(XAPACK_COPYRIGHT "")
set(XAPACK_LICENSE_TEXT "")
foreach(line IN LISTS xapack_license_lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(XAPACK_COPYRIGHT "${CMAKE_MATCH_1}")
  elseif(XAPACK_COPYRIGHT AND line STREQUAL "")
    string(APPEND XAPACK_LICENSE_TEXT " .\n")
  elseif(XAPACK_COPYRIGHT)
    string(APPEND XAPACK_LICENSE_TEXT " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "^ \\.\n" "" XAPACK_LICENSE_TEXT "${XAPACK_LICENSE_TEXT}")
string(REGEX REPLACE "\n$" "" XAPACK_LICENSE_TEXT "${XAPACK_LICENSE_TEXT}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian_copyright.in ${CMAKE_BINARY_DIR}/copyright @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Only what the package needs: the tests and benchmarks install nothing.
set(CPACK_STRIP_FILES ON)
include(CPack)
