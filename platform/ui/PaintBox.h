#pragma once
// The drawing area: a fixed 500 x 500 canvas of single pixels and one-pixel black lines.
// Pixels go straight into a buffer of the area's own that is painted 1:1; a write only asks for
// one repaint, which happens when the event loop next runs.
// The keyboard reaches it too: while it has the focus, a cell cursor, drawn as an outline over
// the picture and never into it, moves with the arrow keys, and Enter and Space press the left and
// right buttons on the cursor's cell. It tells assistive technology what it shows.
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

class PaintBox : public QWidget {
    Q_OBJECT
public:
    static constexpr int Size = 500;

    explicit PaintBox(QWidget* parent = nullptr);

    // A single pixel as set, for the log of writes (logPixels).
    struct PixelWrite {
        int x;
        int y;
        QRgb color;
    };

    void setPixel(int x, int y, QRgb color)
    {
        if (x < clip_.left() || x > clip_.right() || y < clip_.top() || y > clip_.bottom())
            return;
        if (lent_) [[unlikely]]
            takeBack();
        pixels_[y * Size + x] = color;
        if (pixelLog_)
            pixelLog_->push_back({x, y, color});
        if (!updatePending_)
            scheduleUpdate();
    }
    QRgb pixel(int x, int y) const;

    // setPixel for many pixels of one colour in a row, as a Run lands: the clip, the pixels and
    // the log are read once, into the pen, instead of at every pixel (a pixel's store could alias
    // them, so the compiler would reload them). The repaint is asked for once, when the pen is
    // put away, whether or not a pixel fell inside the clip: an extra repaint costs less than
    // keeping count at every pixel. Nothing else may draw on the area, or take its image(), while
    // a pen is out.
    class Pen {
    public:
        Pen(PaintBox& box, QRgb color)
            : box_(box)
            , pixels_(box.ownPixels())
            , log_(box.pixelLog_)
            , left_(box.clip_.left())
            , right_(box.clip_.right())
            , top_(box.clip_.top())
            , bottom_(box.clip_.bottom())
            , color_(color)
        {
        }
        Pen(const Pen&) = delete;
        Pen& operator=(const Pen&) = delete;
        ~Pen()
        {
            if (!box_.updatePending_)
                box_.scheduleUpdate();
        }
        // MayLog false: the caller has seen that the area keeps no log (logsPixels), and a loop
        // then holds no call that would spill its values from the registers. MayClip false: the
        // caller has seen that nothing is clipped (clipsNothing) and plots inside the area only.
        template <bool MayLog = true, bool MayClip = true>
        void plot(int x, int y)
        {
            if constexpr (MayClip)
                if (x < left_ || x > right_ || y < top_ || y > bottom_)
                    return;
            pixels_[y * Size + x] = color_;
            if constexpr (MayLog)
                if (log_) [[unlikely]]
                    logWrite(x, y);
        }

    private:
        // Out of line, so that the log's growth does not keep plot() from being inlined.
        [[gnu::noinline, gnu::cold]] void logWrite(int x, int y) { log_->push_back({x, y, color_}); }

        PaintBox& box_;
        QRgb* const pixels_;
        std::vector<PixelWrite>* const log_;
        const int left_;
        const int right_;
        const int top_;
        const int bottom_;
        const QRgb color_;
    };

    // Sets every pixel (x, y) to colourAt(x, y), and asks for one repaint: a whole picture without
    // the checks that setPixel makes for each pixel. In bands of 32 columns, row by row within a
    // band, so that both a column-major source and the row-major pixels are read and written a
    // cache line at a time.
    template <typename ColourAt>
    void setPixels(ColourAt colourAt)
    {
        // Locals, since the compiler cannot tell that writing a pixel leaves the clip alone.
        const int left = clip_.left();
        const int right = clip_.right();
        const int top = clip_.top();
        const int bottom = clip_.bottom();
        QRgb* const pixels = ownPixels();
        constexpr int Band = 32;
        using Four = QRgb __attribute__((vector_size(16)));
        for (int first = left; first <= right; first += Band) {
            const int last = std::min(first + Band - 1, right);
            for (int y = top; y <= bottom; ++y) {
                QRgb* const line = pixels + y * Size;
                int x = first;
                // Four pixels a store.
                for (; x + 3 <= last; x += 4) {
                    const Four four = {colourAt(x, y), colourAt(x + 1, y), colourAt(x + 2, y), colourAt(x + 3, y)};
                    std::memcpy(line + x, &four, sizeof four);
                }
                for (; x <= last; ++x)
                    line[x] = colourAt(x, y);
            }
        }
        if (left <= right && top <= bottom && !updatePending_)
            scheduleUpdate();
    }

