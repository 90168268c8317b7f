#pragma once
// Shows a picture of the tile grid; refreshes it, prints it scaled to the page or copies it.
#include <QDialog>
#include <QPixmap>

class QPrinter;
class tcImage;
namespace Ui {
class tcPrintScreenDlg;
}

// Whatever gives the picture of the tile grid (the main window).
class tcGrabSource
{
public:
    virtual ~tcGrabSource() = default;
    virtual QPixmap grabView() = 0;
};

class tcPrintScreenDlg : public QDialog
{
    Q_OBJECT
public:
    tcPrintScreenDlg(QWidget *apParent, tcGrabSource *apSource);
    ~tcPrintScreenDlg() override;

    QPixmap picture() const { return mPixmap; }
    tcImage *preview() const { return mpImage; }
    // Paints the picture scaled to the printer's page, centred; returns the target rectangle.
    static QRect printPicture(QPrinter *apPrinter, const QPixmap &acPixmap);

private slots:
    void slot_updateImage();
    void slot_print();
    void slot_copyToClipboard();

private:
    Ui::tcPrintScreenDlg *mpUi;
    tcImage *mpImage;
    QPixmap mPixmap;
    tcGrabSource *mpSource;
};
