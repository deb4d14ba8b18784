/*
 * Sends real files to the fake cloud's storage address with curl and checks what is kept of them.
 * Each test presigns a fresh key, runs CurlPut on the file, then asks the cloud for the object
 * under that key. StorageFolderTest gives the cloud a folder, so objects past the in-memory limit
 * can be copied back bit for bit. Without a folder, such objects keep only size and CRC. Python
 * works out the expected CRC independently of the C++ code.
 */
#include "CurlPut.h"
#include "FakeCloudFixture.h"

#include <unistd.h>

namespace
{
// Feeds the file to zlib.crc32 in blocks of 1 MiB, each call continuing from the previous value,
// so a gigabyte isn't read into memory at once. %08x pads to eight lower-case digits: a CRC of
// 0x1a2b prints as 00001a2b, the form object->crc32 must have to compare equal.
juce::String pythonCrc (const juce::File& file)
{
    const auto result = TestSupport::python (
        "import sys, zlib\n"
        "crc = 0\n"
        "with open(sys.argv[1], 'rb') as f:\n"
        "    for block in iter(lambda: f.read(1 << 20), b''):\n"
        "        crc = zlib.crc32(block, crc)\n"
        "print('%08x' % crc)\n",
        { file.getFullPathName() });
    return result.output.trim();
}

// Takes VmHWM, the highest resident size this process has reached, from Linux's /proc. The number
// is followed by a unit and further lines; getLargeIntValue stops at the first non-digit. A
// missing entry gives 0.
juce::int64 peakMemoryKiB()
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    return status.fromFirstOccurrenceOf ("VmHWM:", false, false).trim().getLargeIntValue();
}

// Returns void because ASSERT_TRUE contains a plain return.
void writeRandomFile (const juce::File& file, size_t size)
{
    juce::MemoryBlock block (size);
    auto& random = juce::Random::getSystemRandom();
    for (size_t i = 0; i < size; ++i)
        static_cast<char*> (block.getData())[i] = (char) random.nextInt (256);
    ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));
}

class StorageFolderTest : public FakeCloudTest
{
protected:
    FakeCloud::Options options() override
    {
        FakeCloud::Options o;
        o.storageFolder = root.getChildFile ("storage");
        // Both files sent in this test are larger than 1000 bytes, so their contents must come
        // from the folder and not from memory.
        o.keepInMemoryUpTo = 1000;
        return o;
    }

    CurlPut curlPut (const Upload& upload, const juce::File& file)
    {
        return { upload.url, upload.headers, file, {}, 0 };
    }
};
} // namespace

TEST_F (StorageFolderTest, StoredTakesAndZipsComeBackBitForBit)
{
    const auto take = root.getChildFile ("take.wav");
    writeRandomFile (take, 3 * 1024 * 1024 + 17);
    const auto key = newKey ("audio_files", "wav");
    const auto outcome = curlPut (presign (key, "audio/wav", take.getSize()), take).run();
    ASSERT_EQ (outcome.code, CURLE_OK);
    ASSERT_EQ (outcome.status, 200) << outcome.body;

    const auto object = cloud->object (key);
    ASSERT_TRUE (object.has_value());
    EXPECT_TRUE (object->bytesKept);
    EXPECT_TRUE (object->file.isAChildOf (root.getChildFile ("storage")));
    EXPECT_TRUE (object->file.hasIdenticalContentTo (take));
    EXPECT_EQ (object->crc32, pythonCrc (take));
    const auto copy = root.getChildFile ("copy.wav");
    ASSERT_TRUE (cloud->copyObjectTo (key, copy));
    EXPECT_TRUE (copy.hasIdenticalContentTo (take));

    const auto zip = root.getChildFile ("stems.zip");
    // ZIP_STORED leaves the 5004-byte entry uncompressed, which keeps the archive above the
    // 1000-byte limit; deflated, the zeros would shrink it well below.
    ASSERT_EQ (TestSupport::python ("import sys, zipfile\n"
                                    "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
                                    "    z.writestr('Song/Drums.wav', b'RIFF' + bytes(5000))\n",
                                    { zip.getFullPathName() }).exitCode, 0);
    const auto zipKey = newKey ("stems", "zip");
    ASSERT_EQ (curlPut (presign (zipKey, "application/zip", zip.getSize()), zip).run().status, 200);
    const auto back = root.getChildFile ("back.zip");
    ASSERT_TRUE (cloud->copyObjectTo (zipKey, back));
    const auto listed = TestSupport::run ({ "unzip", "-t", back.getFullPathName() });
    EXPECT_EQ (listed.exitCode, 0) << listed.output;
    EXPECT_TRUE (listed.output.contains ("Song/Drums.wav"));
}

