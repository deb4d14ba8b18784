# The two plug-ins. Their code lives in static libraries (velmora_bounce, velmora_stems) that the
# tests link too; the plug-in targets add only the framework's wrappers and the factory function.
if(APPLE)
  set(VELMORA_PLUGIN_FORMATS AU VST3 Standalone)
else()
  set(VELMORA_PLUGIN_FORMATS VST3 LV2 Standalone)
endif()

# The Bounce plug-in's processor, controller and views.
file(GLOB VELMORA_BOUNCE_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/engine/AudioPluginAudioProcessor.cpp
  ${PROJECT_SOURCE_DIR}/engine/BounceController.cpp
  ${PROJECT_SOURCE_DIR}/ui/*.cpp
  ${PROJECT_SOURCE_DIR}/ui/bounce/*.cpp)
get_target_property(VELMORA_LOOK_SOURCES velmora_look SOURCES)
list(REMOVE_ITEM VELMORA_BOUNCE_SOURCES ${VELMORA_LOOK_SOURCES})
add_library(velmora_bounce STATIC ${VELMORA_BOUNCE_SOURCES})
target_link_libraries(velmora_bounce PUBLIC velmora_cloud velmora_engine velmora_look PkgConfig::QRCODEGEN)
velmora_warnings(velmora_bounce)

function(velmora_plugin target name code lv2uri core)
  juce_add_plugin(${target}
    COMPANY_NAME "Velmora"
    COMPANY_WEBSITE "https://velmora.example"
    # A URI: the LV2 manifest's foaf:mbox takes it as written (a bare address reads as a relative file).
    COMPANY_EMAIL "mailto:plugins@velmora.example"
    PLUGIN_MANUFACTURER_CODE Vlmr
    PLUGIN_CODE ${code}
    PRODUCT_NAME "${name}"
    BUNDLE_ID "com.velmora.${code}"
    FORMATS ${VELMORA_PLUGIN_FORMATS}
    LV2URI "${lv2uri}"
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)
  target_sources(${target} PRIVATE ${ARGN})
  # Debian's JUCE ignores LV2URI: without this the manifest names the plug-in by its display name.
  target_compile_definitions(${target} PUBLIC JucePlugin_LV2URI="${lv2uri}")
  target_link_libraries(${target} PRIVATE ${core})
endfunction()

velmora_plugin(VelmoraBounce "Velmora Bounce" Vbnc "https://velmora.example/plugins/bounce"
  velmora_bounce ${PROJECT_SOURCE_DIR}/engine/BouncePluginEntry.cpp)
velmora_plugin(VelmoraStems "Velmora Stems" Vstm "https://velmora.example/plugins/stems"
  velmora_stems ${PROJECT_SOURCE_DIR}/stems/StemsPluginEntry.cpp)
