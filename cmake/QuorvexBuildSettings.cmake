# Values that must not be written into the sources. Each is a cache variable
# so a release build can set its own; the defaults keep older installations
# readable. They end up in one generated header, quorvex/build_secrets.h.
set(QUORVEX_BUILD_SECRETS_DIR ${CMAKE_BINARY_DIR}/generated)
if(EXISTS ${CMAKE_SOURCE_DIR}/cmake/build_secrets.h.in)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/build_secrets.h.in
                 ${QUORVEX_BUILD_SECRETS_DIR}/quorvex/build_secrets.h @ONLY)
endif()
