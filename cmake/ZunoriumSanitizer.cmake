# Sanitizers for the whole build, JUCE's compile included, so that every
# binary agrees on them. Empty (the default) builds without one; address and
# undefined may be combined ("address,undefined"), thread stands alone.
set(ZUNORIUM_SANITIZER "" CACHE STRING "Build with sanitizers: address, thread, undefined or address,undefined")
set_property(CACHE ZUNORIUM_SANITIZER PROPERTY STRINGS "" address thread undefined "address,undefined")

if(ZUNORIUM_SANITIZER)
    string(REPLACE "," ";" sanitizers "${ZUNORIUM_SANITIZER}")
    list(REMOVE_DUPLICATES sanitizers)

    foreach(sanitizer IN LISTS sanitizers)
        if(NOT sanitizer MATCHES "^(address|thread|undefined)$")
            message(FATAL_ERROR "ZUNORIUM_SANITIZER takes address, thread and undefined, not '${sanitizer}'")
        endif()
    endforeach()

    list(LENGTH sanitizers sanitizer_count)

    if("thread" IN_LIST sanitizers AND sanitizer_count GREATER 1)
        message(FATAL_ERROR "The thread sanitizer cannot be combined with another one")
    endif()

    # A float converted to an integer it does not fit (a NaN above all) is
    # undefined too, but g++ leaves that check out of "undefined".
    if("undefined" IN_LIST sanitizers)
        list(APPEND sanitizers float-cast-overflow)
    endif()

    string(REPLACE ";" "," sanitizer_list "${sanitizers}")
    set(sanitizer_flags -fsanitize=${sanitizer_list} -fno-omit-frame-pointer -g)

    # Undefined behaviour stops the test that meets it instead of scrolling past.
    if("undefined" IN_LIST sanitizers)
        list(APPEND sanitizer_flags -fno-sanitize-recover=undefined,float-cast-overflow)
    endif()

    add_compile_options(${sanitizer_flags})
    add_link_options(-fsanitize=${sanitizer_list})
endif()

# The fuzzing build brings its own sanitizers; it needs the same reach.
include(${CMAKE_CURRENT_LIST_DIR}/ZunoriumFuzz.cmake)

# Clang leaves its sanitizer runtimes out of shared objects, which the VST3
# module (linked with --no-undefined) cannot do without: such a build makes
# the standalone program alone, and its host test is left out.
set(ZUNORIUM_PLUGIN_FORMATS VST3 Standalone)

if((ZUNORIUM_SANITIZER OR ZUNORIUM_FUZZ) AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(ZUNORIUM_PLUGIN_FORMATS Standalone)
endif()
