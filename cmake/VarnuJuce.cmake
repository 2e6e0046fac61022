# JUCE's CMake support adds every module's sources to each target that links it, which would
# compile JUCE again for every program. Instead the modules are compiled once into varnu_juce,
# and their definitions and include directories are passed on to whoever links it.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(VARNU_JUCE_SYSLIBS REQUIRED IMPORTED_TARGET flac vorbisfile vorbisenc vorbis ogg libpng libjpeg zlib alsa freetype2)

set(VARNU_JUCE_MODULES
  juce::juce_core
  juce::juce_events
  juce::juce_data_structures
  juce::juce_cryptography
  juce::juce_audio_basics
  juce::juce_audio_formats
  juce::juce_audio_devices
  juce::juce_audio_utils
  juce::juce_audio_processors
  juce::juce_dsp
  juce::juce_graphics
  juce::juce_gui_basics
  juce::juce_gui_extra
  juce::juce_analytics)

add_library(varnu_juce STATIC)
target_link_libraries(varnu_juce PRIVATE ${VARNU_JUCE_MODULES})

set(VARNU_JUCE_DEFINITIONS
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=1
  JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
  JUCE_STANDALONE_APPLICATION=1
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_USE_DARK_SPLASH_SCREEN=1
  JUCE_REPORT_APP_USAGE=0
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_PLUGINHOST_VST3=0
  JUCE_PLUGINHOST_LADSPA=0
  JUCE_PLUGINHOST_LV2=0
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=1
  JUCE_USE_MP3AUDIOFORMAT=0
  JUCE_INCLUDE_FLAC_CODE=0
  JUCE_INCLUDE_OGGVORBIS_CODE=0
  JUCE_INCLUDE_PNGLIB_CODE=0
  JUCE_INCLUDE_JPEGLIB_CODE=0
  JUCE_INCLUDE_ZLIB_CODE=0
  JUCE_USE_XRANDR=1
  JUCE_USE_XINERAMA=1
  JUCE_USE_XCURSOR=1
  JUCE_JACK=0
  JUCE_ALSA=1
  $<IF:$<CONFIG:Debug>,DEBUG=1;_DEBUG=1,NDEBUG=1>)
target_compile_definitions(varnu_juce PUBLIC ${VARNU_JUCE_DEFINITIONS})

foreach(module IN LISTS VARNU_JUCE_MODULES)
  target_compile_definitions(varnu_juce INTERFACE $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_DEFINITIONS>)
  target_include_directories(varnu_juce SYSTEM INTERFACE $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
endforeach()

target_link_libraries(varnu_juce PUBLIC
  PkgConfig::VARNU_JUCE_SYSLIBS CURL::libcurl Threads::Threads ${CMAKE_DL_LIBS} rt)
