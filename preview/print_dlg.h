// SPDX-License-Identifier: Apache-2.0
// The preview's print dialog: the printer (the print server's queues, the
// device nodes, or a PDF file), the pages, the copies, and the offset that
// printers.conf gives the printer chosen.  The menu's 打印 still prints at
// once; this is its own item.
#ifndef KESTA_PREVIEW_PRINT_DLG_H
#define KESTA_PREVIEW_PRINT_DLG_H

#include <QDialog>

#include "platform/recorded_pages.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kesta::qt {

class PrintDlg : public QDialog {
public:
    // The printers are asked for here, once; the job's own printer is
    // chosen, else (no printer at all) the PDF file, with the reason shown.
    PrintDlg(RecordedPages& pages, int pageCount, QWidget* parent = nullptr);

    // What the dialog holds now.
    PrintChoice Choice() const;
    bool PdfChosen() const;

    QComboBox* Printers() const { return printers; }
    QLineEdit* PdfPath() const { return pdfPath; }
    QLabel* Reason() const { return reason; }
    QLabel* Offset() const { return offset; }
    QSpinBox* From() const { return from; }
    QSpinBox* To() const { return to; }
    QSpinBox* Copies() const { return copies; }
    QPushButton* PrintButton() const { return printButton; }

    // Accepted only with a printer, or a PDF file named.
    void accept() override;

private:
    void Chosen();

    RecordedPages& pages;
    QComboBox* printers = nullptr;
    QLineEdit* pdfPath = nullptr;
    QPushButton* browse = nullptr;
    QLabel* reason = nullptr;
    QLabel* offset = nullptr;
    QSpinBox* from = nullptr;
    QSpinBox* to = nullptr;
    QSpinBox* copies = nullptr;
    QPushButton* printButton = nullptr;
};

// The printer's offset as the dialog shows it ("X 1.5 毫米，Y -1.0 毫米（...）"),
// in tenths of a millimetre written with a point whatever the locale.
QString OffsetText(const OffsetInUse& offset);

}  // namespace kesta::qt

#endif
