/*
 * Checks that a plug-in instance's saved state survives a round trip byte for byte, and that
 * damaged or foreign state does no harm. Tests either take a block from getStateInformation or
 * build one by hand, feed it to a processor through restore, and then compare the processor's
 * link, editor size and flags with its controller's target. The configured project id decides
 * whether a stored link is accepted, and a session backend in memory stands in for the stored
 * sign-in. Both are process-wide settings, so the fixture installs the backend before each test
 * and puts both back afterwards.
 */
#include "../cloud/MemorySessionBackend.h"
#include "cloud/VelmoraApi.h"
#include "engine/AudioPluginAudioProcessor.h"
#include "engine/StateBlob.h"
#include "support/Isolation.h"

#include <gtest/gtest.h>

namespace
{
// The empty trackId, the XML special characters and the non-ASCII letter each have to survive
// escaping and parsing unchanged.
const Model::LinkedTrack sample { "a1", "p1", "", "Ana & \"The\" <Band>", juce::String::fromUTF8 ("Caf\xc3\xa9"), "Intro",
                                  "https://pictures.example/c.png" };

// Lays out a block as the magic, the text length, the text and one zero byte, with both integers
// little-endian. The default length counts UTF-8 bytes, not characters, so "Café" adds 5. Passing
// another magic or length makes a header that disagrees with its text.
juce::MemoryBlock blob (const juce::String& xml, juce::uint32 magic = 0x21324356, std::optional<juce::uint32> length = {})
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    out.writeInt ((int) length.value_or ((juce::uint32) xml.getNumBytesAsUTF8()));
    out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// The wrapping around bytes that need not be valid text (a corrupt session file).
juce::MemoryBlock rawBlob (const std::string& text)
{
    // The text stays a std::string throughout, because going through juce::String could alter the
    // invalid bytes these cases depend on.
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// The declaration and the single space after it belong to the expected bytes: the first test
// compares the saved text with this string exactly.
juce::String stateXml (const juce::String& attributes)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VelmoraBounce " + attributes + "/>";
}

// Gives each test its own empty session store. The fixture keeps a pointer to it so that a test
// can fill, wipe or stall the store while processors are using it.
class PluginStateTest : public IsolatedTest
{
protected:
    void SetUp() override
    {
        IsolatedTest::SetUp();
        store = std::make_shared<MemorySessionBackend>();
        SessionStore::setBackendForTesting (store);
    }

    void TearDown() override
    {
        // The backend and the configuration outlive a test, so leaving either in place would leak
        // this test's store or project into the next one.
        SessionStore::setBackendForTesting (nullptr);
        VelmoraApi::resetConfigForTesting();
        IsolatedTest::TearDown();
    }

    // Swaps only the project id and keeps the rest of the configuration and the identity hosts.
    // Call it before creating the processor that should run under the new project.
    static void useProject (const juce::String& projectId)
    {
        auto config = VelmoraApi::config();
        config.projectId = projectId;
        VelmoraApi::setConfigForTesting (config, VelmoraApi::identityHosts());
    }

    // Part of a restore finishes on the message thread, so checking straight after
    // setStateInformation could still see the old values.
    static void restore (AudioPluginAudioProcessor& p, const juce::MemoryBlock& state)
    {
        p.setStateInformation (state.getData(), (int) state.getSize());
        TestSupport::pump (20); // the step that follows on the message thread
    }

    std::shared_ptr<MemorySessionBackend> store;
};

bool sameLink (const Model::LinkedTrack& a, const Model::LinkedTrack& b)
{
    return a.artistId == b.artistId && a.projectId == b.projectId && a.trackId == b.trackId && a.artistName == b.artistName
        && a.projectName == b.projectName && a.trackTitle == b.trackTitle && a.coverUrl == b.coverUrl;
}
} // namespace

