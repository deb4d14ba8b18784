#include "support/Isolation.h"
#include "support/Snapshot.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

namespace
{
// Under a private X server: starts the Standalone plug-in, waits until its window is shown, then
// takes screenshots of it until the theme's white covers at least half of it (the editor has
// painted) or the time is up. Prints the shown window's id, every share measured by ImageMagick,
// and "done".
//
// The framework's document window replaces the X window it first creates, before it is ever mapped,
// with another one of the same name (it adds itself to the desktop again with its title bar's
// buttons): a window found early may be gone for good. So every look goes over all the windows of
// that name, and the one that is shown is the Standalone's window.
const char* const script = R"(
set -u
app="$1"; shots="$2"; limit="$3"
echo started
"$app" >"$shots/standalone.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT
deadline=$((SECONDS + limit))
named() { xwininfo -root -tree 2>/dev/null | awk '/ "Velmora Bounce": / { print $1 }'; }
window=""
seen=""
while :; do
  for w in $(named); do
    case "$seen " in *" $w "*) ;; *) seen="$seen $w" ;; esac
    xwininfo -id "$w" 2>/dev/null | grep -q IsViewable && { window="$w"; break; }
  done
  [ -z "$window" ] || break
  [ $SECONDS -lt $deadline ] || { if [ -n "$seen" ]; then echo "never shown:$seen"; exit 6; else echo "no window"; exit 5; fi; }
  kill -0 $pid 2>/dev/null || { echo "the Standalone ended"; exit 4; }
  sleep 0.1
done
echo "window $window, shown after $SECONDS s"
while [ $SECONDS -lt $deadline ]; do
  if import -window "$window" "$shots/shot.png" 2>/dev/null; then
    share=$(convert "$shots/shot.png" -fill black +opaque white -format "%[fx:mean]" info:)
    echo "share $share"
    awk -v s="$share" 'BEGIN { exit !(s >= 0.5) }' && { echo done; exit 0; }
  fi
  sleep 0.1
done
echo "not painted"
)";

// ctest ends this test at its time-out without a word of what it saw: every wait here ends well
// before it, so a window that never shows is told by the script's own lines. Alone, the window
// shows and paints within about a second; on a machine with some fifty busy threads for each eight
// cores it took up to a minute.
constexpr int ctestLimitS = VELMORA_TEST_TIMEOUT_S;
constexpr int wholeRunS = ctestLimitS - 60;   // timeout(1) over Xvfb, the Standalone and the script
constexpr int killGraceS = 5;                 // then timeout(1) kills what is left
constexpr int scriptLimitS = wholeRunS - 30;  // the script's wait for the window and its paint
constexpr int reapS = 10;                     // the output has ended: the run is reaped
static_assert (scriptLimitS >= 120, "the Standalone gets at least two minutes to show its window");
static_assert (wholeRunS + killGraceS + reapS <= ctestLimitS - 30, "the waits end well before ctest's time-out");

class StandaloneSmokeTest : public IsolatedTest
{
};
} // namespace

TEST_F (StandaloneSmokeTest, TheStandaloneOpensTheEditorInARealWindow)
{
    const juce::File app (VELMORA_BOUNCE_STANDALONE);
    ASSERT_TRUE (app.existsAsFile()) << app.getFullPathName();

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // Instrumented, the Standalone takes over a minute to show its window, and GLib (under the
    // session store) trips the sanitizer's checks from uninstrumented code: the release run covers it.
    GTEST_SKIP() << "the Standalone smoke test runs in the release tree";
#endif

    // scripts/setup installs the private X server and what it needs (xvfb, xauth, x11-utils,
    // imagemagick): without them this is a set-up fault, never a reason to leave the test out.
    for (auto* tool : { "xvfb-run", "xauth", "xwininfo", "import", "convert" })
        ASSERT_EQ (TestSupport::run ({ "sh", "-c", juce::String ("command -v ") + tool }).exitCode, 0)
            << tool << " is missing: run scripts/setup";

    // timeout(1) bounds the whole run: the output is read to its end before the run's own time-out
    // applies.
    auto result = TestSupport::run ({ "timeout", "-k", juce::String (killGraceS), juce::String (wholeRunS),
                                      "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp", "bash", "-c", script,
                                      "smoke", app.getFullPathName(), root.getFullPathName(), juce::String (scriptLimitS) },
                                    reapS * 1000);

    ASSERT_TRUE (result.output.contains ("started")) << "Xvfb could not start: " << result.output;

    const auto log = root.getChildFile ("standalone.log").loadFileAsString();
    ASSERT_TRUE (result.output.contains ("window ")) << result.output << log;
    ASSERT_TRUE (result.output.contains ("done")) << result.output << log;

    auto shot = juce::ImageFileFormat::loadFrom (root.getChildFile ("shot.png"));
    ASSERT_TRUE (shot.isValid());
    Snapshot::write (shot, "ui/standalone-xvfb");

    // The editor's white background fills most of the window (the rest: the Standalone's title bar
    // and its notices), and its accent colour (the title, the icon) is there.
    EXPECT_GE (Snapshot::shareOf (shot, Theme::Colours::background, 2), 0.5) << result.output;
    EXPECT_GT (Snapshot::shareOf (shot, Theme::Colours::accent, 10), 0.0001);
    EXPECT_GE (shot.getWidth(), 760);
    EXPECT_GE (shot.getHeight(), 600);
}
