/*
 * Shows the about box and lets presses on its logo flip the stored bulk-updates setting. That
 * setting is the shared state: the constructor shows or hides the marker label from it, a full run
 * of presses writes its opposite and updates the label at once, and showAbout reads it again after
 * the box closes to answer its caller.
 */
#include "aboutdlg.h"
#include "ui_aboutdlg.h"

#include "appglobals.h"
#include "constants.h"
#include "cqldb.h"
#include "logging.h"

#include <QMouseEvent>
#include <QPixmap>

namespace {
constexpr int kTogglePresses = 7;

bool bulkUpdates()
{
    // No database, or no stored value, reads as off.
    return gpSettingsDb && gpSettingsDb->value(tnConst::kBulkUpdates).toBool(false);
}
} // namespace

AboutDlg::AboutDlg(const QString &astrTitle, const QString &astrText, const QString &astrPixmap, QWidget *apParent)
    : QDialog(apParent), ui(new Ui::AboutDlg)
{
    ui->setupUi(this);
    setWindowTitle(astrTitle);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui->label->setText(astrText);
    ui->label_icon->setPixmap(QPixmap(astrPixmap));
    ui->lblBulkUpdates->setVisible(bulkUpdates());
}

AboutDlg::~AboutDlg()
{
    delete ui;
}

QString AboutDlg::aboutText()
{
    return QStringLiteral("%1\n\nVersion: %2\n\nBuild Date: %3\n\n")
               .arg(tnConst::kProductName, tnConst::kPlatformPrefix + tnConst::kVersion, tnConst::kBuildDate) +
           QStringLiteral("Video surveillance client for Corvalisten servers, recorders and cameras.");
}

bool AboutDlg::showAbout(QWidget *apParent)
{
    LOG_USER << "help about clicked";
    AboutDlg dlg(QStringLiteral("About ") + tnConst::kProductName, aboutText(),
                 QStringLiteral(":/CQClient/resources/CQClient.svg"), apParent);
    dlg.exec();
    return bulkUpdates();
}

// Only presses on the logo count; the dialog's own press handling is not run.
void AboutDlg::mousePressEvent(QMouseEvent *apEvent)
{
    if (childAt(apEvent->pos()) != ui->label_icon)
        return;
    // Presses 1 to 6 return here and the 7th goes on, with the count back at 0 for the next run. A
    // press beside the logo neither counts nor resets it.
    if (++mnIconPresses < kTogglePresses)
        return;
    mnIconPresses = 0;
    const bool on = !bulkUpdates();
    if (gpSettingsDb)
        gpSettingsDb->setValue(tnConst::kBulkUpdates, on, true);
    ui->lblBulkUpdates->setVisible(on);
}
