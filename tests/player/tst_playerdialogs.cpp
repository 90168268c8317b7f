// Print and settings dialogs: the picture printed to a PDF page, refresh, clipboard, date formats and
// the capture folder.
#include "peerskip.h"
#include "image.h"
#include "playerdialogs.h"
#include "playerappresources.h"
#include "playersettingsdlg.h"
#include "printscreendlg.h"

#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Tests the print and settings dialogs with their outside partners replaced. tcFakeGrab supplies a
// plain coloured picture in place of the player's view, and hooks in tnPlayerDialogs answer for
// the print dialog and the folder chooser. A print goes to a PDF page, is rendered by pdftoppm and
// measured with boundsOf(). The hooks are global and capture a test's local variables by
// reference, so a test sets its hook before the click and removes it before those variables go.
class tcFakeGrab : public tcGrabSource
{
public:
    QColor mColor = Qt::red;
    QSize mSize{400, 100};
    // Counts the calls, which tells a fresh grab from a picture shown again.
    int mnGrabs = 0;
    QPixmap grabView() override
    {
        ++mnGrabs;
        QPixmap pixmap(mSize);
        pixmap.fill(mColor);
        return pixmap;
    }
};

// Bounding box of the pixels close to acColor.
QRect boundsOf(const QImage &acImage, const QColor &acColor)
{
    // The box starts inside out, so the first matching pixel sets its four sides; right stays -1
    // if nothing matches.
    int left = acImage.width(), top = acImage.height(), right = -1, bottom = -1;
    for (int y = 0; y < acImage.height(); ++y)
        for (int x = 0; x < acImage.width(); ++x) {
            const QColor c = acImage.pixelColor(x, y);
            // For red this takes 216 to 255 in the red channel and 0 to 39 in the others, so
            // blended edge pixels near the colour count while the white page, with green at 255,
            // does not.
            if (qAbs(c.red() - acColor.red()) < 40 && qAbs(c.green() - acColor.green()) < 40 &&
                qAbs(c.blue() - acColor.blue()) < 40) {
                left = qMin(left, x);
                right = qMax(right, x);
                top = qMin(top, y);
                bottom = qMax(bottom, y);
            }
        }
    // Built from two corner points, so right() and bottom() are the last matching column and row.
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}
} // namespace

class tst_PlayerDialogs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void printCentredOnPdfPage_data();
    void printCentredOnPdfPage();
    void cancelledPrintPrintsNothing();
    void updateAndClipboard();
    void dateFormats_data();
    void dateFormats();
    void captureFolder();
};

void tst_PlayerDialogs::initTestCase()
{
    initPlayerAppResources();
    if (QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty())
        CQ_SKIP_PEER("pdftoppm (poppler-utils) is missing");
}

void tst_PlayerDialogs::printCentredOnPdfPage_data()
{
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<QSize>("picture");
    QTest::newRow("landscape page, wide picture") << true << QSize(400, 100);
    QTest::newRow("portrait page, tall picture") << false << QSize(100, 400);
}

