/*
 * Drives a processor by hand to check its saved state, stem naming, accepted channel layouts,
 * metering and what the end of an offline render does to a capture. The state tests build or read
 * blobs made of a 4-byte tag, a 4-byte length, XML text and a closing zero, then compare the
 * custom name, the included flag and uiChangeCount after a restore. The audio tests call prepare()
 * first, push blocks with the play head set, and read peaks or capture state straight from the
 * processor. Checks on a link slot also need an earlier timerCallback(), because that call claims
 * the slot.
 */
#include "engine/StateBlob.h"
#include "stems/StemsFixture.h"

#include <gtest/gtest.h>

namespace
{
// lengthDelta changes only the stored length, not the bytes written, so a case can claim a length
// the block does not have: minus the text's byte count stores 0, and 1000 points far past the end.
juce::MemoryBlock wrapped (const juce::String& xml, int lengthDelta = 0)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    // writeInt is little-endian, so the bytes come out as 56 43 32 21, the "VC2!" that the
    // round-trip test reads back.
    out.writeInt (0x21324356);
    out.writeInt ((int) xml.getNumBytesAsUTF8() + lengthDelta);
    out << xml;
    out.writeByte (0);
    return block;
}

// The wrapping around bytes that need not be valid text (a corrupt session file).
juce::MemoryBlock rawWrapped (const std::string& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    // Written byte for byte from a std::string, so an invalid sequence such as C0 80 reaches the
    // block without passing through a juce::String.
    out.write (text.data(), text.size());
    out.writeByte (0);
    return block;
}

juce::AudioProcessor::BusesLayout layoutOf (juce::AudioChannelSet in, juce::AudioChannelSet out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}
} // namespace

TEST_F (StemsTest, TheStateRoundTripsThroughTheWrappedXml)
{
    StemsProcessor saved;
    saved.setCustomStemName ("Lead Vox");
    saved.included = false;

    juce::MemoryBlock state;
    saved.getStateInformation (state);
    ASSERT_GT (state.getSize(), 9u);
    const auto* bytes = static_cast<const char*> (state.getData());
    EXPECT_EQ (juce::String (bytes, 4), "VC2!");
    // The 9 bytes left out are the 8 of the header and the closing zero: the stored length counts
    // the XML text alone.
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), state.getSize() - 9);
    EXPECT_EQ (bytes[state.getSize() - 1], 0);
    auto xml = juce::parseXML (juce::String::fromUTF8 (bytes + 8, (int) state.getSize() - 9));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "VelmoraStems");
    EXPECT_EQ (xml->getStringAttribute ("customStemName"), "Lead Vox");
    EXPECT_EQ (xml->getStringAttribute ("included"), "0");

    StemsProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (restored.customStemName, "Lead Vox");
    EXPECT_EQ (restored.getStemName(), "Lead Vox");
    EXPECT_FALSE (restored.included.load());
    // A successful restore counts as one UI change, although it sets both the name and the flag.
    EXPECT_EQ (restored.uiChangeCount.load(), 1);
}

TEST_F (StemsTest, UnusableStatesChangeNothing)
{
    const auto good = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VelmoraStems customStemName=\"New\" included=\"1\"/>");

    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
    };

    auto badMagic = wrapped (good);
    static_cast<char*> (badMagic.getData())[0] = 'X';

    // Each entry breaks one thing and otherwise carries "New" and included="1" where it has a
    // readable state, so a state applied by mistake would show. In the last one the name alone
    // fills maxTextBytes, and the markup around it pushes the text over.
    const Case cases[] = {
        { "empty", {} },
        { "eight bytes", juce::MemoryBlock (wrapped (good).getData(), 8) },
        { "bad magic", badMagic },
        { "length 0", wrapped (good, -(int) good.getNumBytesAsUTF8()) },
        { "not XML", wrapped ("this is not <xml") },
        { "another root", wrapped ("<VelmoraBounce customStemName=\"New\" included=\"1\"/>") },
        // A corrupt session file: what the XML parser must never see.
        { "not UTF-8", rawWrapped ("<VelmoraStems customStemName=\"N\xc0\x80w\" included=\"1\"/>") },
        { "deeper than a state goes", rawWrapped ("<VelmoraStems customStemName=\"New\" included=\"1\">" + std::string (150000, '<')) },
        { "a stem name past the size limit", rawWrapped ("<VelmoraStems customStemName=\"" + std::string ((size_t) StateBlob::maxTextBytes, 'n')
                                                         + "\" included=\"1\"/>") },
    };

    for (const auto& c : cases)
    {
        StemsProcessor p;
        // Both values differ from the ones in the cases, so even a half-applied state is caught.
        // Setting the name this way does not count as a UI change, which is why the count must
        // still be 0 below.
        p.setCustomStemName ("Keep");
        p.included = false;
        p.setStateInformation (c.data.getData(), (int) c.data.getSize());
        EXPECT_EQ (p.customStemName, "Keep") << c.name;
        EXPECT_FALSE (p.included.load()) << c.name;
        EXPECT_EQ (p.uiChangeCount.load(), 0) << c.name;
    }
}

