// The boxes on screen: one at a time, the newest in front with the keyboard focus, answered
// from the keyboard, and drawn with their icon whole and clear of the text.

#include "support/Display.h"
#include "support/MessageLoop.h"
#include "ui/MessageBoxes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>

namespace
{
    // gtest builds a new fixture for each test, so a box left open by one test belongs to that
    // test's own boxes member. The helpers reach a box in two ways: through boxes.getOpenBox(),
    // and through the desktop, which also shows a box that boxes no longer tracks.
    struct OnScreenMessageBoxesTest : public ::testing::Test
    {
        void SetUp() override
        {
            // A skip raised in SetUp keeps the test body from running, so the tests need no
            // display check of their own.
            if (! Display::isAvailable())
                GTEST_SKIP() << "boxes on screen need a display";
        }

        /** The boxes on the desktop, whatever owns them. */
        static std::vector<juce::AlertWindow*> boxesOnScreen()
        {
            std::vector<juce::AlertWindow*> result;
            auto& desktop = juce::Desktop::getInstance();

            // The desktop also lists windows of other kinds, which the cast drops. Hidden boxes
            // are left out, as they are not on screen for the user.
            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (auto* box = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
                    if (box->isVisible())
                        result.push_back (box);

            return result;
        }

        /** A key as the box receives it, and the moment for its answer to arrive: no mouse or
            other event is needed.
        */
        void press (const juce::KeyPress& key)
        {
            // Kept as the mark to wait against: the wait ends when the open box is another one or
            // none. A timeout after 1000 is not reported here, so callers check the outcome
            // themselves. The assertion returns from press() only, and the calling test goes on.
            auto* box = boxes.getOpenBox();
            ASSERT_NE (box, nullptr);
            // Called through Component, where keyPressed is public; being virtual, it still runs
            // the box's own handler.
            static_cast<juce::Component*> (box)->keyPressed (key);
            MessageLoop::runUntil ([&] { return boxes.getOpenBox() != box; }, 1000);
        }

        /** The box's buttons, left to right. */
        static std::vector<juce::TextButton*> buttonsOf (juce::AlertWindow& box)
        {
            std::vector<juce::TextButton*> buttons;

            for (auto* child : box.getChildren())
                if (auto* b = dynamic_cast<juce::TextButton*> (child))
                    buttons.push_back (b);

            // Children come in stacking order, which says nothing about where they stand, so the
            // buttons are sorted by their x position.
            std::sort (buttons.begin(), buttons.end(), [] (auto* a, auto* b) { return a->getX() < b->getX(); });
            return buttons;
        }

        static MessageBoxes::Question question (MessageBoxes::DefaultButton defaultButton = MessageBoxes::DefaultButton::ok)
        {
            return { juce::MessageBoxIconType::InfoIcon, "Halvorn Firmware Updater", "Update in progress.", "OK", "Cancel", defaultButton };
        }

        OnScreenMessageBoxes boxes;
    };

    const juce::KeyPress returnKey (juce::KeyPress::returnKey);
    const juce::KeyPress escapeKey (juce::KeyPress::escapeKey);
}

TEST_F (OnScreenMessageBoxesTest, ANewerBoxReplacesTheOpenOneInFrontWithTheFocus)
{
    boxes.showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, "Firmware Update Complete", "Your Halvorn will reset itself when ready to be used.", "OK");
    // A SafePointer turns null when its component is deleted, so the test can tell a deleted box
    // from one merely hidden. A raw pointer would dangle and could not be compared with null to
    // any purpose.
    const juce::Component::SafePointer<juce::AlertWindow> complete (boxes.getOpenBox());
    ASSERT_NE (complete, nullptr);

    boxes.showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Firmware Not Confirmed", "Your Halvorn did not come back.", "OK");
    MessageLoop::dispatchPending();

    EXPECT_EQ (complete, nullptr) << "the contradicted box is gone";
    // Counted on the desktop and not through getOpenBox(), so that an older box left behind would
    // show up as a second entry.
    const auto onScreen = boxesOnScreen();
    ASSERT_EQ (onScreen.size(), 1u);

