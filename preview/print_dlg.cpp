// SPDX-License-Identifier: Apache-2.0
#include "preview/print_dlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/print_target.h"
#include "platform/qt/host.h"
#include "preview/preview_strings.h"

namespace kesta::qt {

namespace {

// Lets the user choose a printer or a PDF file, a page range and a number of copies, and hands the
// result back as a PrintChoice. The constructor fills the printer list from the recorded pages,
// storing each target's raw name or a PDF flag as item data behind the displayed text. Every
// change of printer or path runs Chosen, which updates the controls and the offset line from the
// same Choice the caller reads.
QString Text(const char* gbk) { return FromGbk(gbk); }

// Printer names come as the print server spells them (UTF-8); a format
// file's may be GBK.
QString NameText(const std::string& name) {
    const QByteArray bytes = QByteArray::fromStdString(name);
    const QString utf8 = QString::fromUtf8(bytes);
    // Bytes that are not valid UTF-8 decode to replacement characters, so encoding them again
    // gives something else: b4 f2 comes back as ef bf bd sequences, and the name is then read as
    // GBK.
    return utf8.toUtf8() == bytes ? utf8 : FromGbk(name.c_str());
}

QString Tenths(int tenths) {
    // Widened first, since negating the smallest int would overflow.
    const std::int64_t v = tenths;
    const std::int64_t a = v < 0 ? -v : v;
    // The sign is written apart because integer division drops it for small values: -5 gives 0 and
    // 5, hence -0.5, and -123 gives -12.3.
    return QString::fromLatin1(v < 0 ? "-" : "") + QString::number(a / 10) + "." +
           QString::number(a % 10);
}

constexpr int kNameRole = Qt::UserRole;
constexpr int kPdfRole = Qt::UserRole + 1;
constexpr int kCopiesMax = 999;

}  // namespace

QString OffsetText(const OffsetInUse& offset) {
    if (offset.where.empty()) return Text(msg::kOffsetNone);
    // One arg call with three values fills the markers in a single pass, so a percent marker
    // inside the source text is not replaced in turn.
    return Text(msg::kOffsetInUse)
        .arg(Tenths(offset.x), Tenths(offset.y), QString::fromStdString(offset.where));
}

PrintDlg::PrintDlg(RecordedPages& pages, int pageCount, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      pages(pages) {
    setWindowTitle(Text(msg::kPrintTitle));
    // An empty job still gets the valid range 1 to 1.
    const int last = std::max(pageCount, 1);

    printers = new QComboBox(this);
    const PrinterList list = pages.Printers();
    const std::string own = pages.PrinterName();
    int chosen = -1;
    for (const PrinterInfo& p : list.printers) {
        QString text = NameText(p.name);
        if (p.kind == PrinterKind::Device) text += Text(msg::kDeviceMark);
        if (p.isDefault) text += Text(msg::kDefaultMark);
        printers->addItem(text);
        // The raw bytes are kept because the visible text may be converted and carry marks, and so
        // cannot serve as the target's name.
        printers->setItemData(printers->count() - 1, QByteArray::fromStdString(p.name), kNameRole);
        if (p.name == own) chosen = printers->count() - 1;
    }
    // The job's printer though no list holds it: a queue of a server that
    // did not answer, a file target, a name made up in the format file.
    if (!own.empty() && chosen < 0) {
        printers->insertItem(0, NameText(own));
        printers->setItemData(0, QByteArray::fromStdString(own), kNameRole);
        chosen = 0;
    }
    printers->addItem(Text(msg::kPdfFile));
    printers->setItemData(printers->count() - 1, true, kPdfRole);
    // The file entry comes last and is preselected when the job names no printer.
    printers->setCurrentIndex(chosen >= 0 ? chosen : printers->count() - 1);

    pdfPath = new QLineEdit(QDir(QDir::homePath()).filePath(QStringLiteral("KESTA.pdf")), this);
    browse = new QPushButton(Text(msg::kBrowse), this);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(
            this, Text(msg::kPdfFile), pdfPath->text(), QStringLiteral("PDF (*.pdf)"));
        if (!path.isEmpty()) pdfPath->setText(path);
    });
    auto* file = new QHBoxLayout;
    file->addWidget(pdfPath, 1);
    file->addWidget(browse);