TEST_F (StemsTest, MissingPropertiesAndShortLengthsRestoreDefaults)
{
    struct Case
    {
        juce::MemoryBlock data;
        juce::String name;
        bool included;
    };

    const juce::String untrimmed ("<VelmoraStems customStemName=\"  Pad  \" included=\"0\"/>");

    // The first two entries each lack one attribute: a missing included restores to true and a
    // missing name to empty, not to what the processor held before.
    const Case cases[] = {
        { wrapped ("<VelmoraStems customStemName=\"Pad\"/>"), "Pad", true },
        { wrapped ("<VelmoraStems included=\"0\"/>"), "", false },
        { wrapped (untrimmed), "  Pad  ", false },                                    // as stored
        { wrapped (untrimmed, 1000), "  Pad  ", false },                              // length past the block
    };

    for (const auto& c : cases)
    {
        StemsProcessor p;
        p.setCustomStemName ("Old");
        // Starting from the opposite flag and another name proves that both results come from the
        // restore, defaults included.
        p.included = ! c.included;
        p.setStateInformation (c.data.getData(), (int) c.data.getSize());
        EXPECT_EQ (p.customStemName, c.name);
        EXPECT_EQ (p.included.load(), c.included);
    }
}

TEST_F (StemsTest, TheStemNameFollowsTheTrackUnlessTheUserNamedIt)
{
    StemsProcessor p;
    EXPECT_EQ (p.getStemName(), "Stem");

    juce::AudioProcessor::TrackProperties properties;
    properties.name = "Drums";
    properties.colour = juce::Colour (0xff112233);
    p.updateTrackProperties (properties);
    EXPECT_EQ (p.uiChangeCount.load(), 1);
    EXPECT_EQ (p.trackColour, 0xff112233u);
    EXPECT_EQ (p.getStemName(), "Drums");

    struct Case
    {
        const char* text;
        const char* custom;
        const char* stem;
    };

    // The cases run in order on one processor, each starting from the name the last one left. The
    // second has to clear "Kit" and the fourth "drums"; the fourth also leaves no custom name,
    // which the rename after the loop relies on.
    const Case cases[] = {
        { "  Kit  ", "Kit", "Kit" },
        { " Drums ", "", "Drums" },   // the track's own name: follow the track
        { "drums", "drums", "drums" }, // compared exactly
        { "", "", "Drums" },
    };

    for (const auto& c : cases)
    {
        p.setCustomStemName (c.text);
        EXPECT_EQ (p.customStemName, c.custom) << c.text;
        EXPECT_EQ (p.getStemName(), c.stem) << c.text;
    }

    // Following the track, the stem takes the track's new name.
    properties.name = "Perc";
    // A default Colour is transparent black, so its ARGB value is 0.
    properties.colour = juce::Colour();
    p.updateTrackProperties (properties);
    EXPECT_EQ (p.getStemName(), "Perc");
    EXPECT_EQ (p.trackColour, 0u);
    // Only the two track updates are counted; the four setCustomStemName() calls between them add
    // nothing.
    EXPECT_EQ (p.uiChangeCount.load(), 2);
}

