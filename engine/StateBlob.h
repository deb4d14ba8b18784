#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// The plug-ins' saved state: the framework's binary wrapping of one XML text (the magic 56 43 32 21,
// the text's length as unsigned 32-bit little-endian, the UTF-8 text, a zero byte). The host hands
// it back from a session file that may be corrupt, so reading checks everything the framework's
// reader trusts before any XML is parsed.
class StateBlob
{
public:
    static constexpr juce::uint32 magic = 0x21324356;

    // Far above any state these plug-ins write (a dozen short attributes), far below what could
    // exhaust memory.
    static constexpr int maxTextBytes = 256 * 1024;

    // The state is one element; the slack is for children a later version may add. Each element
    // that opens may be one level deeper for the XML parser, which recurses once per level: bounding
    // the elements bounds its depth, whatever the text's quotes and brackets do to its reading.
    static constexpr int maxElements = 64;

    // The root element when the block is a well-formed wrapping (the length field is positive; a
    // length past the block's end reads the bytes present) of a text of at most maxTextBytes that is
    // well-formed UTF-8 up to its first zero byte, has no document type, comment or CDATA section
    // (which a saved state never holds), opens at most maxElements elements, parses as XML and has
    // the given root tag. Otherwise null.
    static std::unique_ptr<juce::XmlElement> read (const void* data, int sizeInBytes, const juce::String& rootTag);

    // The number of elements the text may open (every '<' not followed by '/' or '?'), counted up to
    // `limit` + 1; -1 when the text holds "<!".
    static int elementsOf (const char* text, size_t size, int limit);
};
