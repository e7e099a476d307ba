// SPDX-License-Identifier: Apache-2.0
// A Qt Widgets application that prints a report in spool mode: the window
// lists the month's sales, "Preview" runs the report, and KESTA's preview
// opens inside this application; its Print item prints the pages to the
// printer given (or the format file's, or the system default).
//
//   kesta_sales_app FORMAT_FILE [PRINTER] [--unattended]
//
// PRINTER may be a CUPS queue or pdf:FILE.  --unattended runs the report at
// once, takes the preview's Print and Return items and quits: a run without
// anyone at the screen (the tests use it under QT_QPA_PLATFORM=offscreen).
#include <KESTA.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Sale {
    std::string region;
    int units;
    double amount;
};

class SalesReport : public FormatPrn {
public:
    SalesReport(const char* format, const char* printer, const std::vector<Sale>& sales)
        : FormatPrn(format, printer), sales(sales) {}

protected:
    int PrintHeader(int page) override {
        KST_Begin("Header");
        KST_Int("Page") = page;
        return KST_Commit();
    }
    int PrintDetail() override {
        for (const Sale& s : sales) {
            KST_Begin("Detail");
            KST_String("Region") = s.region.c_str();
            KST_Int("Units") = s.units;
            KST_Double("Amount") = s.amount;
            if (!KST_Commit()) return 0;
            total += s.amount;
        }
        return 1;
    }
    int PrintFooter(int, int) override {
        KST_Begin("Footer");
        KST_Double("Total") = total;
        return KST_Commit();
    }

private:
    const std::vector<Sale>& sales;
    double total = 0;
};

std::vector<Sale> MonthsSales() {
    static const char* const regions[] = {"North", "South", "East", "West", "Central"};
    std::vector<Sale> sales;
    for (int i = 0; i < 30; ++i)  // two pages
        sales.push_back({std::string(regions[i % 5]) + " " + std::to_string(i / 5 + 1), 10 + i * 3,
                         1234.5 + i * 101.25});
    return sales;
}

// The preview is a modal dialog of this application: once it is up, take
// its Print item (its menu's "&P") and then Return ("&X").
void TakePrintAndReturn() {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer] {
        QWidget* preview = QApplication::activeModalWidget();
        if (preview == nullptr || !preview->isVisible()) return;
        timer->stop();
        const QList<QMenuBar*> bars = preview->findChildren<QMenuBar*>();
        for (const char* item : {"&P", "&X"})
            for (QMenuBar* bar : bars)
                for (QAction* a : bar->actions())
                    if (a->text().startsWith(QString::fromLatin1(item))) a->trigger();
    });
    timer->start(20);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::vector<std::string> args;
    bool unattended = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--unattended") == 0)
            unattended = true;
        else
            args.push_back(argv[i]);
    }
    if (args.empty() || args.size() > 2) {
        std::fprintf(stderr, "usage: %s FORMAT_FILE [PRINTER] [--unattended]\n", argv[0]);
        return 2;
    }
    const std::string format = args[0];
    const std::string printer = args.size() > 1 ? args[1] : "";
    const std::vector<Sale> sales = MonthsSales();

    QWidget window;
    window.setWindowTitle(QStringLiteral("Monthly sales"));
    auto* layout = new QVBoxLayout(&window);
    auto* table = new QTableWidget(static_cast<int>(sales.size()), 3, &window);
    table->setHorizontalHeaderLabels({"Region", "Units", "Amount"});
    table->horizontalHeader()->setStretchLastSection(true);
    for (int r = 0; r < static_cast<int>(sales.size()); ++r) {
        table->setItem(r, 0, new QTableWidgetItem(QString::fromStdString(sales[r].region)));
        table->setItem(r, 1, new QTableWidgetItem(QString::number(sales[r].units)));
        table->setItem(r, 2, new QTableWidgetItem(QString::number(sales[r].amount, 'f', 2)));
    }
    auto* preview = new QPushButton(QStringLiteral("Preview"), &window);
    layout->addWidget(table);
    layout->addWidget(preview);

    int status = 0;
    // Run shows a wait cursor while it records the pages, then the preview;
    // it returns when the preview is closed.
    auto runReport = [&] {
        SalesReport report(format.c_str(), printer.empty() ? nullptr : printer.c_str(), sales);
        status = report.Run() ? 0 : 1;
        if (status != 0) std::fprintf(stderr, "kesta_sales_app: the report was not printed\n");
    };
    QObject::connect(preview, &QPushButton::clicked, &window, runReport);
    window.resize(480, 360);
    window.show();
    if (unattended) {
        TakePrintAndReturn();
        QTimer::singleShot(0, &window, [&] {
            runReport();
            app.quit();
        });
    }
    app.exec();
    return status;
}
