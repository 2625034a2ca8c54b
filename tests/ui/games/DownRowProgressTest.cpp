// The download row's progress bar painted into an image: the track as the skin image lays it out,
// and a fill that covers nothing at 0 % and grows in proportion from there.
#include "ui/games/DownRowProgress.h"

#include <gtest/gtest.h>

#include "ui/skin/SkinResources.h"
#include "ui/skin/TestCanvas.h"

namespace ld {
namespace {

constexpr int kWidth = 316; // the row's bar: from 447 to 131 pixels left of the row's right edge
constexpr int kHeight = 19;

// The empty track straight from skin 149: columns 0-19 are its left end, 20-39 its right end and
// column 20 its body.
void PaintEmptyTrack(CDC& dc, const CSkinImage& image) {
    const int right = kZProgressStyle.rightEnd;
    image.DrawPart(dc.Cr(), {0, 0, 20, kHeight}, {0, 0, 20, kHeight});
    image.DrawPart(dc.Cr(), {kWidth - right, 0, 20, kHeight}, {20, 0, 20, kHeight});
    image.DrawPart(dc.Cr(), {20, 0, kWidth - right - 20, kHeight}, {20, 0, 1, kHeight});
}

// Columns in [from, to) where `bar` differs from `track` in any row.
int ChangedColumns(test::CTestCanvas& bar, test::CTestCanvas& track, int from, int to) {
    int changed = 0;
    for (int x = from; x < to; ++x) {
        bool differs = false;
        for (int y = 0; y < kHeight && !differs; ++y)
            differs = bar.At(x, y) != track.At(x, y);
        changed += differs;
    }
    return changed;
}

TEST(DownRowProgress, FillGrowsFromNothingInProportion) {
    const CSkinImage* image = CSkinShared::Image(149);
    ASSERT_NE(image, nullptr);
    test::CTestCanvas track(kWidth, kHeight, RGB(21, 28, 35));
    PaintEmptyTrack(track.Dc(), *image);
    // The fill's full reach: the skin's full fill (the bar less its span) and both caps.
    const int full = kWidth - kZProgressStyle.fillSpan + 2 * CDownRowProgress::kCapWidth;
    const int textLeft = kWidth - kZProgressStyle.textOffset - 8;
    const struct {
        int64_t done; // of 10000
    } cases[] = {{0}, {50}, {100}, {200}, {500}, {2500}, {5000}, {9900}};
    for (const auto& c : cases) {
        CDownRowProgress bar;
        bar.Create({0, 0, kWidth, kHeight}, 0);
        bar.SetRange(0, 10000);
        bar.SetPos(c.done);
        test::CTestCanvas canvas(kWidth, kHeight, RGB(21, 28, 35));
        bar.Paint(canvas.Dc());
        const int expected = static_cast<int>(c.done * full / 10000);
        EXPECT_EQ(bar.FilledExtent(kWidth), expected) << c.done;
        const int changed = ChangedColumns(canvas, track, 0, textLeft);
        // The caps' outermost columns may match the track's colour.
        EXPECT_LE(changed, expected) << c.done;
        EXPECT_GE(changed, expected - 4) << c.done;
        // Nothing of the fill before its start or past its extent.
        EXPECT_EQ(ChangedColumns(canvas, track, 0, CDownRowProgress::kFillLeft), 0) << c.done;
        EXPECT_EQ(ChangedColumns(canvas, track, CDownRowProgress::kFillLeft + expected, textLeft), 0) << c.done;
    }
}

} // namespace
} // namespace ld
