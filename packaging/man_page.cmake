# Renders the manual page from its scdoc source:
#   cmake -DSCDOC=scdoc -DSOURCE=relay-sweep.1.scd -DOUTPUT=relay-sweep.1
#         [-DSOURCE_DATE_EPOCH=seconds] -P man_page.cmake
# scdoc turns hyphenation off before .TH, which the man macros turn back on;
# it is turned off again after .TH, so that no quoted message or option is
# ever broken across lines with a hyphen that the program does not write.

if(SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} "${SOURCE_DATE_EPOCH}")
endif()
execute_process(
  COMMAND ${SCDOC}
  INPUT_FILE ${SOURCE}
  OUTPUT_VARIABLE roff
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "scdoc failed on ${SOURCE}: ${errors}")
endif()
string(REGEX REPLACE "(\n\\.TH [^\n]*\n)" "\\1.nh\n" roff "${roff}")
file(WRITE ${OUTPUT}.tmp "${roff}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
