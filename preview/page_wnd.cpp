#include "preview/page_wnd.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include <cmath>

#include "platform/qt/qt_device_context.h"
#include "platform/recorded_pages.h"

namespace kesta::qt {

namespace {

// The renderer converts inch/1000 with the image's resolution, which must be
// the screen's for the page to come out at its size on the screen.
int DotsPerMeter(int dpi) { return static_cast<int>(std::lround(dpi / 0.0254)); }

}  // namespace

PageWnd::PageWnd() {
    // The view covers itself with the page; nothing below needs drawing.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

PageWnd::~PageWnd() = default;

void PageWnd::Redraw() {
    if (!bitmap || bitmap->isNull() || pages == nullptr || zoomSource == nullptr ||
        pageSource == nullptr)
        return;
    bitmap->fill(Qt::white);
    {
        QPainter painter(&*bitmap);
        QtDeviceContext dc(painter);
        // Two cells in from the left, line 1 in the first row.
        pages->RenderPage(dc, 2, 0, *pageSource, *zoomSource);
    }
    ++renderCount;
    if (isVisible()) repaint();
}

void PageWnd::paintEvent(QPaintEvent* event) {
    if (!bitmap || bitmap->isNull()) return;
    QPainter painter(this);
    const QRect r = event->rect();
    painter.drawImage(r.topLeft(), *bitmap, r);
}

void PageWnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    viewWidth = event->size().width();
    viewHeight = event->size().height();
    bitmap.reset();
    const qsizetype bytes = qsizetype{viewWidth} * viewHeight * 4;
    if (viewWidth > 0 && viewHeight > 0 && bytes <= kMaxBitmapBytes) {
        bitmap.emplace(viewWidth, viewHeight, QImage::Format_RGB32);
        bitmap->setDotsPerMeterX(DotsPerMeter(logicalDpiX()));
        bitmap->setDotsPerMeterY(DotsPerMeter(logicalDpiY()));
    } else {
        bitmap.emplace();
    }
    Redraw();
}

}  // namespace kesta::qt
