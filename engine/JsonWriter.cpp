/*
 * Turns a juce::var tree into JSON text, held in memory as a string or handed on as UTF-8 bytes to
 * replace a file. One recursive dispatcher picks the form by the value's type, and the object and
 * array writers call it again for each child. All of them append to one shared stream, passing
 * down the indent and the layout flag. Characters outside printable ASCII leave as escapes.
 */
#include "engine/JsonWriter.h"
#include "platform/AtomicFile.h"

namespace
{
constexpr int indentSize = 2;

void writeSpaces (juce::MemoryOutputStream& out, int count)
{
    out.writeRepeatedByte (' ', (size_t) count);
}

void writeSeparator (juce::MemoryOutputStream& out, bool oneLine)
{
    if (oneLine)
        out << ", ";
    else
        out << ',' << juce::newLine;
}

void writeEscaped (juce::MemoryOutputStream& out, juce::juce_wchar c)
{
    out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
}
} // namespace

juce::String JsonWriter::toString (const juce::var& value, bool allOnOneLine)
{
    juce::MemoryOutputStream out (1024);
    write (out, value, 0, allOnOneLine);
    return out.toUTF8();
}

bool JsonWriter::writeFile (const juce::File& file, const juce::var& value)
{
    // Kept in a local because the raw pointer passed below points into this string. The byte count
    // leaves out the terminating zero.
    auto text = toString (value, false);
    return AtomicFile::replace (file.getFullPathName().toStdString(),
                                text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// `indent` is the column of the line on which the value starts, used only for what follows on
// later lines. The recursion ends at values without children, so a container must not hold itself.
void JsonWriter::write (juce::MemoryOutputStream& out, const juce::var& value, int indent, bool oneLine)
{
    if (value.isString())
    {
        writeString (out, value.toString());
    }
    else if (value.isVoid() || value.isUndefined())
    {
        out << "null";
    }
    else if (value.isBool())
    {
        out << ((bool) value ? "true" : "false");
    }
    else if (value.isInt() || value.isInt64())
    {
        // Through std::to_string: exact for the whole 64-bit range, the lowest value included.
        out << std::to_string ((long long) (juce::int64) value).c_str();
    }
    else if (value.isDouble())
    {
        auto number = (double) value;
        out << (std::isfinite (number) ? value.toString() : juce::String ("null"));
    }
    else if (auto* array = value.getArray())
    {
        writeArray (out, *array, indent, oneLine);
    }
    else if (auto* object = value.getDynamicObject())
    {
        writeObject (out, *object, indent, oneLine);
    }
    else
    {
        // Reached by kinds JSON has no form for, such as binary data or an object that isn't a
        // DynamicObject.
        out << "null";
    }
}

void JsonWriter::writeString (juce::MemoryOutputStream& out, const juce::String& text)
{
    out << '"';

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        auto c = p.getAndAdvance();

        switch (c)
        {
            case '"':  out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            case '\b': out << "\\b"; break;
            case '\f': out << "\\f"; break;
            case '\t': out << "\\t"; break;
            case '\r': out << "\\r"; break;
            case '\n': out << "\\n"; break;
            default:
                if (c >= 32 && c < 127)
                {
                    out << (char) c;
                }
                else if (c > 0xffff)
                {
                    // Outside the basic plane: a UTF-16 surrogate pair, as the framework writes it.
                    auto v = c - 0x10000;
                    writeEscaped (out, (juce::juce_wchar) (0xd800 + (v >> 10)));
                    writeEscaped (out, (juce::juce_wchar) (0xdc00 + (v & 0x3ff)));
                }
                else
                {
                    writeEscaped (out, c);
                }
                break;
        }
    }

    out << '"';
}

// An empty object still takes two lines in the multi-line form, unlike an empty array, which is
// always [].
void JsonWriter::writeObject (juce::MemoryOutputStream& out, juce::DynamicObject& object, int indent, bool oneLine)
{
    auto& properties = object.getProperties();
    out << '{';

    if (! oneLine)
        out << juce::newLine;

    for (int i = 0; i < properties.size(); ++i)
    {
        if (! oneLine)
            writeSpaces (out, indent + indentSize);

        writeString (out, properties.getName (i).toString());
        out << ": ";
        write (out, properties.getValueAt (i), indent + indentSize, oneLine);

        if (i < properties.size() - 1)
            writeSeparator (out, oneLine);
        else if (! oneLine)
            out << juce::newLine;
    }

    if (! oneLine)
        writeSpaces (out, indent);

    out << '}';
}

void JsonWriter::writeArray (juce::MemoryOutputStream& out, const juce::Array<juce::var>& array, int indent, bool oneLine)
{
    out << '[';

    if (! array.isEmpty())
    {
        if (! oneLine)
            out << juce::newLine;

        for (int i = 0; i < array.size(); ++i)
        {
            if (! oneLine)
                writeSpaces (out, indent + indentSize);

            write (out, array.getReference (i), indent + indentSize, oneLine);

            if (i < array.size() - 1)
                writeSeparator (out, oneLine);
            else if (! oneLine)
                out << juce::newLine;
        }

        // Lines the bracket up with the line that opened the array: opened at indent 2, its
        // elements stand at 4 and the bracket at 2.
        if (! oneLine)
            writeSpaces (out, indent);
    }

    out << ']';
}
