# Runs quorel_pack_assets on every file of FOLDER, listed when the build runs:
#   cmake -DPACK=<tool> -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DNAME=<name> -DFOLDER=<folder> -P pack_folder.cmake
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${FOLDER}" "${FOLDER}/*")
list(SORT files)
execute_process(
    COMMAND "${PACK}" "${OUTPUT}" "${NAMESPACE}" "${NAME}" "${FOLDER}" ${files}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "packing ${FOLDER} failed")
endif()
