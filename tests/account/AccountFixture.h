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

    juce::SharedResourcePointer<VelmoraLookAndFeel> look;
    AccountSession session;
    VelmoraClient client { session, pool };
};
