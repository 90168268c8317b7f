#pragma once
// The "Server/Site Details" dialog: adds or edits a server, recorder, IP camera
// or ONVIF camera, checks it against the device and builds its node.
#include "netnode.h"
#include "noderecords.h"

#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSharedPointer>
#include <functional>

namespace Ui {
class ServerSiteDlg;
}
class Connections;

// A device found on the local network, as the locator hands it to the editor.
struct tsLocatedSite
{
    QString mstrName;
    QString msModelType; // node-type name ("DVR / NVR", "IP Camera", ...)
    QString msModelName; // device-family key
    QString msModelText; // the device's model text
    QString mstrIP;
    int mnHttpPort = 0;
    int mnRtspPort = 0;
};
typedef QSharedPointer<tsLocatedSite> tpLocatedSite;

class ServerSiteDlg : public QDialog
{
    Q_OBJECT
public:
    // Connection manager and device-information document from the main window.
    ServerSiteDlg(const QJsonObject &aNode, QWidget *apParent = nullptr);
    ServerSiteDlg(const QJsonObject &aNode, QWidget *apParent, QSharedPointer<Connections> apConnections,
                  const QByteArray &aabDeviceInfo);
    ~ServerSiteDlg() override;

    // Runs the device locator modally; null when the operator picked nothing.
    typedef std::function<tpLocatedSite(QWidget *apParent)> tfLocator;
    // Without a locator the "Site Locate" button is disabled.
    static void setLocator(tfLocator afLocator);

    void loadDeviceJson(const QByteArray &aabDocument);
    bool validate();
    bool buildNode(bool abCreate);
    tsStreamList streamList() const;
    void applyLocatedSite(const tpLocatedSite &apSite);

    tpNetNode node() const { return mpNode; }
    QString name() const;
    QString ddnsName() const;
    QString qrCode() const;
    QString ipAddress() const;
    QString series() const;
    int port() const;
    QString typeText() const;
    QString modelText() const;
    QString userId() const;
    QString password() const;
    int webPort() const;
    bool useDdns() const;
    bool useQrCode() const;
    bool useHttps() const;
    bool ignoreSsl() const;
    bool isValidated() const { return mbValidated; }
    bool isTesting() const { return mbTesting; }
    Ui::ServerSiteDlg *form() const { return ui; }

    // 1 to 32 letters, digits or ".-_~" after simplifying white space.
    static bool isValidDdnsPrefix(const QString &astrText);

public slots:
    void accept() override;
    void slot_connError(QString strError, int iHTTPResult);
    void slot_ddnsToggled(bool checked);
    void slot_qrCodeToggled(bool checked);
    void slot_typeChanged(QString text);
    void slot_modelChanged(QString text);
    void slot_testClicked();
    void slot_testComplete(QString astrText, bool afSuccess);
    void slot_gotHostIp(QString astrIPAddr, int aiPort, bool afIsVideo);
    void slot_showPassword(bool bShow);
    void slot_locateClicked();
    void slot_httpsToggled(bool afChecked);
    void slot_highStreamChanged(int aiHighIdx);
    void slot_lowStreamChanged(int aiLowIdx);

private:
    void init(const QJsonObject &aNode, const QByteArray &aabDeviceInfo);
    void readNodeJson(const QJsonObject &aNode);
    // Makes the stored model and series current, as an entry of their own when not listed.
    void showStoredModel();
    void updatePortBoxes();
    void updateTypeIcon();
    void fillStreamBoxes();
    // The pair of a node without a stored choice: of a camera's profiles the largest for high
    // and the smallest for low; of other choices the first and the second.
    tsStreamList defaultChoice() const;
    void testFinished();
    void updateQrCodeBox();
    tsHostInfo hostFromForm() const;
    // The stored record with what the form shows, as a node of that type; null when adding,
    // for another type, or when the record builds no node.
    tpNetNode nodeFromRow(int anType, const tsHostInfo &aHost) const;
    bool fail(const QString &astrText, const QString &astrTitle, QWidget *apFocus);

    Ui::ServerSiteDlg *ui = nullptr;
    QSharedPointer<Connections> mpConnections;
    tpNetNode mpNode;
    QString mstrName;
    QString mstrModel;
    QString mstrSeries;
    QString mstrUuid;
    // The stored record of an edited device: what the form does not show comes from it.
    QJsonObject mjoRow;
    QList<tsStreamRef> mlStreamChoices;
    QMap<QString, tsStreamRef> mmStreams;
    tsStreamList mStreamList;
    // The choices are a camera's media profiles, smallest picture first.
    bool mbChoicesBySize = false;
    // The row's "streams" while they are the choices: a node built for the row keeps them.
    QJsonArray mjaRowStreams;
    // The row's video port: a camera's comes from its stream addresses, not from the form.
    int mnRowRtspPort = 0;
    bool mbNew = true;
    bool mbValidated = false;
    bool mbTesting = false;
    bool mbLoading = true;
    // Where the focus was when the test started; it goes back there afterwards.
    QPointer<QWidget> mpFocusBeforeTest;
    int mnHostType = -1;
};