TEST_F (PluginStateTest, TheStateIsTheWrappedXmlWithTwelveAttributesInOrder)
{
    AudioPluginAudioProcessor p;
    p.setLinkedTrack (sample);
    p.editorWidth = 900;
    p.editorHeight = 640;
    p.autoSend = true;
    // Changing a copy of the current target and setting it back keeps its other fields.
    auto target = p.controller.getTarget();
    target.forApproval = true;
    p.controller.setTarget (target);

    juce::MemoryBlock state;
    p.getStateInformation (state);

    const auto* bytes = static_cast<const unsigned char*> (state.getData());
    const auto expected = stateXml (
        "artistId=\"a1\" projectId=\"p1\" trackId=\"\" artistName=\"Ana &amp; &quot;The&quot; &lt;Band&gt;\" "
        "projectName=\"Caf&#233;\" trackTitle=\"Intro\" coverUrl=\"https://pictures.example/c.png\" editorWidth=\"900\" "
        "editorHeight=\"640\" autoSend=\"1\" forApproval=\"1\" server=\"" + VelmoraApi::config().projectId + "\"");

    // The 9 bytes are two 4-byte integers and the closing zero. The size is unsigned, so without
    // this check a shorter block would make the subtractions below wrap to a huge number.
    ASSERT_GT (state.getSize(), 9u);
    EXPECT_EQ (juce::MemoryBlock (bytes, 4), juce::MemoryBlock ("\x56\x43\x32\x21", 4));
    // The stored length covers the text alone: a block of 300 bytes must say 291.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) state.getSize() - 9);
    EXPECT_EQ (bytes[state.getSize() - 1], 0);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes + 8, (int) state.getSize() - 9), expected);

    // A fresh instance built for the same project restores all twelve values.
    AudioPluginAudioProcessor fresh;
    restore (fresh, state);
    EXPECT_TRUE (sameLink (fresh.getLinkedTrack(), sample));
    EXPECT_EQ (fresh.editorWidth.load(), 900);
    EXPECT_EQ (fresh.editorHeight.load(), 640);
    EXPECT_TRUE (fresh.autoSend.load());
    EXPECT_TRUE (fresh.controller.forApproval.load());
    EXPECT_TRUE (sameLink ({ fresh.controller.getTarget().artistId, fresh.controller.getTarget().projectId,
                             fresh.controller.getTarget().trackId, fresh.controller.getTarget().artistName,
                             fresh.controller.getTarget().projectName, fresh.controller.getTarget().trackTitle,
                             fresh.controller.getTarget().coverUrl },
                           sample));

    // Saving the restored instance must give the same bytes, which also catches a value that was
    // read but would be written differently.
    juce::MemoryBlock again;
    fresh.getStateInformation (again);
    EXPECT_EQ (again, state);
}

TEST_F (PluginStateTest, AStateOfAnotherProjectKeepsNoLink)
{
    AudioPluginAudioProcessor saved;
    saved.setLinkedTrack (sample);
    saved.editorWidth = 1000;
    saved.autoSend = true;
    juce::MemoryBlock state;
    saved.getStateInformation (state);

    // The switch comes after saving, so the block still names the first project as its server.
    // Only the link depends on that match; the editor width and the sending flag are restored
    // anyway.
    useProject ("velmora-other");
    AudioPluginAudioProcessor other;
    restore (other, state);
    EXPECT_TRUE (other.getLinkedTrack().artistId.isEmpty());
    EXPECT_EQ (other.editorWidth.load(), 1000);
    EXPECT_TRUE (other.autoSend.load());
}

// A block with no server attribute counts as coming from velmora-debug, so the same bytes give a
// link under that project and none under velmora-release.
TEST_F (PluginStateTest, WithoutServerTheLinkBelongsToTheDebugProject)
{
    const auto state = blob (stateXml ("artistId=\"a1\" projectId=\"p1\" trackTitle=\"Intro\""));

    for (auto project : { "velmora-debug", "velmora-release" })
    {
        useProject (project);
        AudioPluginAudioProcessor p;
        restore (p, state);
        EXPECT_EQ (p.getLinkedTrack().projectId, juce::String (project) == "velmora-debug" ? "p1" : "") << project;
    }
}

