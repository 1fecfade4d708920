// The abort poll after each output write: which messages ask "Abort unzip
// operation?", which are dropped and which are passed on.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/engine_scene.h"
#include "ui/message_boxes.h"

using namespace kestra_test;

namespace {

// Where the message is posted: the dialog itself, its control with id 1, or the control with id 1
// of a second dialog.
enum class Target { Dialog, Button, OtherDialogButton };

struct PollCase {
    const char* what;
    UINT message;
    LPARAM lParam;
    Target target;
    // True when the poll asks the question and, given the queued yes, reports an abort.
    bool asks;
    bool dispatched;  // reaches the dialog procedure
};

// Bit 31 of a character message's lParam decides between asking and dropping. Key release and
// right click reach the dialog procedure; mouse moves and clicks on the other dialog are dropped
// silently.
const PollCase kCases[] = {
    {"key press on the dialog", WM_KEYDOWN, 0x001C0001, Target::Dialog, true, false},
    {"click on a button", WM_LBUTTONDOWN, 0, Target::Button, true, false},
    {"double click", WM_LBUTTONDBLCLK, 0, Target::Dialog, true, false},
    {"click on the title bar", WM_NCLBUTTONDOWN, 0, Target::Dialog, true, false},
    {"double click on the title bar", WM_NCLBUTTONDBLCLK, 0, Target::Dialog, true, false},
    {"list key", WM_VKEYTOITEM, 0, Target::Dialog, true, false},
    {"character with bit 31 set", WM_CHAR, (LPARAM)0x80000001u, Target::Dialog, true, false},
    {"character with bit 31 clear", WM_CHAR, 0x00000001, Target::Dialog, false, false},
    {"key release", WM_KEYUP, (LPARAM)0xC01C0001u, Target::Dialog, false, true},
    {"right click", WM_RBUTTONDOWN, 0, Target::Dialog, false, true},
    {"mouse move", WM_MOUSEMOVE, 0, Target::Dialog, false, false},
    {"click on another window", WM_LBUTTONDOWN, 0, Target::OtherDialogButton, false, false},
};

class AbortPollTest : public ::testing::TestWithParam<PollCase> {
protected:
    void SetUp() override { prepareEngine(); }
};

// Whether the dialog procedure received the message, according to dialogMessages.
bool seen(UINT message) {
    const std::vector<UINT>& m = dialogMessages();
    return std::find(m.begin(), m.end(), message) != m.end();
}

TEST_P(AbortPollTest, AnswersYesOnlyToRequestsOnTheDialog) {
    const PollCase& c = GetParam();
    // Queues the answer for the next message box, so every asking case ends in an abort.
    host::queueAnswer(IDYES);
    bool aborted = false;
    HWND main = nullptr;
    runInDialog([&](HWND dialog) {
        main = dialog;
        // One message is posted and the poll runs once, so each case tests a single message.
        auto postAndPoll = [&](HWND window) {
            PostMessageA(window, c.message, 0, c.lParam);
            aborted = pollForAbort();
        };
        if (c.target == Target::Dialog) postAndPoll(dialog);
        if (c.target == Target::Button) postAndPoll(GetDlgItem(dialog, 1));
        if (c.target == Target::OtherDialogButton)
            runInDialog([&](HWND other) { postAndPoll(GetDlgItem(other, 1)); }, false);
    });
    EXPECT_EQ(c.asks, aborted);
    // ASSERT comes first so that reading box [0] below is only reached when a box exists.
    ASSERT_EQ(c.asks ? 1u : 0u, host::messageBoxes().size());
    if (c.asks) {
        const host::MessageBoxRecord& box = host::messageBoxes()[0];
        EXPECT_EQ("Abort unzip operation?", box.text);
        EXPECT_EQ("Kestra Self-Extractor", box.caption);
        // MB_DEFBUTTON2 makes No the default answer.
        EXPECT_EQ((UINT)(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2), box.type);
        EXPECT_EQ(main, box.owner);
    }
    EXPECT_EQ(c.dispatched, seen(c.message));
}

INSTANTIATE_TEST_SUITE_P(Messages, AbortPollTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PollCase>& info) {
                             // Keeps only letters and digits for the test name; for example, "key
                             // press on the dialog" becomes "keypressonthedialog".
                             std::string name;
                             for (const char* p = info.param.what; *p; ++p)
                                 if (isalnum((unsigned char)*p)) name += *p;
                             return name;
                         });

class AbortPollQueueTest : public ::testing::Test {
protected:
    void SetUp() override { prepareEngine(); }
};

TEST_F(AbortPollQueueTest, NoAnswerContinuesAndLaterMessagesWait) {
    // Answering no makes the poll return false.
    host::queueAnswer(IDNO);
    runInDialog([&](HWND dialog) {
        PostMessageA(dialog, WM_MOUSEMOVE, 0, 0);
        // The mouse move ahead of the key press is dropped. The key press asks the question and
        // never reaches the dialog.
        PostMessageA(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
        PostMessageA(dialog, WM_KEYUP, VK_ESCAPE, 0);
        host::clearTrace();
        EXPECT_FALSE(pollForAbort());
        EXPECT_EQ(1u, host::messageBoxes().size());
        // The wait cursor is set once during the poll that asked.
        EXPECT_EQ(1u, host::count("SetCursor wait"));
        EXPECT_FALSE(seen(WM_KEYUP)) << "the poll returns at the question";
        // The second poll passes on the key release that the first poll left waiting.
        EXPECT_FALSE(pollForAbort());
        EXPECT_TRUE(seen(WM_KEYUP));
        EXPECT_FALSE(seen(WM_KEYDOWN));
        EXPECT_EQ(1u, host::messageBoxes().size());
    });
}

TEST_F(AbortPollQueueTest, EmptyQueueLooksOnceAtItsState) {
    runInDialog([&](HWND) {
        host::clearTrace();
        EXPECT_FALSE(pollForAbort());
        // With nothing queued, the poll checks the queue state once and never peeks.
        EXPECT_EQ(1u, host::count("GetQueueStatus"));
        EXPECT_EQ(0u, host::count("PeekMessage"));
    });
}

// Whatever kind of message waits, the poll retrieves it: a timer that is
// due and a posted message are passed on, not left waiting.
TEST_F(AbortPollQueueTest, TimersAndPostedMessagesWaitingArePassedOn) {
    runInDialog([&](HWND dialog) {
        SetTimer(dialog, 77, 10, nullptr);
        // Moving the clock by the timer's 10 ms makes the timer due before the poll.
        host::advanceTime(10);
        PostMessageA(dialog, WM_USER + 5, 0, 0);
        EXPECT_FALSE(pollForAbort());
        EXPECT_TRUE(seen(WM_TIMER));
        EXPECT_TRUE(seen(WM_USER + 5));
        host::clearTrace();
        EXPECT_FALSE(pollForAbort());
        // After the first poll, nothing is left waiting, so the second poll does not peek.
        EXPECT_EQ(0u, host::count("PeekMessage")) << "nothing is left waiting";
        KillTimer(dialog, 77);
    });
}

}  // namespace
