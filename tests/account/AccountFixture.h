#pragma once

#include "cloud/CloudFixture.h"
#include "support/Snapshot.h"
#include "ui/Theme.h"
#include "ui/VelmoraLookAndFeel.h"

#include <gtest/gtest.h>

// A test of the account screens against the local stand-in through the real HTTP layer, with the
// shared look (the embedded fonts) and a client signed in as u1 ("Ada").
class AccountTest : public CloudTest
{
protected:
    void SetUp() override
    {
        CloudTest::SetUp();
        session = signIn();
    }

    // The window's three sizes (minimum, default, maximum) and the areas the editor gives the
    // screens in them: the sign-in view, the pickers and the form, the track card.
    struct WindowSize
    {
        const char* name;
        int width, height;

        juce::Rectangle<int> loginArea() const { return { 24, 76, width - 48, height - 100 }; }
        juce::Rectangle<int> pickerArea() const { return { 24, 76, width - 48, height - 140 }; }
        juce::Rectangle<int> cardArea() const { return { 24, 76, width - 48, 112 }; }
    };

    static std::vector<WindowSize> windowSizes()
    {
        return { { "min", 720, 480 }, { "default", 760, 600 }, { "max", 1600, 1100 } };
    }

    // The view on the window's background, so that a snapshot shows it as the window does.
    class Backdrop : public juce::Component
    {
    public:
        explicit Backdrop (juce::Component& view)
        {
            addAndMakeVisible (view);
        }

        void paint (juce::Graphics& g) override { g.fillAll (Theme::Colours::background); }
    };

    // Writes the view, placed at `area` of a window of that size, as <name>.png and returns the picture.
    static juce::Image snapshotInWindow (juce::Component& view, const WindowSize& size, juce::Rectangle<int> area,
                                         const juce::String& name)
    {
        Backdrop window (view);
        window.setSize (size.width, size.height);
        view.setBounds (area);
        auto image = Snapshot::render (window, name);
        window.removeChildComponent (&view);
        return image;
    }

    // A picture of one colour, as a download would deliver it.
    static juce::Image picture (juce::Colour colour, int width = 64, int height = 64)
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        image.clear (image.getBounds(), colour);
        return image;
    }

    // The JSON body a request carried, with the keys of its "data" object in the order sent
    // (read by Python's json module, independently of the framework's parser).
    static juce::StringArray dataKeysOf (const FakeCloud::RequestRecord& request)
    {
        auto out = TestSupport::python ("import json,sys\n"
                                        "d = json.loads(sys.argv[1], object_pairs_hook=lambda kv: kv)\n"
                                        "print(','.join(k for k, v in dict(d)['data']))\n",
                                        { request.body });
        return juce::StringArray::fromTokens (out.output.trim(), ",", "");
    }

    // A mouse event on the component at `position`, its button pressed at `down`.
    static juce::MouseEvent mouseAt (juce::Component& component, juce::Point<int> position, juce::Point<int> down)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), position.toFloat(), {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                 &component, &component, now, down.toFloat(), now, 1, false };
    }

    static juce::MouseEvent mouseAt (juce::Component& component, juce::Point<int> position)
    {
        return mouseAt (component, position, position);
    }

    // Lets every job of the pool end and every reply it posted reach the message thread.
    void drain()
    {
        ASSERT_TRUE (TestSupport::pumpUntil ([&] { return pool.getNumJobs() == 0; }, 20000));
        TestSupport::pump (20);
    }

    // Waits until the stand-in holds `count` requests to the target, answered or not.
    bool waitForRequests (const juce::String& target, size_t count)
    {
        return TestSupport::pumpUntil ([&] { return cloud.requestsTo (target).size() >= count; }, 20000);
    }

    juce::SharedResourcePointer<VelmoraLookAndFeel> look;
    AccountSession session;
    VelmoraClient client { session, sessions, pool };
};
