# JUCE's module code is compiled exactly once, here, with one set of flags.
# The framework's own web browser stays out (JUCE_WEB_BROWSER=0): on Linux it
# forks GTK into the host and has no page bridge; the editor brings its own
# browser helper instead (platform/EditorWebView.h).
# The library, the tests, the benchmarks and the plug-in targets all link this
# target and inherit its definitions and include paths.

pkg_check_modules(ZUNORIUM_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg)
pkg_check_modules(ZUNORIUM_FFTW REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(ZUNORIUM_SODIUM REQUIRED IMPORTED_TARGET libsodium)

add_library(zunorium_juce STATIC)

target_link_libraries(zunorium_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_cryptography
        juce::juce_audio_basics
        juce::juce_audio_formats
        juce::juce_dsp
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
        juce::juce_audio_devices
        juce::juce_audio_processors
        juce::juce_audio_utils
    PUBLIC
        juce::juce_recommended_config_flags
        juce::pkgconfig_JUCE_CURL_LINUX_DEPS
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
        PkgConfig::ZUNORIUM_CODECS
        PkgConfig::ZUNORIUM_FFTW
        PkgConfig::ZUNORIUM_SODIUM)

target_compile_definitions(zunorium_juce
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=1
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DSP_USE_STATIC_FFTW=1
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    INTERFACE
        $<TARGET_PROPERTY:zunorium_juce,COMPILE_DEFINITIONS>)

target_include_directories(zunorium_juce
    INTERFACE
        $<TARGET_PROPERTY:zunorium_juce,INCLUDE_DIRECTORIES>)

set_target_properties(zunorium_juce PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)

# The standalone program also plays through a JACK server when one runs. The
# switch only matters to the device module's own compile (JUCE loads the JACK
# library when the program starts), so the rest of the code keeps its flags.
get_target_property(zunorium_audio_devices_folder juce::juce_audio_devices INTERFACE_JUCE_MODULE_PATH)
set_source_files_properties(${zunorium_audio_devices_folder}/juce_audio_devices/juce_audio_devices.cpp
    PROPERTIES COMPILE_DEFINITIONS JUCE_JACK=1)
