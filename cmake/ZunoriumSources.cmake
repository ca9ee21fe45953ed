# Each source folder hands all of its files to the library it belongs to, so a
# new file needs no CMake edit.
function(zunorium_add_folder_sources target)
    file(GLOB_RECURSE folder_sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    target_sources(${target} PRIVATE ${folder_sources})
endfunction()

# A static library of our own code: includes resolve from the repository root
# and JUCE comes from the one shared compile.
function(zunorium_add_library target)
    add_library(${target} STATIC)
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target}
        PUBLIC
            zunorium_juce
        PRIVATE
            juce::juce_recommended_warning_flags)
endfunction()
