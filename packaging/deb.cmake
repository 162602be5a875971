# The Debian package, made by CPack from the install rules:
#   cpack --config build/CPackConfig.cmake -B build/package    (scripts/package.sh runs it and the checks)
# Its dependencies are read off the binaries by dpkg-shlibdeps, plus what Qt loads as plugins.
find_program(DPKG dpkg)
if(NOT DPKG)
    return()
endif()
execute_process(COMMAND ${DPKG} --print-architecture OUTPUT_VARIABLE deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veltrin-auth)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debug information stays in the build.
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two-factor authenticator for the desktop")
set(CPACK_PACKAGE_DESCRIPTION [[
Veltrin Auth shows the live TOTP and HOTP codes of your accounts and copies
one with a click. It adds accounts from the camera, a picture, a setup link,
a typed key or a Google Authenticator transfer code.

Accounts are kept in one file, encrypted under a key held in the system
keychain. The app writes passphrase-encrypted backups, can lock behind the
user's password, and answers a paired browser extension over a local
connection.]])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quessa <support@quessa.app>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS /usr/${app_libdir})
# Pictures in WebP and TIFF are read through Qt's image-format plugins; Wayland sessions need Qt's
# Wayland platform (without it the program runs through XWayland). The camera's pictures go through
# GStreamer's base plugins (decodebin, videoconvert, videoscale, appsink); the cameras themselves come
# through PipeWire (pipewiresrc) or Video4Linux (v4l2src, and jpegdec for cameras that send MJPEG).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-image-formats-plugins, gstreamer1.0-plugins-base")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, gstreamer1.0-pipewire, gstreamer1.0-plugins-good")
include(CPack)

set_property(GLOBAL PROPERTY veltrin_deb
             ${CMAKE_BINARY_DIR}/package/veltrin-auth_${PROJECT_VERSION}_${deb_arch}.deb)
