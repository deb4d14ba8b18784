#include "engine/AudioPluginAudioProcessor.h"

// The factory the framework's plug-in wrappers call to create one instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new AudioPluginAudioProcessor();
}
