# One static library per subsystem folder: quorvex_<name> (an interface
# library when the folder holds only headers). Sources are every
# .cpp/.h below the folder, so adding a file needs no CMake edit.
#   quorvex_subsystem(<name> [DEPS <targets>...])
function(quorvex_subsystem name)
  cmake_parse_arguments(QS "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(_target quorvex_${name})
  if(NOT _srcs MATCHES "\\.cpp(;|$)")
    # Headers only: an interface library that hands on the same links.
    add_library(${_target} INTERFACE)
    target_include_directories(${_target} INTERFACE ${CMAKE_SOURCE_DIR}/app
                                                    ${QUORVEX_BUILD_SECRETS_DIR})
    target_link_libraries(${_target} INTERFACE ${QS_DEPS})
    set_property(GLOBAL APPEND PROPERTY QUORVEX_SUBSYSTEMS ${_target})
    return()
  endif()
  add_library(${_target} STATIC ${_srcs})
  target_include_directories(${_target} PUBLIC ${CMAKE_SOURCE_DIR}/app
                                               ${QUORVEX_BUILD_SECRETS_DIR})
  target_link_libraries(${_target} PUBLIC ${QS_DEPS})
  set_property(GLOBAL APPEND PROPERTY QUORVEX_SUBSYSTEMS ${_target})
endfunction()

# One GoogleTest executable per test folder: test_<name>.
#   quorvex_test(<name> DEPS <targets>... [LOCKS <resources>...])
# LOCKS names what the folder's tests hold while they run (the client's
# default ports): CTest runs no two tests holding one of them at once.
function(quorvex_test name)
  cmake_parse_arguments(QT "" "" "DEPS;LOCKS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(_target test_${name})
  add_executable(${_target} ${_srcs})
  target_link_libraries(${_target} PRIVATE quorvex_test_support ${QT_DEPS})
  set(_properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(QT_LOCKS)
    list(APPEND _properties RESOURCE_LOCK "${QT_LOCKS}")
  endif()
  gtest_discover_tests(${_target} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                       PROPERTIES ${_properties}
                       DISCOVERY_TIMEOUT 60)
endfunction()
