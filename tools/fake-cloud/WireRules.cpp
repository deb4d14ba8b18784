/*
 * Holds the table of cloud functions and compares a request's keys with it. check() tries each key
 * list of a function through checkKeys(), which walks the request and the list side by side and
 * returns a sentence about the first difference. An empty text means that the request fits.
 * Nothing here changes after the table is built, so no lock is needed.
 */
#include "tools/fake-cloud/WireRules.h"

namespace
{
using T = WireRules::Type;

// Built on the first call and kept until the program ends, so pointers from find() stay valid. A
// function without keys still has one list, an empty one, because check() reads lists[best] even
// when nothing matched.
const std::vector<WireRules::Function>& table()
{
    static const std::vector<WireRules::Function> functions {
        { "pluginLinkStart", false, { {} } },
        { "pluginLinkStatus", false, { { { "linkId", T::text }, { "pollSecret", T::text } } } },
        { "pluginLinkConfirm", false, { { { "linkId", T::text }, { "pollSecret", T::text } } } },
        { "pluginLinkCancel", false, { { { "linkId", T::text }, { "pollSecret", T::text } } } },
        { "pluginUpdateInfo", false, { {} } },
        { "pluginAccount", true, { {} } },
        { "pluginListProjects", true, { {} } },
        { "pluginListTracks", true, { { { "artistId", T::text }, { "projectId", T::text } } } },
        { "pluginCreateProject", true,
          { { { "projectName", T::text }, { "artistID", T::text } },
            { { "projectName", T::text }, { "newArtistName", T::text } } } },
        { "pluginListComments", true,
          { { { "artistId", T::text }, { "projectId", T::text }, { "trackId", T::text } } } },
        { "pluginPresignUpload", true,
          { { { "path", T::text }, { "contentType", T::text }, { "fileSize", T::integer }, { "artistID", T::text },
              { "projectID", T::text }, { "trackID", T::text }, { "reissue", T::boolean } } } },
        { "pluginFinalizeUpload", true,
          { { { "kind", T::text }, { "artistID", T::text }, { "projectID", T::text }, { "trackID", T::text },
              { "trackTitle", T::text }, { "orderIndex", T::integer }, { "audioObjectKey", T::text },
              { "notes", T::text }, { "auto", T::boolean } } } },
        { "pluginAttachStems", true,
          { { { "artistID", T::text }, { "projectID", T::text }, { "trackID", T::text },
              { "audioObjectKey", T::text }, { "stemObjectKey", T::text }, { "fileSize", T::integer } } } },
        { "pluginDiscardUpload", true, { { { "path", T::text } } } },
        { "pluginReportBlocked", true,
          { { { "reason", T::text }, { "artistID", T::text }, { "projectID", T::text }, { "trackID", T::text },
              { "trackTitle", T::text }, { "neededBytes", T::integer } } } },
    };
    return functions;
}

// The property set keeps the order in which the keys were added, and the order check rests on
// that. A value that isn't a dynamic object gives no names.
juce::StringArray namesOf (const juce::var& object)
{
    juce::StringArray names;
    if (auto* dynamic = object.getDynamicObject())
        for (const auto& property : dynamic->getProperties())
            names.add (property.name.toString());
    return names;
}

bool listHas (const WireRules::KeyList& keys, const juce::String& name)
{
    for (const auto& key : keys)
        if (name == key.name)
            return true;
    return false;
}

// Finds the listed spelling of a key that differs at most in letter case, for the hint in the
// message: "artistId" finds "artistID" where the list has that form. Empty when there is none.
juce::String caseVariant (const WireRules::KeyList& keys, const juce::String& name)
{
    for (const auto& key : keys)
        if (name.equalsIgnoreCase (key.name))
            return key.name;
    return {};
}

juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}
} // namespace

const std::vector<WireRules::Function>& WireRules::all()
{
    return table();
}

const WireRules::Function* WireRules::find (const juce::String& name)
{
    for (const auto& function : table())
        if (name == function.name)
            return &function;
    return nullptr;
}

