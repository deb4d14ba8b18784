/*
 * Checks ZipWriter from its pure functions up to whole zips. The CRC and the DOS time stamp are
 * compared with known values, then finished files are read back by Python's zipfile, so a reader
 * that shares no code with the writer judges them. Entries go through beginEntry, write and
 * endEntry before finish closes the zip. The limit tests go right up to the largest entry count
 * and name length and then one past, where hasFailed and finish must both report it.
 */
#include "engine/ZipWriter.h"
#include "support/Isolation.h"

#include <gtest/gtest.h>

TEST (ZipWriter, CrcIsTheZipFormatsAndContinuesAcrossChunks)
{
    EXPECT_EQ (ZipWriter::updateCrc (0, "", 0), 0u);
    EXPECT_EQ (ZipWriter::updateCrc (0, "123456789", 9), 0xCBF43926u);

    auto whole = ZipWriter::updateCrc (0, "123456789", 9);
    // The first call's result is the second call's starting value, so one number is all that has
    // to be kept between chunks.
    auto parts = ZipWriter::updateCrc (ZipWriter::updateCrc (0, "1234", 4), "56789", 5);
    EXPECT_EQ (parts, whole);
}

TEST (ZipWriter, DosTimeAndDatePackTheLocalTime)
{
    // 2024-03-05 14:07:09 local: date (44 << 9) | (3 << 5) | 5, time (14 << 11) | (7 << 5) | 4.
    juce::Time time (2024, 2, 5, 14, 7, 9, 0, true);
    // juce::Time counts months from 0, so the 2 above is March and is packed as 3; the year is
    // packed as 2024 - 1980 = 44.
    EXPECT_EQ (ZipWriter::dosDateOf (time), (44 << 9) | (3 << 5) | 5);
    // DOS time holds seconds in steps of two: 9 becomes 4, and the odd second is lost.
    EXPECT_EQ (ZipWriter::dosTimeOf (time), (14 << 11) | (7 << 5) | 4);

    // Before 1980 the year counts as 1980.
    EXPECT_EQ (ZipWriter::dosDateOf (juce::Time (1975, 0, 1, 0, 0, 0, 0, true)) >> 9, 0);
}

class ZipWriterFileTest : public IsolatedTest
{
};

TEST_F (ZipWriterFileTest, EntriesWrittenInPiecesReadBackWithTheirTimeStamp)
{
    auto file = root.getChildFile ("test.zip");
    file.replaceWithText ("an older, longer file that must not survive at the end of the new zip .............");
    // Month 11 is December, and the even second lets the stamp come back from Python exactly.
    juce::Time stamp (2023, 11, 24, 18, 30, 40, 0, true);

    {
        ZipWriter zip (file, stamp);
        ASSERT_TRUE (zip.openedOk());
        // The size is given before the data, and the two writes add up to it: 5 + 6 = 11.
        zip.beginEntry ("folder/first.txt", 11);
        zip.write ("hello", 5);
        zip.write (" world", 6);
        zip.endEntry();
        zip.beginEntry (juce::String::fromUTF8 ("folder/\xc3\xa9t\xc3\xa9.bin"), 0);
        zip.endEntry();
        ASSERT_TRUE (zip.finish());
        EXPECT_EQ (zip.getItems().size(), 2u);
        EXPECT_EQ (zip.getItems()[0].crc, ZipWriter::updateCrc (0, "hello world", 11));
    }

    auto result = TestSupport::python (
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "for i in z.infolist():\n"
        "    print(i.filename, i.date_time, i.compress_type, hex(i.flag_bits), z.read(i))\n",
        { file.getFullPathName() });

    EXPECT_EQ (result.exitCode, 0) << result.output;
    // After the date come method 0 (stored) and flag 0x800, which marks the name as UTF-8; without
    // it the accented name would be decoded wrongly.
    EXPECT_EQ (result.output.trim(),
               juce::String::fromUTF8 ("folder/first.txt (2023, 12, 24, 18, 30, 40) 0 0x800 b'hello world'\n"
                                       "folder/\xc3\xa9t\xc3\xa9.bin (2023, 12, 24, 18, 30, 40) 0 0x800 b''"));
    // Local headers are 30 bytes plus the name, central ones 46 plus the name, the end record 22.
    // Both names take 16 bytes, as each é is two: 57 + 46 + 124 + 22 = 249.
    EXPECT_EQ (file.getSize(), (30 + 16 + 11) + (30 + 16) + (46 + 16) * 2 + 22);
}

// The entry count and a name's length are 16-bit fields: past them a zip would be corrupt, so the
// writer fails instead.
TEST (ZipWriterLimits, MoreThan65535EntriesOrALongerNameFailTheZip)
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zip-limits", {}, false);
    folder.createDirectory();

    {
        ZipWriter zip (folder.getChildFile ("max.zip"), juce::Time::getCurrentTime());

        for (size_t i = 0; i < ZipWriter::maxEntries; ++i)
        {
            zip.beginEntry ("e", 0);
            zip.endEntry();
        }

        EXPECT_TRUE (zip.finish()) << "65,535 entries fit";
    }

    auto check = TestSupport::python ("import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); print(len(z.infolist()), z.testzip())",
                                      { folder.getChildFile ("max.zip").getFullPathName() });
    EXPECT_EQ (check.output.trim(), "65535 None");

    {
        ZipWriter zip (folder.getChildFile ("over.zip"), juce::Time::getCurrentTime());

        // With <= the loop adds one entry more than maxEntries.
        for (size_t i = 0; i <= ZipWriter::maxEntries; ++i)
        {
            zip.beginEntry ("e", 0);
            zip.endEntry();
        }

        EXPECT_TRUE (zip.hasFailed());
        EXPECT_FALSE (zip.finish());
    }

    {
        ZipWriter zip (folder.getChildFile ("name.zip"), juce::Time::getCurrentTime());
        zip.beginEntry (juce::String::repeatedString ("n", ZipWriter::maxNameBytes), 0);
        zip.endEntry();
        EXPECT_FALSE (zip.hasFailed());
        zip.beginEntry (juce::String::repeatedString ("n", ZipWriter::maxNameBytes + 1), 0);
        EXPECT_TRUE (zip.hasFailed());
        EXPECT_FALSE (zip.finish());
    }

    folder.deleteRecursively();
}
