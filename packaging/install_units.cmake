# Run at install time, from the install rules of packaging/: installs
# relay-sweep.service, naming the binary and the default file where this
# install puts them, relay-sweep.timer beside it, and the default file
# itself. The configure's prefix does not decide these: cmake --install
# --prefix may choose another. Expects, from the rules:
#   RELAY_SWEEP_UNITDIR     the units' directory as configured (systemd's
#                           own, from its pkg-config file); relative to
#                           the prefix when relative, and empty for
#                           PREFIX/lib/systemd/system
#   RELAY_SWEEP_BINDIR      CMAKE_INSTALL_BINDIR as configured
#   RELAY_SWEEP_SYSCONFDIR  CMAKE_INSTALL_SYSCONFDIR as configured
#   RELAY_SWEEP_SOURCE_DIR  packaging/ in the source tree
#   RELAY_SWEEP_WORK_DIR    a directory of the build for the service made here
# DESTDIR applies as to every other file (file(INSTALL) prepends it).

set(_prefix "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "(.)/+$" "\\1" _prefix "${_prefix}")

if(IS_ABSOLUTE "${RELAY_SWEEP_BINDIR}")
  set(_bindir "${RELAY_SWEEP_BINDIR}")
elseif(_prefix STREQUAL "/")
  set(_bindir "/${RELAY_SWEEP_BINDIR}")
else()
  set(_bindir "${_prefix}/${RELAY_SWEEP_BINDIR}")
endif()

# GNUInstallDirs' rule for the configuration directory, applied to this
# install's prefix: /etc for / and /usr, /etc/opt/NAME for /opt/NAME, and
# PREFIX/etc otherwise.
if(IS_ABSOLUTE "${RELAY_SWEEP_SYSCONFDIR}")
  set(_sysconfdir "${RELAY_SWEEP_SYSCONFDIR}")
elseif(_prefix STREQUAL "/" OR _prefix STREQUAL "/usr")
  set(_sysconfdir "/${RELAY_SWEEP_SYSCONFDIR}")
elseif(_prefix MATCHES "^/opt/")
  set(_sysconfdir "/${RELAY_SWEEP_SYSCONFDIR}${_prefix}")
else()
  set(_sysconfdir "${_prefix}/${RELAY_SWEEP_SYSCONFDIR}")
endif()

set(RELAY_SWEEP_BINARY "${_bindir}/relay-sweep")
set(RELAY_SWEEP_DEFAULT_FILE "${_sysconfdir}/default/relay-sweep")
configure_file("${RELAY_SWEEP_SOURCE_DIR}/relay-sweep.service.in"
  "${RELAY_SWEEP_WORK_DIR}/relay-sweep.service" @ONLY)

if(IS_ABSOLUTE "${RELAY_SWEEP_UNITDIR}")
  set(_unitdir "${RELAY_SWEEP_UNITDIR}")
elseif(NOT RELAY_SWEEP_UNITDIR STREQUAL "")
  string(REGEX REPLACE "^/$" "" _unitdir "${_prefix}")
  set(_unitdir "${_unitdir}/${RELAY_SWEEP_UNITDIR}")
elseif(_prefix STREQUAL "/")
  set(_unitdir "/lib/systemd/system")
else()
  set(_unitdir "${_prefix}/lib/systemd/system")
endif()
file(INSTALL DESTINATION "${_unitdir}" TYPE FILE
  FILES "${RELAY_SWEEP_WORK_DIR}/relay-sweep.service" "${RELAY_SWEEP_SOURCE_DIR}/relay-sweep.timer")
file(INSTALL DESTINATION "${_sysconfdir}/default" TYPE FILE
  RENAME relay-sweep
  FILES "${RELAY_SWEEP_SOURCE_DIR}/relay-sweep.default")
