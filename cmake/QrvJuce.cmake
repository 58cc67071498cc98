# JUCE from the system package, compiled once into one static, position-independent library.
# Only the non-GUI modules are here; the plug-in wrapper adds the GUI modules in its own target.
find_package(JUCE CONFIG REQUIRED)

add_library(qrv_juce STATIC)
target_link_libraries(qrv_juce
  PRIVATE juce::juce_core juce::juce_events juce::juce_cryptography
  PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
target_compile_definitions(qrv_juce PUBLIC
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_STANDALONE_APPLICATION=0
  JUCE_USE_CURL=0
  JUCE_WEB_BROWSER=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_CHECK_MEMORY_LEAKS=0)
# A debug build of JUCE prints its version on stderr at start-up; the tools' stderr carries only their own
# messages. Set on the one source that prints it, so nothing else is rebuilt for it.
set_source_files_properties(/usr/share/juce/modules/juce_core/juce_core.cpp
  PROPERTIES COMPILE_DEFINITIONS JUCE_DISABLE_JUCE_VERSION_PRINTING=1)
# Consumers see JUCE's headers as system headers, so our warning flags do not apply to them.
target_include_directories(qrv_juce SYSTEM INTERFACE
  $<TARGET_PROPERTY:qrv_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(qrv_juce INTERFACE
  $<TARGET_PROPERTY:qrv_juce,COMPILE_DEFINITIONS>)

# JUCE's GUI and audio-processor modules, for the plug-in wrapper only (nothing else may include them):
# one more static library over qrv_juce. Plug-in hosting is off; X11 is loaded by JUCE at run time.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QRV_FREETYPE REQUIRED IMPORTED_TARGET freetype2 fontconfig libpng libjpeg zlib)
# GTK 3 and WebKitGTK for the browser's page-view helper program (tools/webview) alone: the library never
# links them. Optional: without them the browser shows the address only.
pkg_check_modules(QRV_WEBKITGTK IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.0)
set(_juce_modules /usr/share/juce/modules)
add_library(qrv_juce_gui STATIC
  ${_juce_modules}/juce_data_structures/juce_data_structures.cpp
  ${_juce_modules}/juce_graphics/juce_graphics.cpp
  ${_juce_modules}/juce_gui_basics/juce_gui_basics.cpp
  ${_juce_modules}/juce_gui_extra/juce_gui_extra.cpp
  ${_juce_modules}/juce_audio_basics/juce_audio_basics.cpp
  ${_juce_modules}/juce_audio_processors/juce_audio_processors.cpp)
target_link_libraries(qrv_juce_gui PUBLIC qrv_juce PkgConfig::QRV_FREETYPE)
target_include_directories(qrv_juce_gui SYSTEM PUBLIC ${_juce_modules})
target_compile_definitions(qrv_juce_gui PUBLIC
  JUCE_MODULE_AVAILABLE_juce_data_structures=1
  JUCE_MODULE_AVAILABLE_juce_graphics=1
  JUCE_MODULE_AVAILABLE_juce_gui_basics=1
  JUCE_MODULE_AVAILABLE_juce_gui_extra=1
  JUCE_MODULE_AVAILABLE_juce_audio_basics=1
  JUCE_MODULE_AVAILABLE_juce_audio_processors=1
  JUCE_PLUGINHOST_VST=0
  JUCE_PLUGINHOST_VST3=0
  JUCE_PLUGINHOST_LADSPA=0
  JUCE_PLUGINHOST_LV2=0
  JUCE_PLUGINHOST_ARA=0
  JucePlugin_Build_VST=0
  JUCE_USE_XSHM=1)
# JUCE's own sources are third-party code: no warnings of ours on them.
target_compile_options(qrv_juce_gui PRIVATE -w)

# JUCE's module sources are the costliest files of the sanitizer builds. They are compiled without
# optimisation or debug information, and without the AddressSanitizer, UndefinedBehaviorSanitizer and
# fuzzing instrumentation that the directory's options put on every target: ASan's interceptors still
# check every heap block our code gets through them, and their inline functions compiled into our files
# stay instrumented (libstdc++'s container annotations, _GLIBCXX_SANITIZE_VECTOR, are not enabled, so
# instrumented and plain objects agree on every container's layout). The tsan preset keeps its flags on
# them: ThreadSanitizer must see every synchronisation, JUCE's own atomics included, to report no false
# race, and at -O0 its instrumentation costs as much to compile as -O1 does. Only the AddressSanitizer and
# fuzz builds: the release and bench builds ship and measure JUCE's code with their own optimisation.
if(QRV_SANITIZE OR QRV_FUZZ)
  qrv_plain_compile(qrv_juce)
  qrv_plain_compile(qrv_juce_gui)
endif()