    // Sets every pixel (x, y) to palette[indices[x * Size + y]], from indices in columns (as a grid
    // indexed [x][y] holds them), none above `largest` and none below 0, and asks for one repaint.
    // An index of paletteSize or more is coloured outside(index); where `largest` allows one, four
    // indices are tested at a time. In bands of columns, row by row within a band, so that the
    // columns' cache lines are read while they are in the cache; four pixels a store. Where the area
    // is clipped, as setPixels.
    template <typename Outside>
    void setPixelsFromColumns(const std::int32_t* indices, std::int32_t largest, const QRgb* palette,
                              std::int32_t paletteSize, Outside outside)
    {
        if (clip_ != QRect(0, 0, Size, Size)) {
            setPixels([&](int x, int y) {
                const std::int32_t index = indices[x * Size + y];
                return index < paletteSize ? palette[index] : outside(index);
            });
            return;
        }
        if (largest < paletteSize)
            setColumnsInBands<false>(indices, palette, paletteSize, outside);
        else
            setColumnsInBands<true>(indices, palette, paletteSize, outside);
        if (!updatePending_)
            scheduleUpdate();
    }

    // Lines in the one-pixel solid black pen; like the pen of a GDI canvas, a line leaves out
    // its end point, where the next line starts.
    void moveTo(int x, int y);
    void lineTo(int x, int y);

    // Fills the whole area with the window's background colour.
    void erase();
    // What the area shows. The image shares the area's buffer until either side is next written,
    // which then gets a copy of its own first: no write lands in an image handed out, and an image
    // that is only read (encoded, painted) costs no copy.
    QImage image() const;

    // The single pixels set from now on, in order, appended to `log` (nullptr stops): a video
    // shows a Run's landings appearing one after another.
    void logPixels(std::vector<PixelWrite>* log) { pixelLog_ = log; }
    bool logsPixels() const { return pixelLog_ != nullptr; }
    // Whether every pixel of the area may be drawn on now, as outside a paint (PaintClip).
    bool clipsNothing() const { return clip_ == QRect(0, 0, Size, Size); }

    // The cell the keyboard works on: where the pointer was last over the area, or where the keys
    // moved it; (0, 0) at start.
    QPoint cursorCell() const { return cursor_; }
    // What assistive technology reads as the area's description, asked afresh whenever it is read.
    void setDescriber(std::function<QString()> describe);
    QString description() const;
    // Tells assistive technology when the description differs from what it was last told.
    void announceDescription();

    // While the window paints a region, drawing on the area is limited to that region, as on a
    // canvas whose window is being painted.
    class PaintClip {
    public:
        PaintClip(PaintBox* box, const QRect& rectInBox);
        ~PaintClip();
        PaintClip(const PaintClip&) = delete;
        PaintClip& operator=(const PaintClip&) = delete;

    private:
        PaintBox* box_;
        QRect saved_;
    };

signals:
    // Also sent by Enter (the left button) and Space (the right one) on the cursor's cell.
    void mousePressed(Qt::MouseButton button, int x, int y);
    void mouseMoved(int x, int y);
    void cursorMoved(int x, int y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // setPixelsFromColumns on the whole area; Checked where an index may be paletteSize or more.
    template <bool Checked, typename Outside>
    void setColumnsInBands(const std::int32_t* indices, const QRgb* palette, std::int32_t paletteSize, Outside outside)
    {
        constexpr int Band = 20;
        static_assert(Size % Band == 0 && Band % 4 == 0);
        // Four indices below a power of two not above paletteSize have no bit of it or above set.
        const auto highBits = ~((std::uint32_t{1} << std::bit_width(static_cast<std::uint32_t>(paletteSize) >> 1)) - 1);
        using Four = QRgb __attribute__((vector_size(16)));
        QRgb* const pixels = ownPixels();
        for (int first = 0; first < Size; first += Band) {
            const std::int32_t* column = indices + first * Size;
            QRgb* line = pixels + first;
            for (int y = 0; y < Size; ++y, ++column, line += Size) {
#pragma GCC unroll 32
                for (int x = 0; x < Band; x += 4) {
                    const std::int32_t* const at = column + x * Size;
                    const std::int32_t a = at[0], b = at[Size], c = at[2 * Size], d = at[3 * Size];
                    Four four;
                    if (!Checked || ((static_cast<std::uint32_t>(a | b | c | d) & highBits) == 0)) [[likely]] {
                        four = Four{palette[a], palette[b], palette[c], palette[d]};
                    } else {
                        const auto colourOf = [&](std::int32_t index) {
                            return index < paletteSize ? palette[index] : outside(index);
                        };
                        four = Four{colourOf(a), colourOf(b), colourOf(c), colourOf(d)};
                    }
                    std::memcpy(line + x, &four, sizeof four);
                }
            }
        }
    }

    void scheduleUpdate();
    // The buffer, to be written: a copy of its own first if an image from image() still shares it.
    QRgb* ownPixels()
    {
        if (lent_) [[unlikely]]
            takeBack();
        return pixels_;
    }
    [[gnu::noinline]] void takeBack();
    void followPointer(QPoint at);
    void moveCursor(QPoint to);
    QRect cursorOutline() const;

    // One row after another, Size pixels each, in QImage::Format_RGB32: the bits of `store_`, which
    // image() hands out as a shared copy (lent_) until the next write.
    QImage store_;
    QRgb* pixels_;
    mutable bool lent_ = false;
    std::vector<PixelWrite>* pixelLog_ = nullptr;
    QRect clip_{0, 0, Size, Size};
    QPoint penPosition_;
    bool updatePending_ = false;
    QPoint cursor_{0, 0};
    std::function<QString()> describe_;
    QString announced_;
    bool focusChanged_ = false;
};

} // namespace platform
