# Script mode (cmake -P): stages the editor page's site and zips it.
#   -DSOURCE=<portal/web> -DSTAGE=<build>/portal-site -DARCHIVE=<zip> -DSTAMP=<header>
#   [-DMADE=<folder of assets the build made, staged under assets/>]
# The stage is made anew, so a file removed from the source leaves it too.
# The archive lists the files in name order with one fixed time, so the same
# site always gives the same bytes.
file(REMOVE_RECURSE ${STAGE})
file(COPY ${SOURCE}/ DESTINATION ${STAGE})
if(MADE)
    file(COPY ${MADE}/ DESTINATION ${STAGE}/assets)
endif()
file(GLOB_RECURSE files RELATIVE ${STAGE} ${STAGE}/*)
list(SORT files)

file(REMOVE ${ARCHIVE})
execute_process(
    COMMAND ${CMAKE_COMMAND} -E tar cf ${ARCHIVE} --format=zip "--mtime=2000-01-01 00:00:00 UTC" -- ${files}
    WORKING_DIRECTORY ${STAGE}
    RESULT_VARIABLE result)

if(NOT result EQUAL 0)
    message(FATAL_ERROR "Could not zip the editor page's site: ${result}")
endif()

file(SHA256 ${ARCHIVE} digest)
file(WRITE ${STAMP}.new "// ${digest}\n")
file(COPY_FILE ${STAMP}.new ${STAMP} ONLY_IF_DIFFERENT)
file(REMOVE ${STAMP}.new)
