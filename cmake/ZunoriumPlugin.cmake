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
    FORMATS VST3 Standalone
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    VST3_CATEGORIES Instrument Synth
    NEEDS_CURL TRUE
    NEEDS_WEB_BROWSER TRUE
    COPY_PLUGIN_AFTER_BUILD FALSE)

target_link_libraries(ZunoriumPlugin
    PUBLIC
        zunorium_core
    PRIVATE
        juce::juce_recommended_warning_flags)
