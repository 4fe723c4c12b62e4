# Run by CPack on the staged tree, before the Debian package is made from it:
# compresses the manual page as Debian does and adds the package's copyright
# file and compressed changelog. gzip -n keeps names and times out of the
# archives, so two builds of one release stay identical.

set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

function(compress path)
  execute_process(COMMAND gzip -9nf "${path}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${path}")
  endif()
endfunction()

# A build without scdoc has no manual page to ship.
if(CPACK_RELAY_SWEEP_MAN_PAGE)
  if(NOT EXISTS "${root}/${CPACK_RELAY_SWEEP_MAN_PAGE}")
    message(FATAL_ERROR "no manual page at ${root}/${CPACK_RELAY_SWEEP_MAN_PAGE}")
  endif()
  compress("${root}/${CPACK_RELAY_SWEEP_MAN_PAGE}")
endif()

# Each directory made here gets Debian's mode, whatever the build's umask.
set(doc "${root}")
string(REPLACE "/" ";" parts "${CPACK_RELAY_SWEEP_DOC_DIR}")
foreach(part IN LISTS parts)
  set(doc "${doc}/${part}")
  if(NOT IS_DIRECTORY "${doc}")
    file(MAKE_DIRECTORY "${doc}")
    file(CHMOD "${doc}" PERMISSIONS
      OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
file(COPY_FILE "${CPACK_RELAY_SWEEP_COPYRIGHT}" "${doc}/copyright")
# A package without a Debian revision is a native one: its changelog is
# changelog.gz, not changelog.Debian.gz.
file(COPY_FILE "${CPACK_RELAY_SWEEP_CHANGELOG}" "${doc}/changelog")
compress("${doc}/changelog")
# Copies keep the modes of their sources, which a checkout's umask decides;
# the package's modes must not depend on it.
file(CHMOD "${doc}/copyright" "${doc}/changelog.gz"
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
