# The VST3 instrument and the standalone program around one processor. The
# shared-code target links our libraries and the one JUCE compile instead of
# JUCE's module targets, so only the format wrappers are compiled here.
juce_add_plugin(ZunoriumPlugin
    PRODUCT_NAME "Zunorium"
    COMPANY_NAME "QUARVEL"
    BUNDLE_ID "com.quarvel.zunorium"
    VERSION ${PROJECT_VERSION}
    PLUGIN_MANUFACTURER_CODE Qrvl
    PLUGIN_CODE Znrm
    FORMATS ${ZUNORIUM_PLUGIN_FORMATS}
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    VST3_CATEGORIES Instrument Synth
    NEEDS_CURL TRUE
    NEEDS_WEB_BROWSER FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)

target_link_libraries(ZunoriumPlugin
    PUBLIC
        zunorium_core
    PRIVATE
        juce::juce_recommended_warning_flags)

# The standalone program is our own application (standalone/), which the
# framework's standalone entry point creates instead of its stock one.
if(TARGET ZunoriumPlugin_Standalone)
    target_compile_definitions(ZunoriumPlugin_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
    target_link_libraries(ZunoriumPlugin_Standalone PRIVATE zunorium_standalone)
endif()

# Each deliverable carries the designed textures where its module's resource
# folder lies: Contents/Resources in the VST3 bundle, Resources beside the
# standalone program. A new set of textures relinks the deliverable, which
# replaces its copy.
foreach(deliverable IN LISTS ZUNORIUM_PLUGIN_FORMATS)
    set(target ZunoriumPlugin_${deliverable})
    set(resources $<TARGET_FILE_DIR:${target}>/Resources)

    if(deliverable STREQUAL "VST3")
        set(resources $<TARGET_FILE_DIR:${target}>/../Resources)
    endif()

    add_dependencies(${target} zunorium_designed_textures)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ZUNORIUM_DESIGNED_TEXTURES_STAMP})
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${resources}/DesignedTextures
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${ZUNORIUM_DESIGNED_TEXTURES_FOLDER} ${resources}/DesignedTextures
        VERBATIM)
endforeach()

# The factory recipe packs go beside the designed textures in the same
# resource folder, replaced whole whenever they are authored again.
foreach(deliverable IN LISTS ZUNORIUM_PLUGIN_FORMATS)
    set(target ZunoriumPlugin_${deliverable})
    set(resources $<TARGET_FILE_DIR:${target}>/Resources)

    if(deliverable STREQUAL "VST3")
        set(resources $<TARGET_FILE_DIR:${target}>/../Resources)
    endif()

    add_dependencies(${target} zunorium_factory_recipes)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ZUNORIUM_FACTORY_RECIPES_STAMP})

    foreach(pack IN ITEMS FactoryRecipes ShepardRecipes)
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E rm -rf ${resources}/${pack}
            COMMAND ${CMAKE_COMMAND} -E copy_directory ${ZUNORIUM_FACTORY_RECIPES_RESOURCES}/${pack} ${resources}/${pack}
            VERBATIM)
    endforeach()
endforeach()

# The editor's browser helper goes where the editor looks for it: the VST3
# bundle's Contents/Resources, and beside the standalone program.
foreach(deliverable IN LISTS ZUNORIUM_PLUGIN_FORMATS)
    set(target ZunoriumPlugin_${deliverable})
    set(destination $<TARGET_FILE_DIR:${target}>)

    if(deliverable STREQUAL "VST3")
        set(destination $<TARGET_FILE_DIR:${target}>/../Resources)
    endif()

    add_dependencies(${target} editor-webview-helper)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory ${destination}
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:editor-webview-helper> ${destination}/editor-webview-helper
        VERBATIM)
endforeach()
