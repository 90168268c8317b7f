/*
 * Takes a picture from the grab source, keeps it in one pixmap and gives that same pixmap to the
 * preview, the printer and the clipboard. The constructor grabs once, so there is a picture before
 * a button is pressed. Later grabs come from the update button; printing and copying use the
 * stored pixmap, so what comes out matches the preview.
 */
#include "printscreendlg.h"

#include "image.h"
#include "playerdialogs.h"
#include "ui_printscreendlg.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QPainter>
#include <QPageLayout>
#include <QPrinter>

tcPrintScreenDlg::tcPrintScreenDlg(QWidget *apParent, tcGrabSource *apSource)
    : QDialog(apParent), mpUi(new Ui::tcPrintScreenDlg), mpImage(new tcImage(this)), mpSource(apSource)
{
    mpUi->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    mpUi->verticalLayout_image->addWidget(mpImage);
    slot_updateImage();
    connect(mpUi->pushButton_update, &QPushButton::clicked, this, &tcPrintScreenDlg::slot_updateImage);
    connect(mpUi->pushButton_print, &QPushButton::clicked, this, &tcPrintScreenDlg::slot_print);
    connect(mpUi->pushButton_clipboard, &QPushButton::clicked, this, &tcPrintScreenDlg::slot_copyToClipboard);
}

tcPrintScreenDlg::~tcPrintScreenDlg()
{
    delete mpUi;
}

void tcPrintScreenDlg::slot_updateImage()
{
    // Without a source the stored pixmap stays as it was, which is null after construction.
    if (mpSource)
        mPixmap = mpSource->grabView();
    mpImage->mPixmap = mPixmap;
    mpImage->update();
}

QRect tcPrintScreenDlg::printPicture(QPrinter *apPrinter, const QPixmap &acPixmap)
{
    QPainter painter;
    // When the printer cannot be opened for painting, the null rectangle tells the caller that
    // nothing was drawn.
    if (!painter.begin(apPrinter))
        return QRect();
    const QRect page = apPrinter->pageLayout().paintRectPixels(apPrinter->resolution());
    qDebug() << page << "w: " << page.width() << " H: " << page.height();
    // The picture is drawn into the scaled rectangle rather than scaled first: a page at printer
    // resolution would need a pixmap of hundreds of megabytes.
    const QSize scaled = acPixmap.size().scaled(page.width(), page.height(), Qt::KeepAspectRatio);
    // Centres the scaled picture: 1600x900 on a 4800x6800 page becomes 4800x2700 at x 0 and y 3400
    // - 1350 = 2050.
    const QRect target(page.width() / 2 - scaled.width() / 2, page.height() / 2 - scaled.height() / 2,
                       scaled.width(), scaled.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawPixmap(target, acPixmap, acPixmap.rect());
    painter.end();
    return target;
}

void tcPrintScreenDlg::slot_print()
{
    qDebug() << "Slotprint";
    QPrinter printer(QPrinter::HighResolution);
    if (!tnPlayerDialogs::execPrintDialog(&printer, this)) {
        qDebug() << "NOT Accpeted";
        return;
    }
    qDebug() << "accepted";
    printPicture(&printer, mPixmap);
}

void tcPrintScreenDlg::slot_copyToClipboard()
{
    QApplication::clipboard()->setImage(mPixmap.toImage(), QClipboard::Clipboard);
}
