# Build-time settings. Every address, the relay endpoint, the update source and key and the game
# client's root certificate are cache variables, so a test build can point them all at loopback:
#   cmake -DVOSTEL_API_BASE=https://127.0.0.1:8443 -DVOSTEL_RELAY_HOST=localhost -DVOSTEL_RELAY_PORT=9443 ...
# There is no run-time override of any of them.

set(VOSTEL_PRODUCT_NAME "Vostel Connector" CACHE STRING "Product name")
set(VOSTEL_PACKAGE_NAME "vostel-connector" CACHE STRING "Package name")
set(VOSTEL_VERSION "0.2.53" CACHE STRING "Product version")
set(VOSTEL_DESCRIPTION "Vostel desktop connector — streams champ select to your team" CACHE STRING "Description")
set(VOSTEL_BUNDLE_ID "com.example.vostel.connector" CACHE STRING "Reverse-domain bundle identifier")

set(VOSTEL_API_BASE "https://api.example.com" CACHE STRING "Service HTTP API base (scheme and host)")
set(VOSTEL_AUTH_BASE "" CACHE STRING "Device registration base (empty: API base + /auth)")
set(VOSTEL_SIGNIN_BASE "https://www.example.com" CACHE STRING "Sign-in site base")
set(VOSTEL_SITE_BASE "https://www.example.com" CACHE STRING "Main site base")
set(VOSTEL_LIVE_BASE "https://live.example.com" CACHE STRING "Live-view site base")
set(VOSTEL_STATIC_DATA_BASE "https://ddragon.example.org" CACHE STRING "Game publisher's static-data site")
set(VOSTEL_BUILD_GUIDE_BASE "https://builds.example.net" CACHE STRING "Champion build-guide site")
set(VOSTEL_FONT_CSS_BASE "https://fonts.example.org" CACHE STRING "Web-font stylesheet host")
set(VOSTEL_FONT_FILE_BASE "https://fonts-static.example.org" CACHE STRING "Web-font files host")
set(VOSTEL_RELAY_HOST "example.com" CACHE STRING "Relay host name (the service's main host)")
set(VOSTEL_RELAY_PORT "443" CACHE STRING "Relay TCP port")
set(VOSTEL_LIVE_DATA_URL "https://127.0.0.1:2999/liveclientdata/allgamedata" CACHE STRING "Game's live client data address")
set(VOSTEL_LCU_ROOT_CERT "${CMAKE_SOURCE_DIR}/config/game-client-root.pem" CACHE FILEPATH "Game client's root certificate (PEM)")
set(VOSTEL_UPDATE_ENDPOINT "" CACHE STRING "Update manifest address (empty: API base + /update.json)")
set(VOSTEL_UPDATE_PUBKEY "" CACHE STRING "Updater public key (base64 of the signing tool's public-key file)")

# Bases are a scheme and a host (and port) that paths are appended to: a trailing "/" would double it.
foreach(base API_BASE AUTH_BASE SIGNIN_BASE SITE_BASE LIVE_BASE STATIC_DATA_BASE BUILD_GUIDE_BASE FONT_CSS_BASE
        FONT_FILE_BASE)
  if(NOT VOSTEL_${base} STREQUAL "" AND NOT VOSTEL_${base} MATCHES "^https?://[^/?#]+(/[^?#]*[^/?#])?$")
    message(FATAL_ERROR "VOSTEL_${base} must be an http(s) address without a trailing '/', not '${VOSTEL_${base}}'")
  endif()
endforeach()

if(VOSTEL_AUTH_BASE STREQUAL "")
  set(VOSTEL_AUTH_BASE_RESOLVED "${VOSTEL_API_BASE}/auth")
else()
  set(VOSTEL_AUTH_BASE_RESOLVED "${VOSTEL_AUTH_BASE}")
endif()
# The updater compares versions in semantic-version order.
if(NOT VOSTEL_VERSION MATCHES "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?$")
  message(FATAL_ERROR "VOSTEL_VERSION must be a semantic version such as 0.2.53, not '${VOSTEL_VERSION}'")
endif()
if(NOT VOSTEL_RELAY_PORT MATCHES "^[0-9]+$" OR VOSTEL_RELAY_PORT LESS 1 OR VOSTEL_RELAY_PORT GREATER 65535)
  message(FATAL_ERROR "VOSTEL_RELAY_PORT must be a TCP port (1-65535), not '${VOSTEL_RELAY_PORT}'")
endif()

if(VOSTEL_UPDATE_ENDPOINT STREQUAL "")
  set(VOSTEL_UPDATE_ENDPOINT_RESOLVED "${VOSTEL_API_BASE}/update.json")
else()
  set(VOSTEL_UPDATE_ENDPOINT_RESOLVED "${VOSTEL_UPDATE_ENDPOINT}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/update-key.cmake)

# A loopback test build may name a root inside its own build tree: it is made here once (with its key
# beside it), so the benchmarks' fake game can serve live data the program trusts.
cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${VOSTEL_LCU_ROOT_CERT}" NORMALIZE lcu_root_in_build)
if(lcu_root_in_build AND NOT EXISTS "${VOSTEL_LCU_ROOT_CERT}")
  cmake_path(GET VOSTEL_LCU_ROOT_CERT PARENT_PATH lcu_root_dir)
  file(MAKE_DIRECTORY "${lcu_root_dir}")
  execute_process(
    COMMAND openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650
            -subj "/CN=Vostel Test Game Client Root" -addext "basicConstraints=critical,CA:TRUE"
            -addext "keyUsage=critical,keyCertSign,cRLSign" -keyout "${lcu_root_dir}/root.key"
            -out "${VOSTEL_LCU_ROOT_CERT}"
    RESULT_VARIABLE lcu_root_status OUTPUT_QUIET ERROR_QUIET)
  if(NOT lcu_root_status EQUAL 0)
    message(FATAL_ERROR "could not make the test game client root ${VOSTEL_LCU_ROOT_CERT}")
  endif()
endif()
file(READ "${VOSTEL_LCU_ROOT_CERT}" VOSTEL_LCU_ROOT_CERT_PEM)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VOSTEL_LCU_ROOT_CERT}")

configure_file(${CMAKE_SOURCE_DIR}/config/config.hpp.in ${CMAKE_BINARY_DIR}/generated/vostel/config.hpp @ONLY)
# The version and the update key in a header of their own: a build that changes only them (a release,
# the update test's builds) compiles one file again.
configure_file(${CMAKE_SOURCE_DIR}/config/release.hpp.in ${CMAKE_BINARY_DIR}/generated/vostel/release.hpp @ONLY)
add_library(vostel_config INTERFACE)
target_include_directories(vostel_config INTERFACE ${CMAKE_BINARY_DIR}/generated)
