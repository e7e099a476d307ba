#include "preview/preview_dlg.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "platform/qt/host.h"
#include "platform/qt/qt_device_context.h"
#include "platform/recorded_pages.h"
#include "preview/preview_strings.h"

namespace kesta::qt {

namespace {

QString Text(const char* gbk) { return FromGbk(gbk); }

// trunc of a double product; out-of-range values stop at the ends of int
// instead of being undefined.
int TruncToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

int ClampToInt(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

// A maximum of a scroll range, in units of 16 pixels; the numerator is
// negative when the page fits, and division truncates toward zero.
int ScrollMax(int scaledPage, int client) {
    return ClampToInt((std::int64_t{scaledPage} + 20 - client) / 16 + 1);
}

// Delta of one scroll notification, in units.
int ScrollDelta(int code, int thumb, int pos, int max, int step) {
    switch (code) {
    case kLineUp: return pos > 0 ? -1 : 0;
    case kLineDown: return pos < max ? 1 : 0;
    case kPageUp: return pos > 0 ? -std::min(pos, step) : 0;
    case kPageDown:
        return pos < max ? ClampToInt(std::min(std::int64_t{max} - pos, std::int64_t{step})) : 0;
    case kThumbPosition:
    case kThumbTrack: return ClampToInt(std::int64_t{thumb} - pos);
    default: return 0;
    }
}

// A 1 x 1 image at the widget's resolution stands for its window context.
class ScreenContext {
public:
    explicit ScreenContext(const QWidget& widget) : image(1, 1, QImage::Format_RGB32) {
        image.setDotsPerMeterX(static_cast<int>(std::lround(widget.logicalDpiX() / 0.0254)));
        image.setDotsPerMeterY(static_cast<int>(std::lround(widget.logicalDpiY() / 0.0254)));
        painter.begin(&image);
        dc.emplace(painter);
    }
    ~ScreenContext() {
        dc.reset();
        painter.end();
    }
    DeviceContext& Dc() { return *dc; }

private:
    QImage image;
    QPainter painter;
    std::optional<QtDeviceContext> dc;
};

// Lets a separator put the items after it at the right end of the bar.
class MenuBarStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_DrawMenuBarSeparator) return 1;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

struct MenuEntry {
    int command;
    const char* text;
};

constexpr MenuEntry kMenu[8] = {
    {kCmdFirstPage, msg::kMenuFirst}, {kCmdPreviousPage, msg::kMenuPrevious},
    {kCmdNextPage, msg::kMenuNext},   {kCmdLastPage, msg::kMenuLast},
    {kCmdZoom, msg::kMenuZoom},       {kCmdPrint, msg::kMenuPrint},
    {kCmdReturn, msg::kMenuReturn},   {kCmdHelp, msg::kMenuHelp},
};

}  // namespace

PreviewDlg::PreviewDlg(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(Text(msg::kPreviewTitle));

    menu = new QMenuBar(this);
    auto* style = new MenuBarStyle;
    style->setParent(menu);
    menu->setStyle(style);
    for (int i = 0; i < 8; ++i) {
        if (kMenu[i].command == kCmdHelp) menu->addSeparator();
        items[i] = menu->addAction(Text(kMenu[i].text));
        items[i]->setData(kMenu[i].command);
    }
    connect(MenuItem(kCmdReturn), &QAction::triggered, this, [this] { OnReturn(); });
    connect(MenuItem(kCmdPrint), &QAction::triggered, this, [this] { OnPrint(); });
    connect(MenuItem(kCmdPreviousPage), &QAction::triggered, this, [this] { OnPreviousPage(); });
    connect(MenuItem(kCmdNextPage), &QAction::triggered, this, [this] { OnNextPage(); });
    connect(MenuItem(kCmdFirstPage), &QAction::triggered, this, [this] { OnFirstPage(); });
    connect(MenuItem(kCmdHelp), &QAction::triggered, this, [this] { OnHelp(); });
    connect(MenuItem(kCmdZoom), &QAction::triggered, this, [this] { CycleZoom(); });
    connect(MenuItem(kCmdLastPage), &QAction::triggered, this, [this] { OnLastPage(); });

    client = new QWidget(this);
    client->installEventFilter(this);
    hBar = new QScrollBar(Qt::Horizontal, this);
    vBar = new QScrollBar(Qt::Vertical, this);
    for (QScrollBar* bar : {hBar, vBar}) {
        bar->setRange(0, 0);
        bar->setSingleStep(1);
        bar->setEnabled(false);
    }
    connect(hBar, &QAbstractSlider::actionTriggered, this,
            [this](int action) { FromScrollBar(Qt::Horizontal, action); });
    connect(vBar, &QAbstractSlider::actionTriggered, this,
            [this](int action) { FromScrollBar(Qt::Vertical, action); });
    connect(hBar, &QAbstractSlider::sliderReleased, this,
            [this] { OnHScroll(kThumbPosition, hBar->sliderPosition()); });
    connect(vBar, &QAbstractSlider::sliderReleased, this,
            [this] { OnVScroll(kThumbPosition, vBar->sliderPosition()); });

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setMenuBar(menu);
    grid->addWidget(client, 0, 0);
    grid->addWidget(vBar, 0, 1);
    grid->addWidget(hBar, 1, 0);

    // Keys that reach the dialog, its page view or any child that leaves them.
    installEventFilter(this);
    resize(592, 352);  // 296 x 176 dialog units until it is maximised
}

PreviewDlg::~PreviewDlg() = default;

QAction* PreviewDlg::MenuItem(int command) const {
    for (QAction* a : items)
        if (a != nullptr && a->data().toInt() == command) return a;
    return nullptr;
}

void PreviewDlg::setVisible(bool visible) {
    if (visible && !initialised) {
        initialised = true;
        OnInitDialog();
    }
    QDialog::setVisible(visible);
}

bool PreviewDlg::OnInitDialog() {
    pageView.pages = pages;
    pageView.zoomSource = &zoom;
    pageView.pageSource = &currentPage;
    pageView.setParent(client);
    pageView.setGeometry(10, 10, 0, 0);
    pageView.show();
    if (pages != nullptr) {
        ScreenContext dc(pageView);
        const int lineHeight = TruncToInt(pages->LineHeight(dc.Dc()) * zoom);
        pageHeight = ClampToInt(std::int64_t{pages->PageLength()} * lineHeight);
        const int width =
            printableWidth != nullptr ? printableWidth(dc.Dc()) : pages->PrintableWidth(dc.Dc());
        pageWidth = TruncToInt(width * zoom);
        MoveAndSizeView(pageWidth, pageHeight);
        pageCount = pages->PageCount();
    }
    UpdateTitleAndMenu();
    setWindowState(windowState() | Qt::WindowMaximized);
    return true;
}

void PreviewDlg::MoveAndSizeView(int width, int height) {
    // Qt refuses sizes outside 0 .. QWIDGETSIZE_MAX; the scroll arithmetic
    // keeps the page's own size.
    pageView.setGeometry(10, 10, std::clamp(width, 0, QWIDGETSIZE_MAX),
                         std::clamp(height, 0, QWIDGETSIZE_MAX));
}

void PreviewDlg::UpdateTitleAndMenu() {
    char caption[100];
    std::snprintf(caption, sizeof caption, msg::kPreviewCaption, currentPage, pageCount);
    setWindowTitle(Text(caption));
    if (menu == nullptr) return;
    MenuItem(kCmdFirstPage)->setEnabled(currentPage > 1);
    MenuItem(kCmdPreviousPage)->setEnabled(currentPage > 1);
    MenuItem(kCmdNextPage)->setEnabled(currentPage < pageCount);
    MenuItem(kCmdLastPage)->setEnabled(currentPage < pageCount);
    menu->update();
}

void PreviewDlg::MovePage(int delta) {
    const std::int64_t n = std::int64_t{currentPage} + delta;
    if (n < 1 || n > pageCount) return;
    currentPage = static_cast<int>(n);
    UpdateTitleAndMenu();
    pageView.Redraw();
}

void PreviewDlg::OnFirstPage() {
    currentPage = 1;
    UpdateTitleAndMenu();
    pageView.Redraw();
}

void PreviewDlg::OnLastPage() {
    currentPage = pageCount;
    UpdateTitleAndMenu();
    pageView.Redraw();
}

void PreviewDlg::OnReturn() { QDialog::accept(); }

void PreviewDlg::OnPrint() {
    if (pages != nullptr) pages->Print();
}

void PreviewDlg::OnHelp() {
    PreviewHelpDlg help;
    help.exec();
}

void PreviewDlg::CycleZoom() {
    switch (zoomState) {
    case 0:
        zoomState = 1;
        zoom = 1.5;
        break;
    case 1:
        zoomState = 2;
        zoom = 0.5;
        break;
    default:
        zoomState = 0;
        zoom = 1.0;
        break;
    }
    MoveAndSizeView(TruncToInt(pageWidth * zoom), TruncToInt(pageHeight * zoom));
    hScrollPos = 0;
    vScrollPos = 0;
    UpdateScrollRanges();
}

void PreviewDlg::OnSize(int cx, int cy) {
    clientWidth = cx;
    clientHeight = cy;
    UpdateScrollRanges();
}

void PreviewDlg::UpdateScrollRanges() {
    hScrollMax = ScrollMax(TruncToInt(pageWidth * zoom), clientWidth);
    hBar->setRange(0, hScrollMax);
    hBar->setValue(hScrollPos);
    vScrollMax = ScrollMax(TruncToInt(pageHeight * zoom), clientHeight);
    vBar->setRange(0, vScrollMax);
    vBar->setValue(vScrollPos);
    hPageStep = clientWidth / 16;
    vPageStep = clientHeight / 16;
    // A range of nothing shows as a bar that cannot be moved.
    hBar->setPageStep(std::max(hPageStep, 1));
    vBar->setPageStep(std::max(vPageStep, 1));
    hBar->setEnabled(hScrollMax > 0);
    vBar->setEnabled(vScrollMax > 0);
}

void PreviewDlg::OnHScroll(int code, int thumb) {
    const int delta = ScrollDelta(code, thumb, hScrollPos, hScrollMax, hPageStep);
    if (delta == 0) return;
    hScrollPos = ClampToInt(std::int64_t{hScrollPos} + delta);
    hBar->setValue(hScrollPos);
    client->scroll(ClampToInt(-16 * std::int64_t{delta}), 0);
}

void PreviewDlg::OnVScroll(int code, int thumb) {
    const int delta = ScrollDelta(code, thumb, vScrollPos, vScrollMax, vPageStep);
    if (delta == 0) return;
    vScrollPos = ClampToInt(std::int64_t{vScrollPos} + delta);
    vBar->setValue(vScrollPos);
    client->scroll(0, ClampToInt(-16 * std::int64_t{delta}));
}

void PreviewDlg::FromScrollBar(Qt::Orientation orientation, int action) {
    QScrollBar* bar = orientation == Qt::Horizontal ? hBar : vBar;
    int code;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: code = kLineUp; break;
    case QAbstractSlider::SliderSingleStepAdd: code = kLineDown; break;
    case QAbstractSlider::SliderPageStepSub: code = kPageUp; break;
    case QAbstractSlider::SliderPageStepAdd: code = kPageDown; break;
    case QAbstractSlider::SliderMove: code = kThumbTrack; break;
    case QAbstractSlider::SliderToMinimum: code = kTop; break;
    case QAbstractSlider::SliderToMaximum: code = kBottom; break;
    default: return;
    }
    if (orientation == Qt::Horizontal)
        OnHScroll(code, bar->sliderPosition());
    else
        OnVScroll(code, bar->sliderPosition());
    // The bar shows the position the handler settled on, not its own step.
    bar->setSliderPosition(orientation == Qt::Horizontal ? hScrollPos : vScrollPos);
}

