# Values that must not be written into the sources. Each is a cache variable
# so a release build can set its own; the defaults keep older installations
# readable. They end up in one generated header, quorvex/build_secrets.h.
set(QUORVEX_BUILD_SECRETS_DIR ${CMAKE_BINARY_DIR}/generated)

# Salt of the local key derivation: 64 hexadecimal characters, used as text.
set(QUORVEX_KEY_DERIVATION_SALT
    "b11fa80dbb0af612f2e9af48387858fc33626fa54765d03a4633aee7b9d7c76e"
    CACHE STRING "Salt text (64 hex characters) of the local key derivation")
# Key material of auth.bin when the machine identity cannot be read: 34 characters.
set(QUORVEX_AUTH_BLOB_FALLBACK_KEY_TEXT "quorvex-auth-blob-fallback-v1-2024"
    CACHE STRING "Fallback key material text (34 characters) of the authentication blob")

# Token in the user agent by which subscription servers pick the format of
# their answer; one word, no spaces.
set(QUORVEX_UA_COMPAT_TOKEN "clash.meta"
    CACHE STRING "Compatibility token of the client's user agent")
if(NOT QUORVEX_UA_COMPAT_TOKEN MATCHES "^[A-Za-z0-9._/-]+$")
  message(FATAL_ERROR "QUORVEX_UA_COMPAT_TOKEN must be one word of [A-Za-z0-9._/-]")
endif()

# Request-signing key shared with the service: 44 characters of Base64 text,
# used as its 44 bytes (not decoded).
set(QUORVEX_API_SIGNING_KEY "cXVvcnZleC1jbGllbnQtYXBpLXNpZ25pbmcta2V5LXYx"
    CACHE STRING "Request-signing key text (44 Base64 characters) of the service API")
if(NOT QUORVEX_API_SIGNING_KEY MATCHES "^[A-Za-z0-9+/=]+$")
  message(FATAL_ERROR "QUORVEX_API_SIGNING_KEY must be Base64 text")
endif()
string(LENGTH "${QUORVEX_API_SIGNING_KEY}" _signing_len)
if(NOT _signing_len EQUAL 44)
  message(FATAL_ERROR "QUORVEX_API_SIGNING_KEY must be 44 characters")
endif()

string(LENGTH "${QUORVEX_KEY_DERIVATION_SALT}" _salt_len)
if(NOT _salt_len EQUAL 64 OR NOT QUORVEX_KEY_DERIVATION_SALT MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "QUORVEX_KEY_DERIVATION_SALT must be 64 hexadecimal characters")
endif()
string(LENGTH "${QUORVEX_AUTH_BLOB_FALLBACK_KEY_TEXT}" _fallback_len)
if(NOT _fallback_len EQUAL 34 OR QUORVEX_AUTH_BLOB_FALLBACK_KEY_TEXT MATCHES "[\"\\\\]")
  message(FATAL_ERROR
          "QUORVEX_AUTH_BLOB_FALLBACK_KEY_TEXT must be 34 characters without quotes or backslashes")
endif()

# The release's build number; the version itself is the project's. The
# service and the account page see both as "<version>+<build>".
set(QUORVEX_BUILD_NUMBER "1" CACHE STRING "Build number of this release (a whole number)")
if(NOT QUORVEX_BUILD_NUMBER MATCHES "^[0-9]+$")
  message(FATAL_ERROR "QUORVEX_BUILD_NUMBER must be a whole number")
endif()
if(NOT PROJECT_VERSION MATCHES "^[0-9]+(\\.[0-9]+)*$")
  message(FATAL_ERROR "the project version must be numbers joined by dots")
endif()

# The hosts of the failover policy's three default probe addresses, in the
# order of their paths "/generate_204", "/connecttest.txt", "/generate_204".
set(QUORVEX_PROBE_HOST_1 "www.gstatic.com" CACHE STRING "First default failover probe host")
set(QUORVEX_PROBE_HOST_2 "www.msftconnecttest.com" CACHE STRING "Second default failover probe host")
set(QUORVEX_PROBE_HOST_3 "cp.cloudflare.com" CACHE STRING "Third default failover probe host")
foreach(_host ${QUORVEX_PROBE_HOST_1} ${QUORVEX_PROBE_HOST_2} ${QUORVEX_PROBE_HOST_3})
  if(NOT _host MATCHES "^[A-Za-z0-9.-]+$")
    message(FATAL_ERROR "failover probe hosts must be bare host names")
  endif()
endforeach()

# The name of the separate iOS client, which the help page names.
set(QUORVEX_IOS_CLIENT_NAME "Quorvex Mobile" CACHE STRING "Name of the separate iOS client app")
if(QUORVEX_IOS_CLIENT_NAME MATCHES "[\"\\]")
  message(FATAL_ERROR "QUORVEX_IOS_CLIENT_NAME may hold no quotes or backslashes")
endif()

# The update package's built-in download mirrors, five per site: three host
# names with tiers 1 to 3, then two IPv4 addresses (tiers 4 and 5, reached
# directly); the tier-5 address serves both sites.
set(QUORVEX_DL_MIRRORS_QUORVEX "dl.quorvex.net;dl2.quorvex.net;dl3.quorvex.net;203.0.113.40;203.0.113.50"
    CACHE STRING "Download mirrors of the quorvex site (3 hosts, 2 IPv4 addresses)")
set(QUORVEX_DL_MIRRORS_OSTRAVEL "dl.ostravel.net;dl2.ostravel.net;dl3.ostravel.net;203.0.113.41;203.0.113.50"
    CACHE STRING "Download mirrors of the ostravel site (3 hosts, 2 IPv4 addresses)")
foreach(_site QUORVEX OSTRAVEL)
  list(LENGTH QUORVEX_DL_MIRRORS_${_site} _count)
  if(NOT _count EQUAL 5)
    message(FATAL_ERROR "QUORVEX_DL_MIRRORS_${_site} must name five mirrors")
  endif()
  foreach(_index RANGE 4)
    list(GET QUORVEX_DL_MIRRORS_${_site} ${_index} _mirror)
    if(_index LESS 3 AND NOT _mirror MATCHES "^[A-Za-z0-9.-]+$")
      message(FATAL_ERROR "the first three download mirrors must be bare host names")
    elseif(_index GREATER 2 AND NOT _mirror MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
      message(FATAL_ERROR "the last two download mirrors must be IPv4 addresses")
    endif()
  endforeach()
  string(REPLACE ";" "," QUORVEX_DL_MIRRORS_${_site}_TEXT "${QUORVEX_DL_MIRRORS_${_site}}")
endforeach()

if(EXISTS ${CMAKE_SOURCE_DIR}/cmake/build_secrets.h.in)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/build_secrets.h.in
                 ${QUORVEX_BUILD_SECRETS_DIR}/quorvex/build_secrets.h @ONLY)
endif()