// The print hook stands in for the platform dialog: it sends the page to a PDF file, which
// pdftoppm renders so the page can be looked at.
void tst_PlayerDialogs::printCentredOnPdfPage()
{
    QFETCH(bool, landscape);
    QFETCH(QSize, picture);
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("page.pdf"));
    QString title;
    // Returning true means the user accepted, and the dialog then prints with the settings made
    // here. The parent's title is kept to show that the print dialog would belong to the right
    // window.
    tnPlayerDialogs::setPrintHook([&](QPrinter *pPrinter, QWidget *pParent) {
        title = pParent ? pParent->windowTitle() : QString();
        pPrinter->setOutputFormat(QPrinter::PdfFormat);
        pPrinter->setOutputFileName(pdf);
        pPrinter->setPageSize(QPageSize(QPageSize::A4));
        pPrinter->setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
        return true;
    });
    tcFakeGrab grab;
    // The size has to be set before the dialog is built, because its constructor already takes the
    // first grab.
    grab.mSize = picture;
    tcPrintScreenDlg dialog(nullptr, &grab);
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    dialog.findChild<QPushButton *>(QStringLiteral("pushButton_print"))->click();
    tnPlayerDialogs::setPrintHook(nullptr);
    QCOMPARE(title, QStringLiteral("Print Screen"));
    QVERIFY(QFileInfo(pdf).size() > 0);

    QProcess render;
    // At 30 dots an inch an A4 page is about 351 by 248 pixels, enough to measure margins. With
    // -singlefile the output is page.png, without a page number in the name.
    render.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("30"), QStringLiteral("-png"),
                                              QStringLiteral("-singlefile"), pdf, dir.filePath(QStringLiteral("page"))});
    QVERIFY(render.waitForFinished(60000));
    QCOMPARE(render.exitCode(), 0);
    const QImage page(dir.filePath(QStringLiteral("page.png")));
    QVERIFY(!page.isNull());
    QCOMPARE(page.width() > page.height(), landscape);
    const QRect red = boundsOf(page, Qt::red);
    QVERIFY(!red.isEmpty());
    // Centred on the page (equal margins within a few pixels), filling its long side up to the margins.
    const int tol = 3;
    // right() is the last red column, hence the 1: on a page 351 wide, red from 20 to 330 leaves
    // 351 - 1 - 330 = 20 on the right, equal to the left.
    QVERIFY2(qAbs(red.left() - (page.width() - 1 - red.right())) <= tol, qPrintable(QString::number(red.left())));
    QVERIFY2(qAbs(red.top() - (page.height() - 1 - red.bottom())) <= tol, qPrintable(QString::number(red.top())));
    // A 4:1 picture on a landscape page must span over 280 of some 351 pixels, yet stay under half
    // the page height; the tall picture is checked the other way round.
    if (picture.width() > picture.height())
        QVERIFY(red.width() > page.width() * 8 / 10 && red.height() < page.height() / 2);
    else
        QVERIFY(red.height() > page.height() * 8 / 10 && red.width() < page.width() / 2);
    // The aspect ratio holds.
    QVERIFY(qAbs(double(red.width()) / red.height() - double(picture.width()) / picture.height()) < 0.1 *
                double(picture.width()) / picture.height());
}

void tst_PlayerDialogs::cancelledPrintPrintsNothing()
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("page.pdf"));
    tnPlayerDialogs::setPrintHook([&](QPrinter *pPrinter, QWidget *) {
        pPrinter->setOutputFormat(QPrinter::PdfFormat);
        // The file name is set although the hook refuses, so a print that went ahead would leave a
        // file for the last check to find.
        pPrinter->setOutputFileName(pdf);
        return false;
    });
    tcFakeGrab grab;
    tcPrintScreenDlg dialog(nullptr, &grab);
    dialog.findChild<QPushButton *>(QStringLiteral("pushButton_print"))->click();
    tnPlayerDialogs::setPrintHook(nullptr);
    QVERIFY(!QFile::exists(pdf));
}

void tst_PlayerDialogs::updateAndClipboard()
{
    tcFakeGrab grab;
    tcPrintScreenDlg dialog(nullptr, &grab);
    QCOMPARE(grab.mnGrabs, 1);
    QCOMPARE(dialog.preview()->mPixmap.toImage().pixelColor(0, 0), QColor(Qt::red));
    // A new colour shows in the preview after the update button has taken a second grab.
    grab.mColor = Qt::green;
    dialog.findChild<QPushButton *>(QStringLiteral("pushButton_update"))->click();
    QCOMPARE(grab.mnGrabs, 2);
    QCOMPARE(dialog.preview()->mPixmap.toImage().pixelColor(0, 0), QColor(Qt::green));
    // The preview stretches the picture over itself.
    dialog.preview()->resize(50, 50);
    const QImage shown = dialog.preview()->grab().toImage();
    QCOMPARE(shown.pixelColor(49, 49), QColor(Qt::green));
    dialog.findChild<QPushButton *>(QStringLiteral("pushButton_clipboard"))->click();
    const QImage copied = QGuiApplication::clipboard()->image(QClipboard::Clipboard);
    // The clipboard gets the picture as grabbed, not the preview, which is 50 by 50 by now.
    QCOMPARE(copied.size(), QSize(400, 100));
    QCOMPARE(copied.pixelColor(10, 10), QColor(Qt::green));
}

