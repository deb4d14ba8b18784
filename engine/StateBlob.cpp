#include "engine/StateBlob.h"
#include "engine/Utf8Text.h"

#include <cstring>

int StateBlob::elementsOf (const char* text, size_t size, int limit)
{
    int elements = 0;

    for (size_t i = 0; i + 1 < size && elements <= limit; ++i)
    {
        if (text[i] != '<')
            continue;

        const auto next = text[i + 1];

        if (next == '!')
            return -1;

        if (next != '/' && next != '?')
            ++elements;
    }

    // A '<' as the very last byte opens nothing the parser could descend into.
    return elements;
}

std::unique_ptr<juce::XmlElement> StateBlob::read (const void* data, int sizeInBytes, const juce::String& rootTag)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return nullptr;

    const auto length = (juce::int64) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    // A length past the block's end reads the bytes that are there.
    const auto available = juce::jmin (length, (juce::int64) sizeInBytes - 8);

    if (length <= 0 || available > maxTextBytes)
        return nullptr;

    // Exactly those bytes, up to the first zero byte (the wrapping's terminator).
    const auto* text = static_cast<const char*> (data) + 8;
    const auto size = ::strnlen (text, (size_t) available);

    if (const auto elements = elementsOf (text, size, maxElements); elements < 0 || elements > maxElements)
        return nullptr;

    const auto decoded = Utf8Text::decode (text, size);

    if (! decoded)
        return nullptr;

    auto root = juce::parseXML (*decoded);

    if (root == nullptr || ! root->hasTagName (rootTag))
        return nullptr;

    return root;
}
