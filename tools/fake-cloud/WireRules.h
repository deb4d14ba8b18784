#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// The wire of the fifteen cloud functions: which carry a bearer id token, and the request keys of
// each with their order and types. A request is accepted only when its keys match one of the
// function's key lists exactly: same names (letter case included), same order, same types.
class WireRules
{
public:
    enum class Type
    {
        text,
        integer,   // a JSON integer (64-bit)
        boolean
    };

    struct Key
    {
        const char* name;
        Type type;
    };

    using KeyList = std::vector<Key>;

    struct Function
    {
        const char* name;
        bool needsToken;
        std::vector<KeyList> accepted;   // usually one list; "pluginCreateProject" has two
    };

    static const Function* find (const juce::String& name);
    static const std::vector<Function>& all();

    // Empty when `data` fits one of the function's key lists; otherwise a sentence naming the problem.
    static juce::String check (const Function& function, const juce::var& data);

    // Empty when `object` holds exactly `keys`, in order, with their types.
    static juce::String checkKeys (const juce::var& object, const KeyList& keys);

private:
    static juce::String describe (const KeyList& keys);
    static bool fits (const juce::var& value, Type type);
    static const char* typeName (Type type);
};