TEST_F (PluginStateTest, MalformedBlocksChangeNothing)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock state;
    };

    // These values differ from a new processor's defaults (no link, width 760, no sending), so a
    // block that is applied even partly shows up in the checks below.
    const auto good = stateXml ("artistId=\"a1\" projectId=\"p1\" editorWidth=\"999\" autoSend=\"1\"");
    const std::vector<Case> cases {
        { "eight bytes", juce::MemoryBlock ("\x56\x43\x32\x21\x00\x00\x00\x00", 8) },
        { "length zero", blob (good, 0x21324356, 0u) },
        { "wrong magic", blob (good, 0x21324357) },
        { "not xml", blob ("this is not XML at all") },
        { "another root", blob ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VelmoraStems customStemName=\"x\"/>") },
        { "empty", juce::MemoryBlock() },
        // A corrupt session file: what the XML parser must never see.
        { "not UTF-8", rawBlob ("<?xml version=\"1.0\"?> <VelmoraBounce artistId=\"a\x80\x80\" editorWidth=\"999\" autoSend=\"1\"/>") },
        { "a character cut at the end of the block", rawBlob ("<VelmoraBounce editorWidth=\"999\" autoSend=\"1\"/>\xe2") },
        { "50,000 levels deep", rawBlob ("<VelmoraBounce editorWidth=\"999\" autoSend=\"1\">" + [] {
              // The tags are opened and not closed; what matters here is the depth, which could
              // exhaust the stack of a recursive parser.
              std::string deep;
              for (int i = 0; i < 50000; ++i)
                  deep += "<a>";
              return deep;
          }()) },
        { "a document type with entities", rawBlob ("<!DOCTYPE v [<!ENTITY a \"&a;&a;\">]><VelmoraBounce artistId=\"&a;\" editorWidth=\"999\" autoSend=\"1\"/>") },
        { "a name past the size limit", rawBlob ("<VelmoraBounce artistId=\"a1\" projectId=\"p1\" editorWidth=\"999\" autoSend=\"1\" trackTitle=\""
                                                 + std::string ((size_t) StateBlob::maxTextBytes, 'x') + "\"/>") },
    };

    for (auto& c : cases)
    {
        AudioPluginAudioProcessor p;
        restore (p, c.state);
        EXPECT_TRUE (p.getLinkedTrack().artistId.isEmpty()) << c.name;
        EXPECT_EQ (p.editorWidth.load(), 760) << c.name;
        EXPECT_FALSE (p.autoSend.load()) << c.name;
    }
}

// The header claims 100000 bytes but the block ends long before that. Reading is limited to the
// bytes present, and the complete element among them still counts.
TEST_F (PluginStateTest, ALengthBeyondTheBlockReadsWhatIsThere)
{
    auto state = blob (stateXml ("editorWidth=\"812\""), 0x21324356, 100000u);
    AudioPluginAudioProcessor p;
    restore (p, state);
    EXPECT_EQ (p.editorWidth.load(), 812);
}

TEST_F (PluginStateTest, NumbersAndFlagsFollowTheStateRules)
{
    struct Case
    {
        const char* text;
        bool flag;
    };

    // A non-zero number or a whole word such as "yes" or "TRUE" sets the flag, ignoring case and
    // surrounding spaces. "tx" shows that a first letter alone is not enough.
    for (auto c : { Case { "1", true }, Case { "2", true }, Case { "0", false }, Case { "tx", false }, Case { "yes", true },
                    Case { " TRUE ", true }, Case { "no", false }, Case { "", false } })
    {
        AudioPluginAudioProcessor p;
        restore (p, blob (stateXml ("autoSend=\"" + juce::String (c.text) + "\" forApproval=\"" + c.text + "\"")));
        EXPECT_EQ (p.autoSend.load(), c.flag) << c.text;
    }

    AudioPluginAudioProcessor p;
    // Leading digits are used, so "480px" gives 480. Text without any gives 0, not the default
    // width of 760.
    restore (p, blob (stateXml ("editorWidth=\"wide\" editorHeight=\"480px\"")));
    EXPECT_EQ (p.editorWidth.load(), 0);
    EXPECT_EQ (p.editorHeight.load(), 480);
}

