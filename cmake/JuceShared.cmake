# JUCE's module code, compiled once into one static library that every target links.
# The juce::juce_* targets are interface libraries that inject the module sources into whoever links
# them: linking them PRIVATE here compiles them here only, and the include folders and definitions are
# re-exported so that every consumer sees the same configuration.
add_library(juce_shared STATIC)
target_link_libraries(juce_shared
  PRIVATE
    juce::juce_audio_utils
    juce::juce_audio_processors
    juce::juce_audio_formats
    juce::juce_audio_devices
    juce::juce_gui_extra
  PUBLIC
    juce::juce_recommended_config_flags
    juce::pkgconfig_JUCE_IMG_LINUX_DEPS
    PkgConfig::CURL)
target_compile_definitions(juce_shared
  PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
  INTERFACE
    $<TARGET_PROPERTY:juce_shared,COMPILE_DEFINITIONS>)
# System include folders: g++ 12 warns about JUCE's own headers (dangling-pointer false positives);
# our code keeps its warnings.
target_include_directories(juce_shared SYSTEM
  INTERFACE
    $<TARGET_PROPERTY:juce_shared,INCLUDE_DIRECTORIES>)
target_compile_options(juce_shared PRIVATE -w)

# The framework's timer thread (one per plug-in binary) is stopped when the host removes the last
# instance of a plug-in, with a 4-second limit after which it is cancelled by force: on a machine too
# busy to run the thread in time, the cancellation aborts the host. The events module is compiled
# from a copy in which that thread is waited for without a limit (its own waits last at most 300 ms,
# so it ends as soon as it runs).
get_target_property(juce_modules_folder juce::juce_events INTERFACE_JUCE_MODULE_PATH)
set(juce_events_folder "${juce_modules_folder}/juce_events")
set(juce_events_copy "${CMAKE_BINARY_DIR}/juce_events")
# Read at configure time only: without these, a tree configured before the installed framework
# changed would go on compiling the old copy, and the check below would never see the new sources.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${juce_events_folder}/timers/juce_Timer.cpp"
  "${juce_events_folder}/juce_events.cpp")
file(READ "${juce_events_folder}/timers/juce_Timer.cpp" timer_source)
string(REPLACE "stopThread (4000);" "stopThread (-1);" timer_source_waiting "${timer_source}")
file(READ "${juce_events_folder}/juce_events.cpp" events_source)
string(REPLACE "#include \"" "#include \"${juce_events_folder}/" events_source_copy "${events_source}")
string(REPLACE "#include \"${juce_events_folder}/timers/juce_Timer.cpp\"" "#include \"${juce_events_copy}/juce_Timer.cpp\""
       events_source_copy "${events_source_copy}")
string(FIND "${events_source_copy}" "${juce_events_copy}/juce_Timer.cpp" timer_included)
if(timer_source_waiting STREQUAL timer_source OR timer_included EQUAL -1)
  message(FATAL_ERROR "This JUCE's events module differs from 7.0.5's: check how its timer thread is stopped")
endif()
# Copied only when changed, so a new configure rebuilds nothing.
foreach(name juce_Timer juce_events)
  set(content "${timer_source_waiting}")
  if(name STREQUAL "juce_events")
    set(content "${events_source_copy}")
  endif()
  file(WRITE "${juce_events_copy}/${name}.cpp.new" "${content}")
  file(COPY_FILE "${juce_events_copy}/${name}.cpp.new" "${juce_events_copy}/${name}.cpp" ONLY_IF_DIFFERENT)
endforeach()
set_source_files_properties("${juce_events_folder}/juce_events.cpp" PROPERTIES HEADER_FILE_ONLY TRUE)
target_sources(juce_shared PRIVATE "${juce_events_copy}/juce_events.cpp")
set_target_properties(juce_shared PROPERTIES
  POSITION_INDEPENDENT_CODE TRUE
  VISIBILITY_INLINES_HIDDEN TRUE
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden)
