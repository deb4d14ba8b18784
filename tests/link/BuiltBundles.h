#pragma once

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace TestSupport
{
// The VST3 (or LV2) bundle of a plug-in built in this tree (whatever its build type).
inline juce::File builtBundle (const juce::String& target, const juce::String& name, const juce::String& format = "VST3")
{
    const juce::File artefacts (juce::String (VELMORA_BINARY_DIR) + "/" + target + "_artefacts");

    for (auto& config : artefacts.findChildFiles (juce::File::findDirectories, false))
        if (auto found = config.getChildFile (format).getChildFile (name + "." + format.toLowerCase()); found.isDirectory())
            return found;

    return {};
}

// An instance of the one plug-in of a VST3 bundle, as a host creates it; null when it can't be.
inline std::unique_ptr<juce::AudioPluginInstance> loadBundle (juce::VST3PluginFormat& format, const juce::File& path,
                                                             double rate, int blockSize)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, path.getFullPathName());

    if (types.size() != 1)
        return nullptr;

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], rate, blockSize, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}
} // namespace TestSupport