    // Why there is nothing to choose but the file; the server's own words
    // follow where it did not answer.
    reason = new QLabel(this);
    reason->setWordWrap(true);
    if (chosen < 0) {
        QString why = Text(msg::kNoPrinterReason);
        if (!list.error.empty()) why += "\n" + QString::fromStdString(list.error);
        reason->setText(why);
    }
    reason->setVisible(chosen < 0);

    from = new QSpinBox(this);
    to = new QSpinBox(this);
    // The range goes first: a spin box stops at 99 by default and would cut a last page of 250.
    for (QSpinBox* box : {from, to}) box->setRange(1, last);
    from->setValue(1);
    to->setValue(last);
    // A range never runs backwards.
    connect(from, &QSpinBox::valueChanged, this, [this](int v) {
        // The test also ends the mutual calls: raising the start to 7 over an end of 5 sets the
        // end to 7, whose handler then finds nothing to change.
        if (to->value() < v) to->setValue(v);
    });
    connect(to, &QSpinBox::valueChanged, this, [this](int v) {
        if (from->value() > v) from->setValue(v);
    });
    auto* range = new QHBoxLayout;
    range->addWidget(from);
    range->addWidget(new QLabel(Text(msg::kPagesTo), this));
    range->addWidget(to);
    range->addStretch(1);

    copies = new QSpinBox(this);
    copies->setRange(1, kCopiesMax);
    offset = new QLabel(this);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    printButton = buttons->button(QDialogButtonBox::Ok);
    printButton->setText(Text(msg::kPrintButton));
    buttons->button(QDialogButtonBox::Cancel)->setText(Text(msg::kCancelButton));
    connect(buttons, &QDialogButtonBox::accepted, this, &PrintDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* form = new QFormLayout(this);
    form->addRow(reason);
    form->addRow(Text(msg::kPrinterLabel), printers);
    form->addRow(Text(msg::kFileLabel), file);
    form->addRow(Text(msg::kPagesLabel), range);
    form->addRow(Text(msg::kCopiesLabel), copies);
    form->addRow(Text(msg::kOffsetLabel), offset);
    form->addRow(buttons);

    // Connected after the list is filled, so Chosen does not run before the widgets it touches
    // exist; the direct call below sets the first state.
    connect(printers, &QComboBox::currentIndexChanged, this, [this] { Chosen(); });
    connect(pdfPath, &QLineEdit::textChanged, this, [this] { Chosen(); });
    Chosen();
}

// Printer entries carry no PDF flag, and a missing value reads as false.
bool PrintDlg::PdfChosen() const { return printers->currentData(kPdfRole).toBool(); }

PrintChoice PrintDlg::Choice() const {
    PrintChoice c;
    // A file travels in the printer field too, as the PDF prefix followed by the path in the file
    // system's encoding.
    if (PdfChosen())
        c.printer =
            std::string(kPdfTargetPrefix) + QFile::encodeName(pdfPath->text()).toStdString();
    else
        c.printer = printers->currentData(kNameRole).toByteArray().toStdString();
    c.from = from->value();
    c.to = to->value();
    c.copies = copies->value();
    return c;
}

void PrintDlg::Chosen() {
    const bool pdf = PdfChosen();
    pdfPath->setEnabled(pdf);
    browse->setEnabled(pdf);
    // A path of blanks alone counts as empty and disables printing.
    printButton->setEnabled(!pdf || !pdfPath->text().trimmed().isEmpty());
    offset->setText(OffsetText(pages.OffsetFor(Choice().printer)));
}

void PrintDlg::accept() {
    // Accepting can be triggered without a click on the button, so its state is checked here as
    // well and the dialog stays open while no file is named.
    if (!printButton->isEnabled()) return;
    QDialog::accept();
}

}  // namespace kesta::qt