void tst_PlayerDialogs::dateFormats_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("shown");
    QTest::newRow("first") << "yyyy-MM-dd" << 0 << "YYYY-MM-DD";
    QTest::newRow("dd/MM/yyyy") << "dd/MM/yyyy" << 5 << "DD/MM/YYYY";
    QTest::newRow("MM-dd-yyyy") << "MM-dd-yyyy" << 2 << "MM-DD-YYYY";
    // The match is case-sensitive: this format counts as unknown, falls back to entry 0 and looks
    // right by coincidence, so the warning is expected here too.
    QTest::newRow("case differs") << "YYYY-MM-DD" << 0 << "YYYY-MM-DD";
    QTest::newRow("unknown") << "dd.MM.yy" << 0 << "YYYY-MM-DD";
}

void tst_PlayerDialogs::dateFormats()
{
    QFETCH(QString, given);
    QFETCH(int, index);
    QFETCH(QString, shown);
    // Both rows that fall back to entry 0 must log the warning; an expected message that does not
    // come fails the test.
    if (index == 0 && given != QStringLiteral("yyyy-MM-dd"))
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Date format not found.... ") + given));
    tcPlayerSettingsDlg dialog(QStringLiteral("/tmp"), given);
    auto *pCombo = dialog.findChild<QComboBox *>(QStringLiteral("comboBox_dateformat"));
    QCOMPARE(pCombo->count(), 6);
    QCOMPARE(pCombo->currentIndex(), index);
    QCOMPARE(pCombo->currentText(), shown);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Settings"));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    pCombo->setCurrentIndex(5);
    // The combo box shows capitals, but the format handed back is the pattern QDateTime
    // understands.
    QCOMPARE(dialog.dateFormat(), QStringLiteral("dd/MM/yyyy"));
}

// Only a folder chosen in the chooser changes the capture folder; typed text and a cancelled
// chooser do not.
void tst_PlayerDialogs::captureFolder()
{
    QString startedAt;
    // Read by the hook at the time of the click, so the second click gets the folder assigned in
    // between.
    QString answer;
    tnPlayerDialogs::setDirectoryHook([&](QWidget *, const QString &caption, const QString &dir) {
        startedAt = caption + QLatin1Char('|') + dir;
        return answer;
    });
    tcPlayerSettingsDlg dialog(QStringLiteral("/pictures"), QStringLiteral("yyyy-MM-dd"));
    auto *pEdit = dialog.findChild<QLineEdit *>(QStringLiteral("lineEdit"));
    auto *pBrowse = dialog.findChild<QPushButton *>(QStringLiteral("pushButton_capturePath"));
    QCOMPARE(pEdit->text(), QStringLiteral("/pictures"));
    pEdit->setText(QStringLiteral("/typed"));
    pBrowse->click();
    // The chooser opens at the dialog's own folder and not at the text typed into the edit.
    QCOMPARE(startedAt, QStringLiteral("Select Capture Directory|/pictures"));
    QCOMPARE(dialog.captureDir(), QStringLiteral("/pictures"));
    answer = QStringLiteral("/chosen");
    pBrowse->click();
    QCOMPARE(dialog.captureDir(), QStringLiteral("/chosen"));
    // A chosen folder also replaces the typed text, so the edit and captureDir() agree again.
    QCOMPARE(pEdit->text(), QStringLiteral("/chosen"));
    tnPlayerDialogs::setDirectoryHook(nullptr);
}

QTEST_MAIN(tst_PlayerDialogs)
#include "tst_playerdialogs.moc"