TEST_F (PluginStateTest, AutomaticSendingWithALinkLoadsTheStoredSession)
{
    AccountSession stored;
    stored.uid = "u1";
    stored.userName = "Ada";
    stored.refreshToken = "refresh/with+signs=";
    store->put (SessionStore::serviceName(), SessionStore::textOf (stored));

    // The two blocks differ only in autoSend, so that flag alone decides whether the store is
    // asked.
    const auto linked = blob (stateXml ("artistId=\"a1\" projectId=\"p1\" autoSend=\"1\""));
    const auto notSending = blob (stateXml ("artistId=\"a1\" projectId=\"p1\" autoSend=\"0\""));

    AudioPluginAudioProcessor sending;
    restore (sending, linked);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return sending.session.isSignedIn(); }, 20000));
    EXPECT_EQ (sending.session.refreshToken, "refresh/with+signs=");
    EXPECT_EQ (sending.session.userName, "Ada");

    AudioPluginAudioProcessor idle;
    restore (idle, notSending);
    EXPECT_TRUE (idle.sessionStore.isIdle()) << "nothing was asked of the store";
    EXPECT_FALSE (idle.session.isSignedIn());

    store->wipe();
    AudioPluginAudioProcessor nothingStored;
    restore (nothingStored, linked);
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return nothingStored.sessionStore.isIdle(); }, 20000));
    // The store can be idle before its answer has been handled on the message thread, so one more
    // pump is needed before concluding that nobody was signed in.
    TestSupport::pump (20);
    EXPECT_FALSE (nothingStored.session.isSignedIn());

    // A sign-in while the store is still answering (a slow keyring) is kept.
    store->put (SessionStore::serviceName(), SessionStore::textOf (stored));
    // Stalling the store before the restore keeps its answer pending while "u2" signs in. After
    // the release the stored session arrives late and must not replace the newer one.
    store->hang();
    AudioPluginAudioProcessor signedInMeanwhile;
    restore (signedInMeanwhile, linked);
    signedInMeanwhile.session.uid = "u2";
    signedInMeanwhile.session.refreshToken = "newer";
    store->release();
    ASSERT_TRUE (TestSupport::pumpUntil ([&] { return signedInMeanwhile.sessionStore.isIdle(); }, 20000));
    TestSupport::pump (20);
    EXPECT_EQ (signedInMeanwhile.session.refreshToken, "newer");
}

TEST_F (PluginStateTest, AControllerThatHasATargetKeepsIt)
{
    AudioPluginAudioProcessor p;
    BounceController::Target shown;
    shown.artistId = "a2";
    shown.projectId = "p2";
    // The saved state has no attribute for the next version, so this 4 would be lost if the
    // restore rebuilt the target.
    shown.nextVersion = 4;
    p.controller.setTarget (shown);

    restore (p, blob (stateXml ("artistId=\"a1\" projectId=\"p1\" forApproval=\"1\"")));
    // The processor takes the link from the state while the controller stays on p2. The state's
    // approval flag goes with the target, so it is not applied either.
    EXPECT_EQ (p.getLinkedTrack().projectId, "p1");
    EXPECT_EQ (p.controller.getTarget().projectId, "p2");
    EXPECT_EQ (p.controller.getTarget().nextVersion, 4);
    EXPECT_FALSE (p.controller.forApproval.load());
}

// Hosts on Linux restore the state on a thread of their own while the controller ticks.
TEST_F (PluginStateTest, ARestoreFromAHostThreadTouchesTheControllerOnlyOnTheMessageThread)
{
    AudioPluginAudioProcessor p;
    const auto state = blob (stateXml ("artistId=\"a1\" projectId=\"p1\" trackTitle=\"Intro\" forApproval=\"1\""));
    // The thread borrows p and state by reference, so it must be joined before they go out of
    // scope. Avoid an ASSERT before the join: its early return would destroy a running
    // std::thread, which terminates the program.
    std::thread host ([&] {
        for (int i = 0; i < 50; ++i)
            p.setStateInformation (state.getData(), (int) state.getSize());
    });

    // The controller ticks on this (the message) thread meanwhile.
    for (int i = 0; i < 400 && p.controller.getTarget().projectId != "p1"; ++i)
    {
        TestSupport::pump (5);
        p.controller.timerCallback();
    }

    host.join();
    // The target may already have arrived from an early restore. Pumping after the join lets the
    // steps left by the last ones run before the final checks.
    TestSupport::pump (20);
    EXPECT_EQ (p.controller.getTarget().trackTitle, "Intro");
    EXPECT_TRUE (p.controller.forApproval.load());
}
