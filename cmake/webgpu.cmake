# The WebGPU C API (libwebgpu_wrapper.so, Dawn over Vulkan) and the private CPU
# Vulkan driver the GPU tests run on; scripts/setup.d/20-webgpu fetches both
# into .cache/.
set(QUOREL_WEBGPU_DIR ${PROJECT_SOURCE_DIR}/.cache/webgpu)
set(QUOREL_LAVAPIPE_ICD ${PROJECT_SOURCE_DIR}/.cache/lavapipe/icd.json)
if(NOT EXISTS ${QUOREL_WEBGPU_DIR}/libwebgpu_wrapper.so)
    message(FATAL_ERROR "${QUOREL_WEBGPU_DIR}/libwebgpu_wrapper.so is missing: run scripts/setup")
endif()

# The library has no SONAME: without IMPORTED_NO_SONAME the binaries would
# record its absolute build path instead of a name found through the rpath.
add_library(webgpu::webgpu SHARED IMPORTED GLOBAL)
set_target_properties(webgpu::webgpu PROPERTIES
    IMPORTED_LOCATION ${QUOREL_WEBGPU_DIR}/libwebgpu_wrapper.so
    IMPORTED_NO_SONAME TRUE)

# What a GPU test needs in its environment: the private lavapipe as the only
# Vulkan driver, a private runtime folder (Mesa warns on every start without
# one).
set(QUOREL_XDG_RUNTIME_DIR ${PROJECT_BINARY_DIR}/xdg-runtime)
file(MAKE_DIRECTORY ${QUOREL_XDG_RUNTIME_DIR})
file(CHMOD ${QUOREL_XDG_RUNTIME_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(QUOREL_GPU_TEST_ENVIRONMENT
    "VK_DRIVER_FILES=${QUOREL_LAVAPIPE_ICD}"
    "XDG_RUNTIME_DIR=${QUOREL_XDG_RUNTIME_DIR}")
# Under ThreadSanitizer the threads of our own that use the GPU are checked,
# but not inside the prebuilt driver and library, whose locking it cannot see.
if(QUOREL_SANITIZE STREQUAL "thread")
    list(APPEND QUOREL_GPU_TEST_ENVIRONMENT
        "TSAN_OPTIONS=halt_on_error=1:suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan-suppressions.txt")
endif()

# quorel_embed(<target> <namespace> <name> <file>): compiles the text of <file>
# into <target> as `const std::string_view <namespace>::<name>`.
function(quorel_embed target namespace name file)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.cpp)
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${output} -DNAMESPACE=${namespace} -DNAME=${name}
                -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
        DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
        COMMENT "Embedding ${file}"
        VERBATIM)
    target_sources(${target} PRIVATE ${output})
endfunction()
