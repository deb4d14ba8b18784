#pragma once

#include <juce_core/juce_core.h>

// The text in upper case by Unicode's simple case mapping ("é" gives "É"), whatever the process's C
// locale is: juce::String::toUpperCase follows the host's locale, which is often plain "C" and then
// leaves every non-ASCII letter as it is.
juce::String upperCase (const juce::String& text);

// The first character (a whole code point) in upper case, the rest unchanged.
juce::String withCapitalFirst (const juce::String& text);
