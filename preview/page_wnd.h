// The preview's page view: one recorded page rendered into an off-screen
// image the size of the page at the current zoom, copied to the screen on
// every paint.
#ifndef KESTA_PREVIEW_PAGE_WND_H
#define KESTA_PREVIEW_PAGE_WND_H

#include <QImage>
#include <QWidget>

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

    int ViewWidth() const { return viewWidth; }
    int ViewHeight() const { return viewHeight; }
    // Times the page was rendered (not merely painted).
    int RenderCount() const { return renderCount; }
    // The off-screen page; empty until the first size, and null when the
    // view is too large for one.
    const QImage* Bitmap() const { return bitmap ? &*bitmap : nullptr; }

    // An off-screen page above this many bytes is not made: the view then
    // stays blank, as a bitmap the system cannot create would leave it.
    static constexpr qsizetype kMaxBitmapBytes = qsizetype{256} << 20;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int viewWidth = 0;
    int viewHeight = 0;
    std::optional<QImage> bitmap;
    int renderCount = 0;
};

}  // namespace kesta::qt

#endif
