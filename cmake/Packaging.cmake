# Installation into the places a Debian system expects, and the .deb made from it by CPack:
#   /opt/ostrel-vpn/Ostrel VPN.app/   the bundle, as the build tree lays it out
#   /usr/bin/ostrel-vpn               a link to the bundle's executable
#   /usr/share/{applications,icons/hicolor,metainfo}/<bundle identifier>.*
#   /usr/share/bash-completion/completions/ostrel-vpn, /usr/share/dbus-1/interfaces/com.ostrel.vpn.Client.xml
# and, when the privileged helper is built, its binary, systemd unit and maintainer scripts.
set(OSTREL_INSTALL_ROOT "opt/ostrel-vpn")
set(OSTREL_INSTALL_BUNDLE "${OSTREL_INSTALL_ROOT}/Ostrel VPN.app")
set(OSTREL_HELPER_GROUP "ostrel-vpn" CACHE STRING "System group whose members may use the privileged helper")
# X11 WM_CLASS of the main window (Qt takes its class from the executable's name).
set(OSTREL_WM_CLASS "ostrel-vpn")
string(TIMESTAMP _today "%Y-%m-%d" UTC)
set(OSTREL_RELEASE_DATE "${_today}" CACHE STRING "Release date (YYYY-MM-DD) of the package's metadata")
execute_process(COMMAND date -u -R -d "${OSTREL_RELEASE_DATE}" OUTPUT_VARIABLE OSTREL_RELEASE_DATE_RFC2822
  OUTPUT_STRIP_TRAILING_WHITESPACE)

set(_pkg "${CMAKE_BINARY_DIR}/packaging")
set(_id "${OSTREL_APP_BUNDLE_IDENTIFIER}")
configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/app.desktop.in "${_pkg}/${_id}.desktop" @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/metainfo.xml.in "${_pkg}/${_id}.metainfo.xml" @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/changelog.in "${_pkg}/changelog" @ONLY)
file(CREATE_LINK "/${OSTREL_INSTALL_BUNDLE}/Contents/MacOS/ostrel-vpn" "${_pkg}/ostrel-vpn" SYMBOLIC)
# Debian wants both compressed, without a time stamp in the gzip header.
add_custom_command(OUTPUT "${_pkg}/changelog.gz" "${_pkg}/ostrel-vpn.1.gz"
  COMMAND gzip -9nc "${_pkg}/changelog" > "${_pkg}/changelog.gz"
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/linux/ostrel-vpn.1 > "${_pkg}/ostrel-vpn.1.gz"
  DEPENDS "${_pkg}/changelog" ${CMAKE_SOURCE_DIR}/packaging/linux/ostrel-vpn.1
  VERBATIM)
add_custom_target(ostrel_package_docs ALL DEPENDS "${_pkg}/changelog.gz" "${_pkg}/ostrel-vpn.1.gz")

# The bundle.
install(TARGETS ostrel-vpn RUNTIME DESTINATION "${OSTREL_INSTALL_BUNDLE}/Contents/MacOS" COMPONENT app)
install(FILES "${OSTREL_BUNDLE_DIR}/Contents/Info.plist" DESTINATION "${OSTREL_INSTALL_BUNDLE}/Contents" COMPONENT app)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/ DESTINATION "${OSTREL_INSTALL_BUNDLE}/Contents/Resources"
  COMPONENT app PATTERN README.md EXCLUDE)
if(TARGET ostrel_webengine)
  # Loaded from Contents/PlugIns the first time a web page opens.
  install(TARGETS ostrel_webengine LIBRARY DESTINATION "${OSTREL_INSTALL_BUNDLE}/Contents/PlugIns" COMPONENT app)
endif()
install(FILES "${_pkg}/ostrel-vpn" DESTINATION usr/bin COMPONENT app)

# Desktop integration.
set(OSTREL_ICON_SIZES 16 22 24 32 48 64 128 256 512)
add_custom_command(OUTPUT "${_pkg}/icons.stamp"
  COMMAND ostrel-iconrender ${CMAKE_SOURCE_DIR}/resources/smallLogo.svg "${_pkg}/icons" "${_id}" ${OSTREL_ICON_SIZES}
  COMMAND ${CMAKE_COMMAND} -E touch "${_pkg}/icons.stamp"
  DEPENDS ostrel-iconrender ${CMAKE_SOURCE_DIR}/resources/smallLogo.svg
  COMMENT "Rendering the app icon")
add_custom_target(ostrel_icons ALL DEPENDS "${_pkg}/icons.stamp")
install(DIRECTORY "${_pkg}/icons/" DESTINATION usr/share/icons/hicolor COMPONENT app)
install(FILES ${CMAKE_SOURCE_DIR}/resources/smallLogo.svg DESTINATION usr/share/icons/hicolor/scalable/apps
  RENAME "${_id}.svg" COMPONENT app)
install(FILES "${_pkg}/${_id}.desktop" DESTINATION usr/share/applications COMPONENT app)
install(FILES "${_pkg}/${_id}.metainfo.xml" DESTINATION usr/share/metainfo COMPONENT app)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/copyright "${_pkg}/changelog.gz" DESTINATION usr/share/doc/ostrel-vpn
  COMPONENT app)
install(FILES "${_pkg}/ostrel-vpn.1.gz" DESTINATION usr/share/man/man1 COMPONENT app)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/ostrel-vpn.bash-completion DESTINATION usr/share/bash-completion/completions
  RENAME ostrel-vpn COMPONENT app)
# The session bus interface the running app serves, for those who script against it.
install(FILES ${CMAKE_SOURCE_DIR}/src/dbus/com.ostrel.vpn.Client.xml DESTINATION usr/share/dbus-1/interfaces COMPONENT app)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/linux/lintian-overrides DESTINATION usr/share/lintian/overrides
  RENAME ostrel-vpn COMPONENT app)

set(_control_extra "")
if(TARGET ostrel-helper)
  install(TARGETS ostrel-helper RUNTIME DESTINATION "${OSTREL_INSTALL_ROOT}/libexec" COMPONENT app)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/ostrel-helper.service.in "${_pkg}/ostrel-helper.service" @ONLY)
  install(FILES "${_pkg}/ostrel-helper.service" DESTINATION lib/systemd/system COMPONENT app)
  foreach(script postinst prerm postrm)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/linux/${script}.in "${_pkg}/debian/${script}" @ONLY
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    list(APPEND _control_extra "${_pkg}/debian/${script}")
  endforeach()
endif()

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrel-vpn)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Ostrel")
set(CPACK_PACKAGE_CONTACT "Ostrel <support@${OSTREL_WEBSITE_DOMAIN}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VPN client with servers around the world")
set(CPACK_PACKAGE_DESCRIPTION "Ostrel VPN encrypts your connection and routes it through a server in the\ncountry or city you choose, shown on an animated world map. It lives in the\ntray, answers a global shortcut and keeps traffic inside the tunnel with a\nkill switch.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${OSTREL_WEBSITE_DOMAIN}/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its platform plugins at run time, which shlibdeps cannot see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, openvpn, nftables, iproute2, strongswan-charon, libcharon-extra-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_control_extra}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_THREADS 0)
include(CPack)
