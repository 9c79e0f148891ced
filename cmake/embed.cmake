# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DNAME=<identifier> -P embed.cmake
#
# Writes a C++ source defining `const std::string_view <NAMESPACE>::<NAME>` with
# the whole text of INPUT (shader sources embedded at build time).
file(READ "${INPUT}" text)
string(FIND "${text}" ")embedded\"" clash)
if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${INPUT} contains the raw-string delimiter )embedded\"")
endif()
file(WRITE "${OUTPUT}.partial"
    "// Generated from ${INPUT}; do not edit.\n"
    "#include <string_view>\n"
    "namespace ${NAMESPACE} {\n"
    "extern const std::string_view ${NAME};\n"
    "const std::string_view ${NAME} = R\"embedded(${text})embedded\";\n"
    "} // namespace ${NAMESPACE}\n")
file(RENAME "${OUTPUT}.partial" "${OUTPUT}")
