# One sanitizer for the whole build, JUCE's compile included, so that every
# binary agrees on it. Empty (the default) builds without one.
set(ZUNORIUM_SANITIZER "" CACHE STRING "Build with one sanitizer: address, thread or undefined")
set_property(CACHE ZUNORIUM_SANITIZER PROPERTY STRINGS "" address thread undefined)

if(ZUNORIUM_SANITIZER)
    if(NOT ZUNORIUM_SANITIZER MATCHES "^(address|thread|undefined)$")
        message(FATAL_ERROR "ZUNORIUM_SANITIZER must be address, thread or undefined, not '${ZUNORIUM_SANITIZER}'")
    endif()

    set(sanitizer_flags -fsanitize=${ZUNORIUM_SANITIZER} -fno-omit-frame-pointer -g)

    if(ZUNORIUM_SANITIZER STREQUAL "undefined")
        list(APPEND sanitizer_flags -fno-sanitize-recover=undefined)
    endif()

    add_compile_options(${sanitizer_flags})
    add_link_options(-fsanitize=${ZUNORIUM_SANITIZER})
endif()
