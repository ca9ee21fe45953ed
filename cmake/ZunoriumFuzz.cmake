# Fuzz targets for every reader of outside data. Each tests/<folder>/<Name>Fuzz.cpp
# holds one LLVMFuzzerTestOneInput and the seed inputs it starts from.
#
# Every build makes a replay program per target (zunorium_replay_<name>) that
# feeds the target its seeds and its stored inputs, tests/<folder>/corpus/<Name>/,
# and registers it with CTest. With ZUNORIUM_FUZZ (clang only) the whole build
# is instrumented for libFuzzer with the address and undefined-behaviour
# sanitizers, and each target also becomes a libFuzzer program
# (zunorium_fuzz_<name>); the target zunorium_fuzz_seeds writes every target's
# seeds to fuzz/<Name>/seeds in the build folder.
option(ZUNORIUM_FUZZ "Build a libFuzzer program per fuzz target, with the address and undefined-behaviour sanitizers (clang)" OFF)

if(ZUNORIUM_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "ZUNORIUM_FUZZ needs clang: configure with -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
    endif()

    if(ZUNORIUM_SANITIZER)
        message(FATAL_ERROR "ZUNORIUM_FUZZ brings the address and undefined-behaviour sanitizers; leave ZUNORIUM_SANITIZER empty")
    endif()

    # Coverage feedback reaches into our libraries and JUCE's compile alike;
    # only the fuzz programs link libFuzzer's own main.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=address,undefined)
endif()

# CamelCase to snake_case: JsonReader -> json_reader.
function(zunorium_fuzz_snake_name name out)
    string(REGEX REPLACE "([a-z0-9])([A-Z])" "\\1_\\2" snake "${name}")
    string(TOLOWER "${snake}" snake)
    set(${out} ${snake} PARENT_SCOPE)
endfunction()

# One replay program, CTest test and (when fuzzing) libFuzzer program for
# every *Fuzz.cpp below `root`. Targets link `library` and `support`.
function(zunorium_add_fuzz_targets root library support)
    file(GLOB_RECURSE fuzz_sources CONFIGURE_DEPENDS ${root}/*Fuzz.cpp)

    if(ZUNORIUM_FUZZ)
        add_custom_target(zunorium_fuzz_seeds)
    endif()

    foreach(source IN LISTS fuzz_sources)
        get_filename_component(stem ${source} NAME_WE)
        get_filename_component(folder ${source} DIRECTORY)
        string(REGEX REPLACE "Fuzz$" "" name ${stem})
        zunorium_fuzz_snake_name(${name} snake)

        set(replay zunorium_replay_${snake})
        add_executable(${replay} ${source} ${CMAKE_CURRENT_SOURCE_DIR}/support/FuzzReplayMain.cpp)
        target_link_libraries(${replay} PRIVATE ${support} ${library})

        # A corpus folder made later needs a new configure to be replayed.
        set(corpus ${folder}/corpus/${name})
        set(stored)

        if(IS_DIRECTORY ${corpus})
            set(stored ${corpus})
        endif()

        add_test(NAME FuzzReplay.${name} COMMAND ${replay} ${stored})
        set_tests_properties(FuzzReplay.${name} PROPERTIES TIMEOUT 600 ENVIRONMENT "${ZUNORIUM_NO_DISPLAY}")

        if(ZUNORIUM_FUZZ)
            set(fuzzer zunorium_fuzz_${snake})
            add_executable(${fuzzer} ${source})
            target_link_libraries(${fuzzer} PRIVATE ${support} ${library})
            target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer)

            add_custom_command(TARGET zunorium_fuzz_seeds POST_BUILD
                COMMAND ${replay} --write-seeds ${CMAKE_BINARY_DIR}/fuzz/${name}/seeds
                VERBATIM)
            add_dependencies(zunorium_fuzz_seeds ${replay} ${fuzzer})
        endif()
    endforeach()
endfunction()