juce::String WireRules::check (const Function& function, const juce::var& data)
{
    // Functions without keys need an object too: {} passes, null does not.
    if (! data.isObject() || data.getDynamicObject() == nullptr)
        return "\"data\" must be a JSON object";

    const auto& lists = function.accepted;
    size_t best = 0;
    const auto names = namesOf (data);
    for (size_t i = 0; i < lists.size(); ++i)
    {
        if (checkKeys (data, lists[i]).isEmpty())
            return {};
        // Report against the list the request most likely meant: the one that has its second key.
        if (names.size() > 1 && lists[i].size() > 1 && names[1] == lists[i][1].name)
            best = i;
    }
    // With two lists the message depends on this choice. For "projectName" and a "newArtistName"
    // that is a number, the second list is chosen and the type is named; the first would complain
    // about a missing "artistID". When no second key matches, the first list is used.
    return checkKeys (data, lists[best]);
}

// Stops at the first difference. With the list linkId, pollSecret: the request { pollSecret,
// linkId } is reported as wrong order at position 1, { pollSecret } as missing "linkId", { linkid,
// pollSecret } as an unexpected key with a letter case hint, and { linkId } as missing
// "pollSecret".
juce::String WireRules::checkKeys (const juce::var& object, const KeyList& keys)
{
    const auto names = namesOf (object);
    const auto expected = " (expected keys in this order: " + describe (keys) + ")";
    // Going to the longer of the two lengths catches surplus keys as well as missing ones at the
    // end.
    const auto count = juce::jmax ((size_t) names.size(), keys.size());

    for (size_t i = 0; i < count; ++i)
    {
        // All listed keys have matched by now, so whatever follows is surplus.
        if (i >= keys.size())
        {
            const auto variant = caseVariant (keys, names[(int) i]);
            return "unexpected key " + quoted (names[(int) i])
                   + (variant.isNotEmpty() ? " (letter case: the key is " + quoted (variant) + ")" : juce::String())
                   + expected;
        }
        const juce::String want (keys[i].name);
        if (i >= (size_t) names.size())
            return "missing key " + quoted (want) + expected;

        const auto& got = names[(int) i];
        if (got != want)
        {
            // Both keys belong to the list and the wanted one comes later in the request, so only
            // the order is wrong. This must be tested before the missing-key case, which would
            // otherwise claim that a present key is absent.
            if (listHas (keys, got) && names.contains (want))
                return "wrong key order: " + quoted (want) + " must come at position " + juce::String ((int) i + 1)
                       + ", found " + quoted (got) + expected;
            if (! listHas (keys, got))
            {
                const auto variant = caseVariant (keys, got);
                return "unexpected key " + quoted (got)
                       + (variant.isNotEmpty() ? " (letter case: the key is " + quoted (variant) + ")" : juce::String())
                       + expected;
            }
            // The found key is listed, but the wanted one is nowhere in the request.
            return "missing key " + quoted (want) + expected;
        }
        // The type is checked only once the name fits its position, so a name or order problem at
        // the same place is reported first.
        if (! fits (object.getProperty (got, {}), keys[i].type))
            return "key " + quoted (got) + " must be " + typeName (keys[i].type);
    }
    return {};
}

juce::String WireRules::describe (const KeyList& keys)
{
    if (keys.empty())
        return "none";
    juce::StringArray names;
    for (const auto& key : keys)
        names.add (key.name);
    return names.joinIntoString (", ");
}

// Nothing is converted: the text "5" is no integer, 1 is no boolean, a number parsed as a double
// is no integer, and null fits no type. An empty string counts as text.
bool WireRules::fits (const juce::var& value, Type type)
{
    switch (type)
    {
        case Type::text:    return value.isString();
        case Type::integer: return value.isInt() || value.isInt64();
        case Type::boolean: return value.isBool();
    }
    return false;
}

const char* WireRules::typeName (Type type)
{
    switch (type)
    {
        case Type::text:    return "a string";
        case Type::integer: return "an integer";
        case Type::boolean: return "true or false";
    }
    return "?";
}