    auto* warning = onScreen.front();
    EXPECT_EQ (warning, boxes.getOpenBox());
    EXPECT_EQ (warning->getName(), "Firmware Not Confirmed");
    EXPECT_TRUE (warning->isCurrentlyModal());
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), warning);

    // The warning's own OK is the one that answers, from the keyboard too.
    press (returnKey);
    EXPECT_EQ (boxes.getOpenBox(), nullptr);
    EXPECT_TRUE (boxesOnScreen().empty());
}

TEST_F (OnScreenMessageBoxesTest, ReturnAnswersTheDefaultButtonAndEscapeCancels)
{
    using Answer = MessageBoxes::Answer;
    using Default = MessageBoxes::DefaultButton;

    struct Case
    {
        Default defaultButton;
        juce::KeyPress key;
        Answer expected;
    };

    // Return follows the default button, while Escape cancels whichever button is the default. The
    // second and third rows tell the two keys apart: with OK as default Escape still cancels, and
    // with Cancel as default Return does not give OK.
    const Case cases[] = {
        { Default::ok, returnKey, Answer::ok },
        { Default::ok, escapeKey, Answer::cancel },
        { Default::cancel, returnKey, Answer::cancel },
        { Default::cancel, escapeKey, Answer::cancel },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.defaultButton == Default::ok ? "OK default, " : "Cancel default, ") + c.key.getTextDescription());

        // Made anew for each case, so an answer from the previous case cannot pass for this one.
        // Empty means that no answer has come, which none of the Answer values could express.
        std::optional<Answer> answer;
        boxes.ask (question (c.defaultButton), [&] (Answer a) { answer = a; });

        // The default button comes first.
        auto* box = boxes.getOpenBox();
        ASSERT_NE (box, nullptr);
        const auto buttons = buttonsOf (*box);
        ASSERT_EQ (buttons.size(), 2u);
        // With Cancel as the default, Cancel stands leftmost; with OK as the default, OK does.
        EXPECT_EQ (buttons.front()->getButtonText(), c.defaultButton == Default::ok ? "OK" : "Cancel");

        press (c.key);
        ASSERT_TRUE (answer.has_value());
        EXPECT_EQ (*answer, c.expected);
    }
}

TEST_F (OnScreenMessageBoxesTest, AReplacedQuestionHearsSoAndWhoWaitsForNoBoxWaitsForTheNewOne)
{
    std::optional<MessageBoxes::Answer> answer;
    boxes.ask (question(), [&] (MessageBoxes::Answer a) { answer = a; });

    auto noBox = false;
    boxes.callWhenNoBoxIsOpen ([&] { noBox = true; });
    EXPECT_FALSE (noBox);

    boxes.showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, "Firmware Update Complete", "Your Halvorn will reset itself when ready to be used.", "OK");
    // No messages are dispatched between the new box and this check, so the replaced question must
    // get its answer inside showMessageBoxAsync().
    ASSERT_TRUE (answer.has_value());
    EXPECT_EQ (*answer, MessageBoxes::Answer::replaced);
    // Gives a callback queued by the replacement its chance to run, so that the check after it
    // would catch one fired between the two boxes.
    MessageLoop::dispatchPending();
    EXPECT_FALSE (noBox) << "the result is still to be read";

    press (escapeKey);
    EXPECT_TRUE (noBox);

    auto atOnce = false;
    boxes.callWhenNoBoxIsOpen ([&] { atOnce = true; });
    // With no box open the callback runs inside the call, before any message is dispatched.
    EXPECT_TRUE (atOnce);
}

