# Run by CPack on the staged tree, before the Debian package is made from it:
# compresses the manual page as Debian does and adds the package's copyright
# file and compressed changelog. gzip -n keeps names and times out of the
# archives, so two builds of one release stay identical.

set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT EXISTS "${root}/${CPACK_RELAY_SWEEP_MAN_PAGE}")
  message(FATAL_ERROR "no manual page at ${root}/${CPACK_RELAY_SWEEP_MAN_PAGE}")
endif()

function(compress path)
  execute_process(COMMAND gzip -9nf "${path}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${path}")
  endif()
endfunction()

compress("${root}/${CPACK_RELAY_SWEEP_MAN_PAGE}")

set(doc "${root}/${CPACK_RELAY_SWEEP_DOC_DIR}")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_RELAY_SWEEP_DEBIAN_DIR}/copyright" "${doc}/copyright")
# A package without a Debian revision is a native one: its changelog is
# changelog.gz, not changelog.Debian.gz.
file(COPY_FILE "${CPACK_RELAY_SWEEP_DEBIAN_DIR}/changelog" "${doc}/changelog")
compress("${doc}/changelog")
