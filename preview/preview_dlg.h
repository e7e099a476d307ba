// SPDX-License-Identifier: Apache-2.0
// The modal print preview: a menu bar of twelve commands, the page view in
// the client area between two scroll bars, page moves, the zoom cycle,
// printing, the help dialog and the keyboard.
#ifndef KESTA_PREVIEW_PREVIEW_DLG_H
#define KESTA_PREVIEW_PREVIEW_DLG_H

#include <QDialog>

#include "preview/page_wnd.h"

class QAction;
class QMenuBar;
class QScrollBar;

namespace kesta {
class DeviceContext;
class RecordedPages;
}  // namespace kesta

namespace kesta::qt {

// Menu command identifiers.
enum PreviewCommand {
    kCmdFirstPage = 32771,
    kCmdPreviousPage = 32772,
    kCmdNextPage = 32773,
    kCmdLastPage = 32774,
    kCmdPrint = 32775,
    kCmdReturn = 32777,
    kCmdZoom = 32778,
    kCmdHelp = 57670,
    // The preview for forms.
    kCmdFitWidth = 32779,
    kCmdFitPage = 32780,
    kCmdBackground = 32781,
    kCmdPrintDialog = 32782,
};

// The zoom states: the cycle of the 大小 item (1.0, 1.5, 0.5), then the page
// fitted to the client area's width, or whole into it.
enum ZoomState {
    kZoomNormal = 0,
    kZoomLarge = 1,
    kZoomSmall = 2,
    kZoomFitWidth = 3,
    kZoomFitPage = 4
};

// The client area left around a fitted page: the view's 10 pixels at the
// left and top, and what keeps the scroll range at nothing (its units of 16
// pixels round toward zero).
inline constexpr int kFitSlack = 36;

// Scroll codes of the scroll handlers, as the scroll bars and the keyboard
// deliver them.
enum ScrollCode {
    kLineUp = 0,  // also line left
    kLineDown = 1,
    kPageUp = 2,
    kPageDown = 3,
    kThumbPosition = 4,
    kThumbTrack = 5,
    kTop = 6,
    kBottom = 7,
    kEndScroll = 8,
};

// How wide the job's paper is on the screen context, in place of asking the
// pages (a test's paper of another width).
using PaperWidthFn = int (*)(DeviceContext& screen);

template <class Tag>
struct PreviewAccess;

class PreviewDlg : public QDialog {
public:
    explicit PreviewDlg(QWidget* parent = nullptr);
    ~PreviewDlg() override;
    PreviewDlg(const PreviewDlg&) = delete;
    PreviewDlg& operator=(const PreviewDlg&) = delete;

    void SetPages(RecordedPages* shown) { pages = shown; }
    // The first show initialises the dialog and opens it maximised, sized to
    // the screen's available area where no window manager maximises it.
    void setVisible(bool visible) override;
    // What Enter triggers: nothing, so Enter never closes the preview.
    void accept() override {}

    QAction* MenuItem(int command) const;
    QMenuBar* Menu() const { return menu; }
    QWidget* ClientArea() const { return client; }
    QScrollBar* HorizontalBar() const { return hBar; }
    QScrollBar* VerticalBar() const { return vBar; }
    const PageWnd& PageView() const { return pageView; }
    int ZoomStateNow() const { return zoomState; }
    double Zoom() const { return zoom; }
    // The background toggle's state, handed to the pages as
    // RecordedPages::SetBackgroundShown.
    bool BackgroundShown() const { return showBackground; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    template <class Tag>
    friend struct PreviewAccess;

    bool OnInitDialog();
    void OnReturn();
    void OnPrint();
    void OnPreviousPage() { MovePage(-1); }
    void OnNextPage() { MovePage(+1); }
    void OnFirstPage();
    void OnLastPage();
    void OnHelp();
    void OnPrintDialog();
    void BackFromDialog();
    void ToggleBackground();
    double FitZoom(int state) const;
    void MovePage(int delta);
    void ShowPage(int page);
    void AskAndGoToPage();
    void UpdateTitleAndMenu();
    void CycleZoom();
    void SetZoomState(int state);
    void OnWheel(QPoint angleDelta, bool withCtrl);

    void OnSize(int cx, int cy);
    void UpdateScrollRanges();
    void OnHScroll(int code, int thumb);
    void OnVScroll(int code, int thumb);
    void FromScrollBar(Qt::Orientation orientation, int action);
    void PreTranslateKey(int key, bool withCtrl);
    void PostScroll(Qt::Orientation orientation, int code);
    void MoveAndSizeView(int width, int height);

    RecordedPages* pages = nullptr;
    double zoom = 1.0;
    int currentPage = 1;
    int pageCount = 0;
    PageWnd pageView;
    int clientWidth = 0;
    int clientHeight = 0;
    int pageWidth = 0;
    int pageHeight = 0;
    int hScrollMax = 0;
    int hScrollPos = 0;
    int vScrollMax = 0;
    int vScrollPos = 0;
    int hPageStep = 0;
    int vPageStep = 0;
    int zoomState = 0;

    PaperWidthFn paperWidth = nullptr;
    QPoint wheelRest;  // wheel turns of less than a notch, kept for the next
    bool initialised = false;
    QMenuBar* menu = nullptr;
    QWidget* client = nullptr;
    QScrollBar* hBar = nullptr;
    QScrollBar* vBar = nullptr;
    bool showBackground = true;
    QAction* items[12] = {};
};

// The key table of the preview: a plain dialog with an OK button.
class PreviewHelpDlg : public QDialog {
public:
    explicit PreviewHelpDlg(QWidget* parent = nullptr);
};

}  // namespace kesta::qt

#endif