TEST_F (OnScreenMessageBoxesTest, EachIconIsDrawnWholeAndClearOfTheText)
{
    for (const auto icon : { juce::MessageBoxIconType::InfoIcon, juce::MessageBoxIconType::WarningIcon, juce::MessageBoxIconType::QuestionIcon })
    {
        SCOPED_TRACE ((int) icon);
        // The box of the previous round is still unanswered and is replaced by this one, so
        // getOpenBox() gives the box with the current icon.
        boxes.showMessageBoxAsync (icon, "Firmware Not Confirmed",
                                   "Your Halvorn did not come back reporting Halvorn Control: 1.05 within 20 seconds. "
                                   "The firmware may not have been written whole.",
                                   "OK");
        auto* box = boxes.getOpenBox();
        ASSERT_NE (box, nullptr);

        // At scale 1 one image pixel is one unit of the box's coordinates, so the button's bounds
        // can be compared with pixel positions directly.
        const auto shot = box->createComponentSnapshot (box->getLocalBounds(), true, 1.0f);
        const auto background = box->findColour (juce::AlertWindow::backgroundColourId);
        const auto text = box->findColour (juce::AlertWindow::textColourId);

        // The text's edges blend its colour into the background by the same share in each
        // channel; the icon's tint does not.
        const auto sharesOf = [&] (juce::Colour c)
        {
            const auto share = [] (juce::uint8 value, juce::uint8 from, juce::uint8 to)
            {
                // How far a channel has moved from background to text: from 50 to 250, a value of
                // 150 gives 100 / 200 = 0.5. Values outside the two ends give shares below 0 or
                // above 1. Equal ends would divide by zero and count as 0.
                return to == from ? 0.0f : (float) (value - from) / (float) (to - from);
            };

            return std::array<float, 3> { share (c.getRed(), background.getRed(), text.getRed()),
                                          share (c.getGreen(), background.getGreen(), text.getGreen()),
                                          share (c.getBlue(), background.getBlue(), text.getBlue()) };
        };

        const auto spreadOf = [] (const std::array<float, 3>& shares)
        {
            // Shares of 0.5, 0.5 and 0.5 spread by 0, as a text edge does; 0.9, 0.4 and 0.1 spread
            // by 0.8, which is taken for the icon. The limit of 0.15 leaves room for rounding in
            // the blend.
            return *std::max_element (shares.begin(), shares.end()) - *std::min_element (shares.begin(), shares.end());
        };

        const auto isIconColour = [&] (juce::Colour c) { return spreadOf (sharesOf (c)) > 0.15f; };

        // Mostly the text's colour: the figures' cores, not the edges the icon's cut-out leaves.
        const auto isTextColour = [&] (juce::Colour c)
        {
            const auto shares = sharesOf (c);
            // One channel can speak for the three, since the others lie within 0.15 of it: if red
            // is above 0.5, green and blue are above 0.35.
            return spreadOf (shares) <= 0.15f && shares[0] > 0.5f;
        };

        juce::Rectangle<int> iconPixels;
        // Starts one past the last column, so the first text pixel found lowers it.
        auto textLeft = shot.getWidth();

        const auto buttonArea = buttonsOf (*box).front()->getBounds();

        // Inside the frame, above the button.
        for (int y = 3; y < (int) ((float) shot.getHeight() * 0.6f); ++y)
        {
            for (int x = 3; x < shot.getWidth() - 3; ++x)
            {
                const auto c = shot.getPixelAt (x, y);

                // The button's label could pass for text and pull textLeft to the left, so its
                // area is left out.
                if (c == background || buttonArea.contains (x, y))
                    continue;

                if (isIconColour (c))
                    iconPixels = iconPixels.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : iconPixels.getUnion ({ x, y, 1, 1 });
                else if (isTextColour (c))
                    textLeft = std::min (textLeft, x);
            }
        }

        ASSERT_FALSE (iconPixels.isEmpty());
        EXPECT_GE (iconPixels.getY(), 10) << "whole below the top edge: " << iconPixels.toString();
        EXPECT_GE (iconPixels.getX(), 10) << "whole right of the left edge: " << iconPixels.toString();
        EXPECT_GE (iconPixels.getWidth(), 40) << iconPixels.toString();
        // getRight() is one past the last icon column, so at least one clear column is required:
        // an icon ending at column 50 gives 51, and the text may start at 52 at the earliest.
        EXPECT_LT (iconPixels.getRight(), textLeft) << "clear of the text: " << iconPixels.toString();
    }
}
