/*
 * Checks the JSON report made from a capture result, as an outside reader sees it. Each test gets
 * a result, either filled by hand, default-constructed or recorded by an engine, turns it into
 * JSON with toJson and writes it under the test's root folder. Python then parses the file and
 * evaluates one expression over it.
 */
#include "EngineDriver.h"
#include "engine/JsonWriter.h"

#include <gtest/gtest.h>

namespace
{
// Parses the report with Python's json module and checks it with the given Python expression
// (the report is `r`); prints "ok" when it holds.
juce::String checkWithPython (const juce::File& report, const juce::String& condition)
{
    // A false condition raises before the print, so "ok" is missing; the report is the assertion's
    // message.
    return TestSupport::python ("import json,sys\nr=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                                "assert " + condition + ", r\nprint('ok')",
                                { report.getFullPathName() })
        .output.trim();
}

class CaptureReportTest : public IsolatedTest
{
};
} // namespace

TEST_F (CaptureReportTest, KeysInOrderWithExactIntegersAndNullPpq)
{
    // The second timeline value is 2^53 + 1, which a double would round to 9007199254740992, and
    // the sample count exceeds 32 bits.
    CaptureEngine::Result result;
    result.file = juce::File ("/somewhere/Velmora Bounce 2026-12-17 10-00-00.wav");
    result.sampleRate = 48000.0;
    result.channels = 2;
    result.samples = 5000000000LL;
    result.timeline = { { 0, 480000 }, { 96000, 9007199254740993LL } };
    result.ppq = { 20.0, std::numeric_limits<double>::quiet_NaN() };
    result.timelineStartSamples = 480000;
    result.detectedBy = "offline flag";
    result.error = juce::String::fromUTF8 ("bell\a");

    auto json = result.toJson();
    json.getDynamicObject()->setProperty ("plugin", "Velmora Bounce");
    auto file = root.getChildFile ("master.json");
    ASSERT_TRUE (JsonWriter::writeFile (file, json));

    // list(r) yields the keys in file order, so this pins their order too, with the added "plugin"
    // last.
    EXPECT_EQ (checkWithPython (file,
                   "list(r)==['file','sampleRate','channels','offline','samples','timelineStartSamples','peak',"
                   "'droppedAudio','blocks','blocksWithoutPosition','startTrimmed','timelineComplete','detectedBy',"
                   "'renderSpeed','timeline','bpm','error','plugin'] and r['file']=='Velmora Bounce 2026-12-17 10-00-00.wav'"
                   " and r['samples']==5000000000 and r['timeline']==[[0,480000,20.0],[96000,9007199254740993,None]]"
                   " and r['error']=='bell\\x07'"),
               "ok");
    // Parsing hides line endings, indentation and the ".0", so the raw text is checked.
    EXPECT_TRUE (file.loadFileAsString().contains ("\r\n  \"sampleRate\": 48000.0,\r\n"));
}

TEST_F (CaptureReportTest, ATakeWithoutPositionsAndAFailedTake)
{
    // The default start is the lowest 64-bit integer. A float of that value would compare equal in
    // Python, hence the type check.
    CaptureEngine::Result empty;
    auto file = root.getChildFile ("slot-0.json");
    ASSERT_TRUE (JsonWriter::writeFile (file, empty.toJson()));
    EXPECT_EQ (checkWithPython (file, "r['timelineStartSamples']==-9223372036854775808 and type(r['timelineStartSamples']) is int"
                                      " and r['timeline']==[] and r['timelineComplete'] is True"),
               "ok");
}

TEST_F (CaptureReportTest, AnArmedOfflineTakeSaysArmAndOffline)
{
    // 20 blocks of 512 give the 10240 samples; the stopping block adds none.
    CaptureEngine engine (10.0);
    EngineDriver driver (engine, 48000.0);
    engine.arm();
    driver.play (20, 512, 0, true, true);
    driver.play (1, 512, 0, false, false);
    ASSERT_TRUE (driver.waitForFinish());

    auto file = root.getChildFile ("master.json");
    ASSERT_TRUE (JsonWriter::writeFile (file, engine.getResult().toJson()));
    EXPECT_EQ (checkWithPython (file, "r['detectedBy']=='arm' and r['offline'] is True and r['samples']==10240 and r['error']==''"), "ok");
}
