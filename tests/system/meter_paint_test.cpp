// The meter control inside the main dialog on the host desktop: its
// messages and what one paint draws.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/catalog.h"
#include "base/text.h"
#include "resources/resource_numbers.h"
#include "tests/support/engine_scene.h"
#include "tests/support/wide_text.h"
#include "ui/main_dialog.h"
#include "ui/meter.h"

using namespace kestra_test;

namespace {

// The template's meter is 218 by 12 dialog units: 327 by 19 pixels on the
// host, where a letter is 13 pixels high, so the text sits at (163, 1).
const char kNavy[] = "800000";
const char kWhite[] = "ffffff";

class MeterControl : public testing::Test {
protected:
    void SetUp() override {
        prepareEngine("Z:\\pkg\\setup.exe");
        registerMeterClass(NULL);
    }

    // Runs fn(meter) while the main dialog is up.
    void withMeter(const std::function<void(HWND)>& fn) {
        host::Action a;
        a.kind = host::Action::Call;
        a.call = [&] { fn(GetDlgItem(host::topDialog(), ID_METER)); };
        host::queueAction(a);
        std::vector<unsigned char> block(MAIN_TEMPLATE_BLOCK);
        std::memcpy(block.data(), mainDialogTemplate(), MAIN_TEMPLATE_BLOCK);
        DialogBoxIndirectParamA(NULL, (LPCDLGTEMPLATEA)block.data(), NULL, mainDialogProc, 0);
    }

    // Shows the meter, sets range and position, and returns what the
    // repaint drew.
    std::vector<std::string> paint(unsigned range, unsigned position) {
        std::vector<std::string> drawn;
        withMeter([&](HWND meter) {
            ShowWindow(meter, SW_SHOW);
            SendMessageA(meter, METER_SETRANGE, range, 0);
            host::clearTrace();
            SendMessageA(meter, METER_SETPOS, position, 0);
            for (const std::string& line : host::trace())
                if (line.rfind("ExtTextOut", 0) == 0) drawn.push_back(line);
        });
        return drawn;
    }
};

std::string drawing(int x, int y, const std::string& rect, const char* background, const char* text,
                    const std::string& shown) {
    return "ExtTextOut " + std::to_string(ID_METER) + " " + std::to_string(x) + " " + std::to_string(y) + " 0x6 " +
           rect + " " + background + " " + text + " " + shown;
}

TEST_F(MeterControl, StartsHalfFullAndKeepsSixteenBitValues) {
    withMeter([](HWND meter) {
        EXPECT_EQ(SendMessageA(meter, METER_GETRANGE, 0, 0), 100);
        EXPECT_EQ(SendMessageA(meter, METER_GETPOS, 0, 0), 50);
        EXPECT_EQ(SendMessageA(meter, WM_GETDLGCODE, 0, 0), DLGC_STATIC);
        EXPECT_EQ(SendMessageA(meter, METER_SETRANGE, 0x12345, 0), 0);
        EXPECT_EQ(SendMessageA(meter, METER_GETRANGE, 0, 0), 0x2345);
        SendMessageA(meter, METER_SETPOS, 0xFFFF, 0);
        EXPECT_EQ(SendMessageA(meter, METER_GETPOS, 0, 0), 0xFFFF);
    });
}

struct PaintCase {
    const char* label;
    unsigned range;
    unsigned position;
    int fillRight;
};

class MeterPaint : public MeterControl, public testing::WithParamInterface<PaintCase> {};

// The filled part in white on navy, the rest in navy on white, the same
// centred text over both.
TEST_P(MeterPaint, DrawsTheTextTwiceSplitAtTheFill) {
    const PaintCase& c = GetParam();
    textCopy(sfx.outputPath, ENTRY_PATH_BUFFER, WSTR("Z:\\out\\sub\\file.txt"));
    std::vector<std::string> expected = {
        drawing(163, 1, "0,0," + std::to_string(c.fillRight) + ",19", kNavy, kWhite, "Unzipping file.txt"),
        drawing(163, 1, std::to_string(c.fillRight) + ",0,327,19", kWhite, kNavy, "Unzipping file.txt"),
    };
    EXPECT_EQ(paint(c.range, c.position), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MeterPaint,
    testing::Values(PaintCase{"Half", 100, 50, 163}, PaintCase{"Empty", 100, 0, 0}, PaintCase{"Full", 100, 100, 327},
                    PaintCase{"RangeZero", 0, 77, 0}, PaintCase{"PastTheRange", 100, 150, 327},
                    PaintCase{"OddRange", 7, 3, 140}),
    [](const testing::TestParamInfo<PaintCase>& info) { return std::string(info.param.label); });

TEST_F(MeterControl, BeforeAnyEntryTheTextIsUnzippingAlone) {
    std::vector<std::string> drawn = paint(100, 0);
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[1], drawing(163, 1, "0,0,327,19", kWhite, kNavy, "Unzipping "));
}

TEST_F(MeterControl, UsesASixPointFontAndReleasesIt) {
    host::setLogPixelsY(120);
    unsigned live = 0;
    withMeter([&](HWND meter) {
        ShowWindow(meter, SW_SHOW);
        live = host::liveGdiObjects();
        host::clearTrace();
        SendMessageA(meter, METER_SETPOS, 10, 0);
        EXPECT_EQ(host::liveGdiObjects(), live);
    });
    EXPECT_TRUE(host::count("CreateFontIndirect -10 128 MS Sans Serif") > 0);
    // Sized for the paint DC's device: no other DC is made for it.
    EXPECT_EQ(host::count("CreateDC"), 0u);
}

TEST_F(MeterControl, PaintsWithoutItsFont) {
    host::setFontCreationFails(true);
    EXPECT_EQ(paint(100, 50).size(), 2u);
}

TEST_F(MeterControl, UnmeasuredTextIsDrawnOnceOverTheRestAtTheTop) {
    host::setTextMeasureFails(true);
    std::vector<std::string> expected = {drawing(163, 0, "163,0,327,19", kWhite, kNavy, "Unzipping ")};
    EXPECT_EQ(paint(100, 50), expected);
}

}  // namespace
