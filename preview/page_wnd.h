// SPDX-License-Identifier: Apache-2.0
// The preview's page view: one recorded page rendered into an off-screen
// image the size of the page at the current zoom, copied to the screen on
// every paint.  A page too large for one image is drawn part by part, each
// paint rendering only what it shows.
#ifndef KESTA_PREVIEW_PAGE_WND_H
#define KESTA_PREVIEW_PAGE_WND_H

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <optional>

namespace kesta {
class RecordedPages;
}

namespace kesta::qt {

class PageWnd : public QWidget {
public:
    PageWnd();
    ~PageWnd() override;
    PageWnd(const PageWnd&) = delete;
    PageWnd& operator=(const PageWnd&) = delete;

    // Renders the page that pageSource names at the zoom that zoomSource
    // holds and shows it at once.
    void Redraw();

    // Set by the dialog before the view is first sized; not owned.
    RecordedPages* pages = nullptr;
    const double* zoomSource = nullptr;
    const int* pageSource = nullptr;
    // The job's page is set up: drawn framed on its paper as it prints.
    bool setUp = false;

    int ViewWidth() const { return viewWidth; }
    int ViewHeight() const { return viewHeight; }
    // Times the page, or a part of it, was rendered (not merely painted).
    int RenderCount() const { return renderCount; }
    // The off-screen page; null before the first size and while the page
    // is drawn part by part.
    const QImage* Bitmap() const { return bitmap ? &*bitmap : nullptr; }

    // An off-screen page above this many bytes is not made: the page is then
    // rendered part by part as it is painted.
    static constexpr qsizetype kMaxBitmapBytes = qsizetype{256} << 20;

    // A page set up is drawn at the PDF's resolution in bands of about this
    // many bytes each, and scaled down to the screen.
    static constexpr std::int64_t kSetUpBandBytes = std::int64_t{16} << 20;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool CanRender() const;
    // An image of size (logical pixels) at the screen's pixel ratio.
    QImage NewImage(QSize size) const;
    // The page's part from origin on, into image.
    void RenderInto(QImage& image, QPoint origin);
    void RenderSetUpInto(QImage& image, QPoint origin);

    int viewWidth = 0;
    int viewHeight = 0;
    bool sized = false;
    bool partByPart = false;
    std::optional<QImage> bitmap;
    int renderCount = 0;
};

}  // namespace kesta::qt

#endif
