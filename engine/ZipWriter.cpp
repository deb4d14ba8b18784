#include "engine/ZipWriter.h"

#include <array>

namespace
{
constexpr size_t streamBufferBytes = 16384;
constexpr juce::uint32 localHeaderSignature = 0x04034b50;
constexpr juce::uint32 centralHeaderSignature = 0x02014b50;
constexpr juce::uint32 endRecordSignature = 0x06054b50;
constexpr int zipVersion = 20;
constexpr int utf8NamesFlag = 0x0800;
constexpr int storedMethod = 0;
constexpr juce::int64 crcOffsetInLocalHeader = 14;

// The zip format's CRC-32 (IEEE 802.3 polynomial, reflected) eight bytes at a time: table 0 is the
// classic 256-entry table, table k advances a byte through k more zero bytes. The same checksum as the
// byte-at-a-time loop, at several times its speed, which matters for gigabytes of stems.
using CrcTables = std::array<std::array<juce::uint32, 256>, 8>;

constexpr CrcTables makeCrcTables()
{
    CrcTables tables {};

    for (juce::uint32 i = 0; i < 256; ++i)
    {
        auto c = i;

        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;

        tables[0][i] = c;
    }

    for (size_t k = 1; k < 8; ++k)
        for (size_t i = 0; i < 256; ++i)
            tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xff];

    return tables;
}

constexpr auto crcTables = makeCrcTables();

juce::uint32 readLittleEndian32 (const juce::uint8* p) noexcept
{
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
}

int nameLength (const juce::String& name)
{
    return (int) name.getNumBytesAsUTF8();
}
} // namespace

juce::uint32 ZipWriter::updateCrc (juce::uint32 crc, const void* data, size_t numBytes) noexcept
{
    auto c = ~crc;
    auto* bytes = static_cast<const juce::uint8*> (data);
    auto& t = crcTables;

    for (; numBytes >= 8; numBytes -= 8, bytes += 8)
    {
        auto low = c ^ readLittleEndian32 (bytes);
        auto high = readLittleEndian32 (bytes + 4);
        c = t[7][low & 0xff] ^ t[6][(low >> 8) & 0xff] ^ t[5][(low >> 16) & 0xff] ^ t[4][low >> 24]
          ^ t[3][high & 0xff] ^ t[2][(high >> 8) & 0xff] ^ t[1][(high >> 16) & 0xff] ^ t[0][high >> 24];
    }

    for (; numBytes > 0; --numBytes, ++bytes)
        c = t[0][(c ^ *bytes) & 0xff] ^ (c >> 8);

    return ~c;
}

juce::uint16 ZipWriter::dosTimeOf (const juce::Time& time) noexcept
{
    return (juce::uint16) (time.getHours() * 2048 + time.getMinutes() * 32 + time.getSeconds() / 2);
}

juce::uint16 ZipWriter::dosDateOf (const juce::Time& time) noexcept
{
    auto year = juce::jmax (1980, time.getYear());
    return (juce::uint16) ((year - 1980) * 512 + (time.getMonth() + 1) * 32 + time.getDayOfMonth());
}

ZipWriter::ZipWriter (const juce::File& zipFile, const juce::Time& stamp)
    : stream (zipFile, streamBufferBytes),
      dosTime (dosTimeOf (stamp)),
      dosDate (dosDateOf (stamp))
{
    // The stream opens an existing file at its end: start from an empty file whatever was there.
    if (stream.openedOk())
        failed = ! stream.setPosition (0) || stream.truncate().failed();
}

void ZipWriter::beginEntry (const juce::String& path, juce::uint32 size)
{
    // The count and the name's length are 16-bit fields: past them the zip would be corrupt.
    if (items.size() >= maxEntries || nameLength (path) > maxNameBytes)
        failed = true;

    items.push_back ({ path, size, (juce::uint32) stream.getPosition(), 0 });
    crc = 0;

    writeInt (localHeaderSignature);
    writeShort (zipVersion);
    writeShort (utf8NamesFlag);
    writeShort (storedMethod);
    writeShort (dosTime);
    writeShort (dosDate);
    writeInt (0); // the CRC, filled in by endEntry
    writeInt (size);
    writeInt (size);
    writeShort (nameLength (path));
    writeShort (0);
    writeRaw (path.toRawUTF8(), path.getNumBytesAsUTF8());
}

void ZipWriter::write (const void* data, size_t numBytes)
{
    crc = updateCrc (crc, data, numBytes);
    writeRaw (data, numBytes);
}

void ZipWriter::endEntry()
{
    auto& item = items.back();
    item.crc = crc;

    auto end = stream.getPosition();

    if (! stream.setPosition ((juce::int64) item.offset + crcOffsetInLocalHeader))
    {
        failed = true;
        return;
    }

    writeInt (crc);
    failed = ! stream.setPosition (end) || failed;
}

bool ZipWriter::finish()
{
    auto centralStart = stream.getPosition();

    for (auto& item : items)
        writeCentralHeader (item);

    auto centralSize = stream.getPosition() - centralStart;

    writeInt (endRecordSignature);
    writeShort (0);
    writeShort (0);
    writeShort ((int) items.size());
    writeShort ((int) items.size());
    writeInt ((juce::uint32) centralSize);
    writeInt ((juce::uint32) centralStart);
    writeShort (0);

    stream.flush();
    return ! hasFailed();
}

void ZipWriter::writeCentralHeader (const Item& item)
{
    writeInt (centralHeaderSignature);
    writeShort (zipVersion); // made by
    writeShort (zipVersion); // needed
    writeShort (utf8NamesFlag);
    writeShort (storedMethod);
    writeShort (dosTime);
    writeShort (dosDate);
    writeInt (item.crc);
    writeInt (item.size);
    writeInt (item.size);
    writeShort (nameLength (item.name));
    writeShort (0); // extra
    writeShort (0); // comment
    writeShort (0); // disk number start
    writeShort (0); // internal attributes
    writeInt (0);   // external attributes
    writeInt (item.offset);
    writeRaw (item.name.toRawUTF8(), item.name.getNumBytesAsUTF8());
}

void ZipWriter::writeShort (int value)
{
    juce::uint8 bytes[2] = { (juce::uint8) value, (juce::uint8) (value >> 8) };
    writeRaw (bytes, sizeof (bytes));
}

void ZipWriter::writeInt (juce::uint32 value)
{
    juce::uint8 bytes[4] = { (juce::uint8) value, (juce::uint8) (value >> 8), (juce::uint8) (value >> 16),
                             (juce::uint8) (value >> 24) };
    writeRaw (bytes, sizeof (bytes));
}

void ZipWriter::writeRaw (const void* data, size_t numBytes)
{
    // A short write (a full disk) leaves the stream's status untouched: remember it here.
    if (! failed && ! stream.write (data, numBytes))
        failed = true;
}
