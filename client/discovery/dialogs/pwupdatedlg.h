#pragma once
// Changes one user's password on several tank-family devices, one HTTP request at a time:
// "/ModifyIntegrateUser" as the administrator, then "/ModifyPassword" as the user.
#include <QDialog>
#include <QList>
#include <QNetworkAccessManager>

#include "authbuilder.h"

class QNetworkReply;
class QNetworkRequest;
class QTreeWidgetItem;
class tcPWUpdateForm;

class tcPWUpdateDlg : public QDialog
{
    Q_OBJECT
public:
    tcPWUpdateDlg(QWidget *apParent, QList<QTreeWidgetItem *> *apItems);
    ~tcPWUpdateDlg() override;

    // Time a device has to answer one request (15 s unless set).
    static void setRequestTimeout(int anMs);

public slots:
    void slot_showPasswords(bool afChecked);
    void slot_closeClicked();
    void slot_updateClicked();
    void slot_requestFinished(QNetworkReply *apReply);

private:
    bool takeInput();
    void postRequest(QNetworkRequest aRequest, const QString &astrPath, const QByteArray &aabBody, bool abRetry);
    void postModifyPassword();
    void updateNextSite();
    void postTo(const QString &astrPath, const QByteArray &aabBody);
    void finishSite();

    tcPWUpdateForm *mpUi;
    int mnIndex = 0;
    int mnSucceeded = 0;
    int mnRequestType = 0;
    int mnNonceCount = 0;
    bool mbUpdating = false;
    bool mbSiteSucceeded = false;
    QString mstrStatus;
    QString mstrAdminUser, mstrAdminPW;
    QString mstrUserName;
    QString mstrOldPW, mstrNewPW;
    QString mstrOldPW64, mstrNewPW64;
    QByteArray mbaPasswordBody;
    QByteArray mbaUserBody;
    QByteArray mbaCnonce;
    QNetworkAccessManager mNetwork;
    QList<QTreeWidgetItem *> *mpItems;
    tmAuthChallenge mhChallenge;
};