TEST_F (FakeCloudTest, AGibibyteStreamsThroughWithoutBeingHeldInMemory)
{
    const auto big = root.getChildFile ("big.wav");
    const juce::int64 size = (juce::int64) 1 << 30;
    ASSERT_TRUE (big.create());
    ASSERT_EQ (::truncate (big.getFullPathName().toRawUTF8(), (off_t) size), 0);   // sparse: no disk used

    // Read before the transfer, since the peak never falls: the difference taken at the end is
    // what the test added to it.
    const auto peakBefore = peakMemoryKiB();
    const auto key = newKey ("audio_files", "wav");
    const auto upload = presign (key, "audio/wav", size);
    const auto outcome = CurlPut { upload.url, upload.headers, big, {}, 0 }.run();
    ASSERT_EQ (outcome.code, CURLE_OK);
    ASSERT_EQ (outcome.status, 200) << outcome.body;

    const auto object = cloud->object (key);
    ASSERT_TRUE (object.has_value());
    EXPECT_EQ (object->size, size);
    EXPECT_FALSE (object->bytesKept);   // above the in-memory limit and no storage folder
    EXPECT_FALSE (cloud->copyObjectTo (key, root.getChildFile ("nothing")));
    EXPECT_EQ (object->crc32, pythonCrc (big));
    // 262144 KiB is a quarter of the 1048576 KiB that one full copy of the file would take.
    EXPECT_LT (peakMemoryKiB() - peakBefore, 256 * 1024);
}

TEST_F (FakeCloudTest, AnAbandonedPutStoresNothingAndAThrottledOneArrivesSlowly)
{
    const auto file = root.getChildFile ("take.wav");
    writeRandomFile (file, 4 * 1024 * 1024);
    const auto key = newKey ("audio_files", "wav");
    const auto upload = presign (key, "audio/wav", file.getSize());

    // The callback returns false once 524288 of the 4194304 bytes are sent, and curl then reports
    // the abort.
    CurlPut abandoned { upload.url, upload.headers, file, [] (juce::int64 sent) { return sent < 512 * 1024; }, 1024 * 1024 };
    EXPECT_EQ (abandoned.run().code, CURLE_ABORTED_BY_CALLBACK);
    // Waits until the cloud has logged an outcome for the broken PUT. Looking for the object
    // earlier would prove nothing, as the request might still be running.
    ASSERT_TRUE (TestSupport::pumpUntil ([&] {
        const auto logged = cloud->requestsTo (FakeCloud::storageTarget);
        return logged.size() == 1 && logged[0].status != -1;
    }, 20000));
    EXPECT_FALSE (cloud->object (key).has_value());

    cloud->inject (FakeCloud::storageTarget, FakeCloud::Fault::throttle (2 * 1024 * 1024));
    const auto start = juce::Time::getMillisecondCounter();
    // The same upload is sent again, so the aborted PUT must not have used up its address.
    const auto outcome = CurlPut { upload.url, upload.headers, file, {}, 0 }.run();
    EXPECT_EQ (outcome.status, 200) << outcome.body;
    // The ideal time is 2000 ms; 1500 leaves some slack. Unsigned subtraction stays right even if
    // the counter wraps in between.
    EXPECT_GE (juce::Time::getMillisecondCounter() - start, 1500u);   // 4 MiB at 2 MiB/s
    EXPECT_TRUE (cloud->object (key).has_value());
}

TEST_F (FakeCloudTest, LargeObjectsWithoutAFolderKeepSizeAndCrcOnly)
{
    // The fixture's cloud is destroyed before its replacement is built. The replacement then gets
    // its own user, artist and project, and the tokens are taken anew from it.
    cloud.reset();
    FakeCloud::Options o;
    o.keepInMemoryUpTo = 1000;
    cloud = std::make_unique<FakeCloud> (o);
    cloud->addUser ({ "u1", "Ada" });
    cloud->addArtist ({ "a1", "A", {}, juce::StringArray ("u1") });
    cloud->addProject ({ "a1", "p1", "P", {}, { { "u1", "Owner" } } });
    tokens = cloud->signInDirectly ("u1");

    const auto file = root.getChildFile ("small.wav");
    writeRandomFile (file, 4000);
    const auto key = newKey ("audio_files", "wav");
    const auto upload = presign (key, "audio/wav", 4000);
    const CurlPut transfer { upload.url, upload.headers, file, {}, 0 };
    ASSERT_EQ (transfer.run().status, 200);
    const auto object = cloud->object (key);
    ASSERT_TRUE (object.has_value());
    EXPECT_FALSE (object->bytesKept);
    EXPECT_EQ (object->crc32, pythonCrc (file));
}
