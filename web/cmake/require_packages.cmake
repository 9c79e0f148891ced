# Stops the pages' build with advice when web/'s npm packages are missing.
if(NOT IS_DIRECTORY "${FOLDER}")
    message(FATAL_ERROR "the settings pages' npm packages are missing: run scripts/setup (npm ci in web/)")
endif()
