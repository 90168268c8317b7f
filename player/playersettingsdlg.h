#pragma once
// The capture folder for snapshots and the date format of the transport bar's clock.
#include <QDialog>
#include <QString>

namespace Ui {
class tcPlayerSettingsDlg;
}

class tcPlayerSettingsDlg : public QDialog
{
    Q_OBJECT
public:
    tcPlayerSettingsDlg(const QString &astrCaptureDir, const QString &astrDateFormat, QWidget *apParent = nullptr);
    ~tcPlayerSettingsDlg() override;

    QString dateFormat() const;
    QString captureDir() const { return mstrCaptureDir; }

public slots:
    void slot_browseCaptureDir();

private:
    Ui::tcPlayerSettingsDlg *mpUi;
    QString mstrCaptureDir;
    QString mstrDateFormat;
};
