#include "playersettingsdlg.h"

#include "playerdialogs.h"
#include "ui_playersettingsdlg.h"

#include <QDebug>

tcPlayerSettingsDlg::tcPlayerSettingsDlg(const QString &astrCaptureDir, const QString &astrDateFormat,
                                         QWidget *apParent)
    : QDialog(apParent), mpUi(new Ui::tcPlayerSettingsDlg), mstrCaptureDir(astrCaptureDir),
      mstrDateFormat(astrDateFormat)
{
    mpUi->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    connect(mpUi->pushButton_capturePath, &QPushButton::clicked, this, &tcPlayerSettingsDlg::slot_browseCaptureDir);
    connect(mpUi->pushButton_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(mpUi->pushButton_cancel, &QPushButton::clicked, this, &QDialog::reject);
    mpUi->lineEdit->setText(mstrCaptureDir);
    static const char *const formats[][2] = {{"YYYY-MM-DD", "yyyy-MM-dd"}, {"YYYY/MM/DD", "yyyy/MM/dd"},
                                             {"MM-DD-YYYY", "MM-dd-yyyy"}, {"MM/DD/YYYY", "MM/dd/yyyy"},
                                             {"DD-MM-YYYY", "dd-MM-yyyy"}, {"DD/MM/YYYY", "dd/MM/yyyy"}};
    for (const auto &format : formats)
        mpUi->comboBox_dateformat->addItem(QString::fromLatin1(format[0]), QString::fromLatin1(format[1]));
    const int index = mpUi->comboBox_dateformat->findData(astrDateFormat, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0)
        qWarning().noquote() << "Date format not found.... " + astrDateFormat;
    else
        mpUi->comboBox_dateformat->setCurrentIndex(index);
}

tcPlayerSettingsDlg::~tcPlayerSettingsDlg()
{
    delete mpUi;
}

QString tcPlayerSettingsDlg::dateFormat() const
{
    return mpUi->comboBox_dateformat->currentData().toString();
}

void tcPlayerSettingsDlg::slot_browseCaptureDir()
{
    const QString dir = tnPlayerDialogs::getExistingDirectory(this, tr("Select Capture Directory"), mstrCaptureDir);
    if (dir.isEmpty())
        return;
    mstrCaptureDir = dir;
    mpUi->lineEdit->setText(dir);
}
