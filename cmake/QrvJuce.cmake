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
# Consumers see JUCE's headers as system headers, so our warning flags do not apply to them.
target_include_directories(qrv_juce SYSTEM INTERFACE
  $<TARGET_PROPERTY:qrv_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(qrv_juce INTERFACE
  $<TARGET_PROPERTY:qrv_juce,COMPILE_DEFINITIONS>)
