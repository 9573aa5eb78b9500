# Build settings. The default build points every URL at the local sandbox service
# (scripts/run starts it on OSTREL_SANDBOX_PORT) and trusts the CA it generates.
set(OSTREL_SANDBOX_PORT 47443 CACHE STRING "Port the local sandbox listens on for scripts/run")
set(_sb "https://127.0.0.1:${OSTREL_SANDBOX_PORT}")
set(OSTREL_SANDBOX_STATE_DIR "${CMAKE_BINARY_DIR}/sandbox-state" CACHE PATH "State folder of the sandbox started by scripts/run")

set(OSTREL_DASHBOARD_BASE_URL "${_sb}" CACHE STRING "Backend origin, no trailing slash")
set(OSTREL_CONTENT_API_BASE_URL "${_sb}/content" CACHE STRING "Content API base")
set(OSTREL_UPDATE_DOWNLOAD_HOST "127.0.0.1" CACHE STRING "Only host update images are downloaded from")
set(OSTREL_REFERRAL_BASE_URL "${_sb}/r" CACHE STRING "Referral link base")
set(OSTREL_HELP_CENTER_URL "${_sb}/help" CACHE STRING "Help centre")
set(OSTREL_SUPPORT_EMAIL_ADDRESS "support@ostrel.test" CACHE STRING "Support e-mail address")
set(OSTREL_SUPPORT_CHAT_URL "${_sb}/chat" CACHE STRING "Live chat page")
set(OSTREL_PUBLIC_IP_ECHO_URL "${_sb}/ip" CACHE STRING "Public IP echo")
set(OSTREL_WEBSITE_DOMAIN "ostrel.test" CACHE STRING "Website domain")
set(OSTREL_SDK_SECRET_KEY "sandbox-sdk-secret" CACHE STRING "VPN SDK secret key")
set(OSTREL_VPN_USERNAME_PREFIX "ostrel_" CACHE STRING "Prefix of the fallback VPN user name")
set(OSTREL_APP_BUNDLE_IDENTIFIER "com.ostrel.vpn" CACHE STRING "Bundle identifier")
set(OSTREL_DEVELOPER_TEAM_IDENTIFIER "OSTRELTEAM" CACHE STRING "Developer team identifier")
set(OSTREL_TRUSTED_CA_FILE "${OSTREL_SANDBOX_STATE_DIR}/ca.pem" CACHE STRING "Extra CA certificates to trust (PEM); empty trusts only the system store")
set(OSTREL_UPDATE_SIGNING_PUBLIC_KEY "" CACHE STRING "Ed25519 public key (PEM, base64 body) that update bundles must be signed with")
set(OSTREL_SDK_API_BASE_URL "${_sb}/sdk" CACHE STRING "Where the VPN SDK stand-in fetches its server inventory")

include(${CMAKE_CURRENT_LIST_DIR}/ReleaseCheck.cmake)

configure_file(${CMAKE_CURRENT_LIST_DIR}/buildsettings.h.in ${CMAKE_BINARY_DIR}/generated/ostrel_buildsettings.h @ONLY)
add_library(ostrel_buildsettings INTERFACE)
target_include_directories(ostrel_buildsettings INTERFACE ${CMAKE_BINARY_DIR}/generated)