void PreviewDlg::PostScroll(Qt::Orientation orientation, int code) {
    QMetaObject::invokeMethod(
        this,
        [this, orientation, code] {
            if (orientation == Qt::Horizontal)
                OnHScroll(code, 0);
            else
                OnVScroll(code, 0);
        },
        Qt::QueuedConnection);
}

void PreviewDlg::PreTranslateKey(int key, bool withCtrl) {
    switch (key) {
    case Qt::Key_PageUp:
        if (withCtrl)
            MovePage(-1);
        else
            PostScroll(Qt::Vertical, kPageUp);
        break;
    case Qt::Key_PageDown:
        if (withCtrl)
            MovePage(+1);
        else
            PostScroll(Qt::Vertical, kPageDown);
        break;
    case Qt::Key_End:
        if (withCtrl) OnLastPage();
        break;
    case Qt::Key_Home:
        if (withCtrl) OnFirstPage();
        break;
    case Qt::Key_Left: PostScroll(Qt::Horizontal, withCtrl ? kPageUp : kLineUp); break;
    case Qt::Key_Up: PostScroll(Qt::Vertical, kLineUp); break;
    case Qt::Key_Right: PostScroll(Qt::Horizontal, withCtrl ? kPageDown : kLineDown); break;
    case Qt::Key_Down: PostScroll(Qt::Vertical, kLineDown); break;
    default: break;
    }
}