TEST_F (StemsTest, OnlyMatchingMonoOrStereoLayoutsAreAccepted)
{
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    StemsProcessor p;

    EXPECT_TRUE (p.isBusesLayoutSupported (layoutOf (mono, mono)));
    EXPECT_TRUE (p.isBusesLayoutSupported (layoutOf (stereo, stereo)));
    EXPECT_FALSE (p.isBusesLayoutSupported (layoutOf (stereo, mono)));
    EXPECT_FALSE (p.isBusesLayoutSupported (layoutOf (mono, stereo)));
    // Input and output match here, so equal sets are not enough: the layout must also be mono or
    // stereo.
    EXPECT_FALSE (p.isBusesLayoutSupported (layoutOf (juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1())));
    EXPECT_FALSE (p.isBusesLayoutSupported (layoutOf (juce::AudioChannelSet::disabled(), stereo)));
}

TEST_F (StemsTest, BlocksAreMeteredAndPassedThroughUnchanged)
{
    StemsProcessor p;
    prepare (p, 1);
    // The first tick claims the slot whose meterPeak values are compared below.
    p.timerCallback();
    auto* slot = p.member.heldSlot();
    ASSERT_NE (slot, nullptr);
    juce::MidiBuffer midi;

    // A block without samples touches nothing, not even the engine's render-speed check.
    juce::AudioBuffer<float> empty (1, 0);
    // The transport is playing, so a stopped play head cannot be the reason the peaks stay at
    // zero.
    head.current = Timelines::positionAt (rate, 0, 120.0, true);
    p.processBlock (empty, midi);
    EXPECT_EQ (p.editorPeaks[0].load(), 0.0f);
    EXPECT_EQ (slot->meterPeak[0].load(), 0.0f);
    EXPECT_EQ (p.capture.takePeaks().first, 0.0f);

    // Mono: both peaks come from channel 0; the audio is not changed.
    juce::AudioBuffer<float> block (1, 256);
    // The loudest sample is negative, so the 0.75 expected below shows that peaks are taken from
    // absolute values.
    for (int i = 0; i < 256; ++i)
        block.setSample (0, i, i == 100 ? -0.75f : 0.125f);
    juce::AudioBuffer<float> original (block);
    p.processBlock (block, midi);

    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (block.getSample (0, i), original.getSample (0, i));

    EXPECT_EQ (p.editorPeaks[0].load(), 0.75f);
    EXPECT_EQ (p.editorPeaks[1].load(), 0.75f);
    EXPECT_EQ (slot->meterPeak[0].load(), 0.75f);
    EXPECT_EQ (slot->meterPeak[1].load(), 0.75f);

    // Peaks only ever rise until someone takes them.
    block.applyGain (0.1f);
    // This block peaks at only 0.075, so the held 0.75 must survive it.
    p.processBlock (block, midi);
    EXPECT_EQ (p.editorPeaks[0].load(), 0.75f);
}

TEST_F (StemsTest, TheEndOfAnOfflineRenderStopsOnlyACaptureTheEngineStarted)
{
    struct Case
    {
        bool userArmed;
        int stateAfter;
    };

    // A self-started capture ends with the render, while one the user armed keeps capturing.
    for (auto c : { Case { false, CaptureEngine::stopping }, Case { true, CaptureEngine::capturing } })
    {
        StemsProcessor p;
        prepare (p);

        if (c.userArmed)
            p.capture.arm();
        else
            p.capture.setBackgroundArmed (true);

        // Keep the writer from finishing the take while the state is looked at.
        const juce::ScopedLock holdResult (p.capture.resultLock);
        p.setNonRealtime (true);
        play (p, 4);
        ASSERT_EQ (p.capture.state.load(), CaptureEngine::capturing);
        ASSERT_EQ (p.capture.autoStarted.load(), ! c.userArmed);
        // Leaving offline mode is what triggers the stop: the state is read right after this call,
        // with no block or timer tick in between.
        p.setNonRealtime (false);
        EXPECT_EQ (p.capture.state.load(), c.stateAfter) << (c.userArmed ? "armed" : "self-started");
    }
}