bool PreviewDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == client && event->type() == QEvent::Resize) {
        const QSize size = static_cast<QResizeEvent*>(event)->size();
        OnSize(size.width(), size.height());
    } else if (watched == this && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        PreTranslateKey(key->key(), key->modifiers().testFlag(Qt::ControlModifier));
    }
    // Nothing is swallowed: the dialog's own handling follows.
    return QDialog::eventFilter(watched, event);
}

PreviewHelpDlg::PreviewHelpDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    // Two pixels to a dialog unit, the proportions of the system font.
    constexpr int kUnit = 2;
    setWindowTitle(Text(msg::kHelpTitle));
    setFixedSize(151 * kUnit, 206 * kUnit);

    const struct {
        int x, y, w, h;
    } frames[] = {{70, 3, 74, 159}, {7, 3, 137, 159}, {7, 17, 137, 145}, {7, 3, 137, 176}};
    for (const auto& f : frames) {
        auto* frame = new QFrame(this);
        frame->setFrameStyle(QFrame::Box | QFrame::Plain);
        QPalette palette = frame->palette();
        palette.setColor(QPalette::WindowText, Qt::black);
        frame->setPalette(palette);
        frame->setGeometry(f.x * kUnit, f.y * kUnit, f.w * kUnit, f.h * kUnit);
    }

    const struct {
        const char* key;
        const char* function;
    } rows[] = {
        {msg::kKeyUp, msg::kScrollUp},
        {msg::kKeyDown, msg::kScrollDown},
        {msg::kKeyLeft, msg::kScrollLeft},
        {msg::kKeyRight, msg::kScrollRight},
        {"PageUp", msg::kScreenUp},
        {"PageDown", msg::kScreenDown},
        {msg::kKeyCtrlLeft, msg::kScreenLeft},
        {msg::kKeyCtrlRight, msg::kScreenRight},
        {"Ctrl PageUp", msg::kMenuPrevious},
        {"Ctrl PageDown", msg::kMenuNext},
        {"Ctrl Home", msg::kMenuFirst},
        {"Ctrl End", msg::kMenuLast},
    };
    auto label = [this](const char* gbk, int x, int y, int w) {
        auto* l = new QLabel(Text(gbk), this);
        l->setGeometry(x * kUnit, y * kUnit, w * kUnit, 8 * kUnit);
        return l;
    };
    label(msg::kHelpKey, 16, 11, 39);
    label(msg::kHelpFunction, 83, 11, 54);
    int y = 27;
    for (const auto& row : rows) {
        label(row.key, 14, y, row.key == std::string_view("Ctrl PageDown") ? 51 : 39);
        label(row.function, 83, y, 54);
        y += 11;
    }

    auto* ok = new QPushButton(Text(msg::kHelpOk), this);
    ok->setGeometry(51 * kUnit, 185 * kUnit, 50 * kUnit, 14 * kUnit);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace kesta::qt
