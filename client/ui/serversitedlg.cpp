/*
 * Edits the connection data of one site in a form and turns it into a network node. init fills the
 * form from a row's JSON, or with defaults when the row is empty, and then connects the slots that
 * keep the boxes consistent. buildNode carries the form into mpNode, either as a new node or as an
 * update of the present one. Testing and accepting both validate first, then update that node and
 * give it the chosen streams, so what a test learned is still there on acceptance.
 * mlStreamChoices, mbChoicesBySize and mStreamList together decide what the two stream boxes offer
 * and preselect.
 */
#include "serversitedlg.h"
#include "ui_serversitedlg.h"

#include "appglobals.h"
#include "connections.h"
#include "constants.h"
#include "cqldb.h"
#include "deviceinfo.h"
#include "ipinput.h"
#include "logging.h"
#include "messagebox.h"

#include <QApplication>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QtDebug>

namespace {

// The function is stored in a local static, created on first use and shared by all dialogs of this
// class.
ServerSiteDlg::tfLocator &locator()
{
    static ServerSiteDlg::tfLocator f;
    return f;
}

// Also serves as a key: slot_highStreamChanged recognises the "no low stream" choice by this text,
// so the entry and the comparison must use the same string.
const QString kNone = QStringLiteral("None");
// The stored model of the model box's entry for an edited recorder's unlisted model.
constexpr int kStoredModelRole = Qt::UserRole + 1;

QString typeText(int anIndex)
{
    return tnConst::kNodeTypeNames.value(anIndex);
}

int typeIndexOf(const QString &astrText)
{
    QString t = astrText;
    return nodeTypeIndex(t);
}

// A text that QHostAddress reads as a non-zero IPv4 address.
bool isNumericAddress(const QString &astrText)
{
    const QHostAddress a(astrText);
    bool ok = false;
    const quint32 v = a.toIPv4Address(&ok);
    return ok && v != 0;
}

// Family 1 is the one for which the form enables the QR code box. A series that the map does not
// hold is not part of it.
bool isTankSeries(const QString &astrSeries)
{
    return tnConst::kFamilyMap.contains(astrSeries) && tnConst::kFamilyMap.value(astrSeries) == 1;
}

// Null without a main window, or when its manager is of another class. The dialog then works
// without connections, and a test ends as soon as it has started.
QSharedPointer<Connections> mainConnections()
{
    if (!gpMainWindow)
        return {};
    return qSharedPointerDynamicCast<Connections>(gpMainWindow->connectionManager());
}

} // namespace

// init reads this once to enable the locate button, so an empty function leaves that button
// disabled in dialogs opened afterwards.
void ServerSiteDlg::setLocator(tfLocator afLocator)
{
    locator() = std::move(afLocator);
}

ServerSiteDlg::ServerSiteDlg(const QJsonObject &aNode, QWidget *apParent)
    : QDialog(apParent), ui(nullptr), mpConnections(mainConnections())
{
    init(aNode, tcDeviceInfo::document());
}

ServerSiteDlg::ServerSiteDlg(const QJsonObject &aNode, QWidget *apParent, QSharedPointer<Connections> apConnections,
                             const QByteArray &aabDeviceInfo)
    : QDialog(apParent), mpConnections(apConnections)
{
    init(aNode, aabDeviceInfo);
}

ServerSiteDlg::~ServerSiteDlg()
{
    LOG_USER << this << "destoyed";
    delete ui;
}

// The form is filled before the signals are connected, so that half-set boxes do not trigger the
// slots. The slots whose effect is needed are therefore called by hand. mbLoading is cleared last;
// until then slot_typeChanged keeps the stream choices that were read from the row.
void ServerSiteDlg::init(const QJsonObject &aNode, const QByteArray &aabDeviceInfo)
{
    ui = new Ui::ServerSiteDlg;
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui->cmbSiteType->addItems({tnConst::kTypeIPCamera, tnConst::kTypeDVRecorder, tnConst::kTypeCQServer,
                               tnConst::kTypeOnvifCamera});
    ui->chkUseQRCode->setEnabled(false);
    ui->btnSiteLocate->setEnabled(bool(locator()));
    // A tight row must not squeeze a port box below five digits.
    for (QSpinBox *box : {ui->spnWebPort, ui->spnVidPort})
        box->setMinimumWidth(qMax(box->minimumWidth(), box->sizeHint().width()));
    if (layout())
        setMinimumSize(minimumSize().expandedTo(layout()->minimumSize()));
    // Must come before readNodeJson, whose showStoredModel looks up the row's model in the list
    // loaded here.
    loadDeviceJson(aabDeviceInfo);

    if (aNode.isEmpty()) {
        mbNew = true;
        mlStreamChoices = NetNode::defaultStreamChoices(eNodeCQServer);
        mStreamList = tsStreamList(tsStreamRef(tnConst::kStreamMain, QStringLiteral("1")),
                                   tsStreamRef(tnConst::kStreamSub, QStringLiteral("2")));
        ui->cmbSiteType->setCurrentText(tnConst::kTypeCQServer);
        ui->chkUseDDNS->setChecked(false);
        ui->chkUseQRCode->setChecked(false);
        slot_typeChanged(ui->cmbSiteType->currentText());
    } else {
        mbNew = false;
        readNodeJson(aNode);
        slot_typeChanged(ui->cmbSiteType->currentText());
        // slot_typeChanged has just put the type's default ports into the boxes and enabled those
        // the node has, so the row's own ports can only be set now.
        if (ui->spnWebPort->isEnabled())
            ui->spnWebPort->setValue(aNode.value(QStringLiteral("portId")).toInt(0));
        if (ui->spnVidPort->isEnabled())
            ui->spnVidPort->setValue(aNode.value(QStringLiteral("rtspPort")).toInt(0));
    }
    // Sets up the host fields for all three cases: with false, the slot looks at chkUseQRCode
    // itself to choose between QR code and IP address.
    slot_ddnsToggled(mnHostType == 1);

    if (mpConnections) {
        connect(mpConnections.data(), &Connections::sig_testComplete, this, &ServerSiteDlg::slot_testComplete);
        connect(mpConnections.data(), &Connections::sig_gotHostIp, this, &ServerSiteDlg::slot_gotHostIp);
        connect(mpConnections.data(), &Connections::sig_connError, this, &ServerSiteDlg::slot_connError);
    }
    connect(ui->chkUseDDNS, &QCheckBox::toggled, this, &ServerSiteDlg::slot_ddnsToggled);
    connect(ui->chkUseQRCode, &QCheckBox::toggled, this, &ServerSiteDlg::slot_qrCodeToggled);
    connect(ui->cmbSiteType, &QComboBox::currentTextChanged, this, &ServerSiteDlg::slot_typeChanged);
    connect(ui->cmbModel, &QComboBox::currentTextChanged, this, &ServerSiteDlg::slot_modelChanged);
    connect(ui->cmbHighRes, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ServerSiteDlg::slot_highStreamChanged);
    connect(ui->cmbLowRes, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ServerSiteDlg::slot_lowStreamChanged);
    connect(ui->btnCheckSite, &QPushButton::clicked, this, &ServerSiteDlg::slot_testClicked);
    connect(ui->chkShowPassword, &QCheckBox::toggled, this, &ServerSiteDlg::slot_showPassword);
    connect(ui->btnSiteLocate, &QPushButton::clicked, this, &ServerSiteDlg::slot_locateClicked);
    connect(ui->chkUseHTTPS, &QCheckBox::toggled, this, &ServerSiteDlg::slot_httpsToggled);
    mbLoading = false;
}

void ServerSiteDlg::readNodeJson(const QJsonObject &aNode)
{
    // The whole row is kept, because nodeFromRow later lays the form's values over it and so
    // preserves the fields that the form does not show.
    mjoRow = aNode;
    mstrUuid = aNode.value(QStringLiteral("uuid")).toString();
    mstrName = aNode.value(QStringLiteral("name")).toString();
    mstrSeries = aNode.value(QStringLiteral("series")).toString();
    mstrModel = aNode.value(QStringLiteral("model")).toString();
    const QString type = aNode.value(QStringLiteral("typeId")).toString();
    QString ipAddr = aNode.value(QStringLiteral("ipAddr")).toString();
    QString ddnsn = aNode.value(QStringLiteral("ddnsn")).toString();
    const QString qrCode = aNode.value(QStringLiteral("qrCode")).toString();
    mnHostType = aNode.value(QStringLiteral("hostType")).toInt(-1);
    mnRowRtspPort = aNode.value(QStringLiteral("rtspPort")).toInt(0);

    if (aNode.value(QStringLiteral("strmList")).isObject())
        mStreamList = tsStreamList::fromJson(aNode.value(QStringLiteral("strmList")).toObject());
    const QJsonValue streams = aNode.value(QStringLiteral("streams"));
    if (streams.isArray()) {
        for (const QJsonValue &v : streams.toArray()) {
            const QJsonObject o = v.toObject();
            mmStreams.insert(o.value(QStringLiteral("streamId")).toString(),
                             tsStreamRef::fromJson(o.value(QStringLiteral("streamDisp")).toObject()));
        }
        mlStreamChoices = mmStreams.values();
        // A camera's profiles, keyed so that they come smallest picture first.
        mbChoicesBySize = !mlStreamChoices.isEmpty();
        // The raw array is kept as well, for nodeFromRow to put back into an ONVIF camera's JSON.
        if (mbChoicesBySize)
            mjaRowStreams = streams.toArray();
    }
    if (mlStreamChoices.isEmpty())
        mlStreamChoices = NetNode::defaultStreamChoices(typeIndexOf(type));
    // Runs after the choices are settled, since defaultChoice picks from mlStreamChoices.
    if (mStreamList.isEmpty())
        mStreamList = defaultChoice();
    if (isTankSeries(mstrSeries))
        ui->chkUseQRCode->setEnabled(true);

    // A row without a hostType gets one from its two address fields. A host name in ipAddr with an
    // empty ddnsn is moved to ddnsn and gives type 1; a numeric address in ddnsn with an empty
    // ipAddr is moved the other way and gives type 0. If nothing is moved, a filled ddnsn wins: an
    // address together with a DDNS name gives 1, an address alone gives 0.
    if (mnHostType < 0) {
        if (!isNumericAddress(ipAddr) && ddnsn.isEmpty()) {
            ddnsn = ipAddr;
            ipAddr.clear();
            mnHostType = 1;
        }
        if (isNumericAddress(ddnsn) && ipAddr.isEmpty()) {
            ipAddr = ddnsn;
            ddnsn.clear();
            mnHostType = 0;
        } else if (mnHostType < 0) {
            mnHostType = ddnsn.isEmpty() ? 0 : 1;
        }
    }

    ui->edtSiteName->setText(mstrName);
    ui->cmbSiteType->setCurrentText(type);
    if (typeIndexOf(type) == eNodeDVRecorder)
        showStoredModel();
    ui->chkUseDDNS->setChecked(mnHostType == 1);
    ui->chkUseQRCode->setChecked(mnHostType == 2);
    ui->edtDDNSName->setText(ddnsn);
    ui->edtQRCode->setText(qrCode);
    ui->frmIPAddr->setText(ipAddr);
    ui->chkUseHTTPS->setChecked(aNode.value(QStringLiteral("https")).toBool(false));
    ui->chkIgnoreMinor->setChecked(aNode.value(QStringLiteral("ignoreSSL")).toBool(false));
    ui->edtUserID->setText(aNode.value(QStringLiteral("userId")).toString());
    ui->edtPassword->setText(aNode.value(QStringLiteral("userPw")).toString());
}

// Selects the entry that matches both model and series, as one model name can be listed under
// several series. Otherwise an entry is added whose visible text may differ from the stored model:
// an empty model of series X is shown as "(X)", while kStoredModelRole keeps the empty text for
// modelText to return. A row without a series leaves the selection alone.
void ServerSiteDlg::showStoredModel()
{
    if (mstrSeries.isEmpty())
        return;
    for (int i = 0; i < ui->cmbModel->count(); ++i) {
        if (ui->cmbModel->itemText(i) == mstrModel && ui->cmbModel->itemData(i).toString() == mstrSeries) {
            ui->cmbModel->setCurrentIndex(i);
            return;
        }
    }
    // A model the list does not hold (or none) is offered as stored, after the listed ones.
    const QString shown = mstrModel.isEmpty() ? QStringLiteral("(%1)").arg(mstrSeries) : mstrModel;
    ui->cmbModel->addItem(shown, mstrSeries);
    const int at = ui->cmbModel->count() - 1;
    ui->cmbModel->setItemData(at, mstrModel, kStoredModelRole);
    ui->cmbModel->setCurrentIndex(at);
}

// Without any recorders in the document the box is not touched and keeps the entries it has. If
// there are recorders but none yields a named model with a family, the box ends up empty. Each
// entry carries its family as item data, which series() reads back.
void ServerSiteDlg::loadDeviceJson(const QByteArray &aabDocument)
{
    const QJsonArray recorders = QJsonDocument::fromJson(aabDocument).object().value(QStringLiteral("recorders")).toArray();
    if (recorders.isEmpty()) {
        qWarning() << "Warning:" << this << "loadDeviceJson"
                   << "error downloading device info file (NVR/DVR models may be out of date)";
        return;
    }
    QList<QPair<QString, QString>> models;
    for (const QJsonValue &r : recorders) {
        const QJsonObject rec = r.toObject();
        const QString family = rec.value(QStringLiteral("type")).toString();
        const QJsonArray list = rec.value(QStringLiteral("models")).toArray();
        if (family.isEmpty() || list.isEmpty())
            continue;
        for (const QJsonValue &m : list) {
            const QString name = m.toObject().value(QStringLiteral("name")).toString();
            if (!name.isEmpty())
                models.append({name, family});
        }
    }
    // The stable sort keeps models of the same name in the order of the document.
    std::stable_sort(models.begin(), models.end(),
                     [](const QPair<QString, QString> &a, const QPair<QString, QString> &b) { return a.first < b.first; });
    const QSignalBlocker block(ui->cmbModel);
    ui->cmbModel->clear();
    if (models.isEmpty()) {
        qWarning() << "Warning:" << this << "loadDeviceJson" << "error loading model/series information";
        return;
    }
    for (const auto &m : models)
        ui->cmbModel->addItem(m.first, m.second);
    ui->cmbModel->setCurrentIndex(0);
}

// ---- accessors ----

QString ServerSiteDlg::name() const { return ui->edtSiteName->text().simplified(); }
QString ServerSiteDlg::ddnsName() const { return ui->edtDDNSName->text().simplified(); }
QString ServerSiteDlg::qrCode() const { return ui->edtQRCode->text().simplified(); }
QString ServerSiteDlg::ipAddress() const { return ui->frmIPAddr->text(); }
QString ServerSiteDlg::typeText() const { return ui->cmbSiteType->currentText(); }
QString ServerSiteDlg::modelText() const
{
    // Only an entry added by showStoredModel has data under this role. For the others the variant
    // is invalid and the visible text is the model.
    const QVariant stored = ui->cmbModel->currentData(kStoredModelRole);
    return stored.isValid() ? stored.toString() : ui->cmbModel->currentText();
}
QString ServerSiteDlg::userId() const { return ui->edtUserID->text(); }
QString ServerSiteDlg::password() const { return ui->edtPassword->text(); }
int ServerSiteDlg::webPort() const { return ui->spnWebPort->value(); }
bool ServerSiteDlg::useDdns() const { return ui->chkUseDDNS->isChecked(); }
bool ServerSiteDlg::useQrCode() const { return ui->chkUseQRCode->isChecked(); }
bool ServerSiteDlg::useHttps() const { return ui->chkUseHTTPS->isChecked(); }
bool ServerSiteDlg::ignoreSsl() const { return ui->chkIgnoreMinor->isChecked(); }

QString ServerSiteDlg::series() const
{
    // The model box is merely hidden for other types and still has a selection, which must not be
    // passed on as their series.
    if (typeText() != tnConst::kTypeDVRecorder)
        return QString();
    return ui->cmbModel->currentData().toString();
}

int ServerSiteDlg::port() const
{
    // A CQ server uses a single port for both purposes, so its video port is the web port.
    return typeText() == tnConst::kTypeCQServer ? ui->spnWebPort->value() : ui->spnVidPort->value();
}

// ---- form reactions ----

void ServerSiteDlg::slot_ddnsToggled(bool checked)
{
    LOG_USER << "slot_ddnsToggled" << (checked ? "true" : "false");
    ui->lblDDNSHint->setVisible(checked);
    ui->edtDDNSName->setVisible(checked);
    if (checked) {
        // Unchecking runs slot_qrCodeToggled(false) at once, which finds chkUseDDNS checked and
        // sets up the same DDNS view. It changes no check box in that case, so the two slots do
        // not keep calling each other.
        ui->chkUseQRCode->setChecked(false);
        ui->lblHostType->setText(tr("DDNS Name:"));
        ui->frmIPAddr->hide();
        ui->edtQRCode->hide();
    } else if (ui->chkUseQRCode->isChecked()) {
        ui->lblHostType->setText(tr("QR Code:"));
        ui->frmIPAddr->hide();
        ui->edtQRCode->show();
    } else {
        ui->lblHostType->setText(tr("IP Address:"));
        ui->frmIPAddr->show();
        ui->edtQRCode->hide();
    }
}

void ServerSiteDlg::slot_qrCodeToggled(bool checked)
{
    LOG_USER << "slot_qrCodeToggled" << (checked ? "true" : "false");
    ui->edtQRCode->setVisible(checked);
    if (checked) {
        ui->chkUseDDNS->setChecked(false);
        ui->lblHostType->setText(tr("QR Code:"));
        ui->frmIPAddr->hide();
        ui->lblDDNSHint->hide();
        ui->edtDDNSName->hide();
    } else if (ui->chkUseDDNS->isChecked()) {
        ui->lblHostType->setText(tr("DDNS Name:"));
        ui->frmIPAddr->hide();
        ui->lblDDNSHint->show();
        ui->edtDDNSName->show();
    } else {
        ui->lblHostType->setText(tr("IP Address:"));
        ui->frmIPAddr->show();
        ui->lblDDNSHint->hide();
        ui->edtDDNSName->hide();
    }
}

void ServerSiteDlg::slot_showPassword(bool bShow)
{
    ui->edtPassword->setEchoMode(bShow ? QLineEdit::Normal : QLineEdit::Password);
}

void ServerSiteDlg::slot_httpsToggled(bool afChecked)
{
    ui->chkIgnoreMinor->setEnabled(afChecked);
}

// The argument is only logged and the type is read from the box, which is why applyLocatedSite can
// pass another text. The first build tells which ports and streams the type has. If it fails,
// mpNode is null, so the port boxes stay as they are and the type's name alone decides whether the
// model box is shown.
void ServerSiteDlg::slot_typeChanged(QString text)
{
    LOG_USER << "slot_typeChanged" << text;
    const bool built = buildNode(true);
    if (built) {
        if (!mbLoading) {
            // A new node: the profiles of the row or of an earlier check are not its own.
            mmStreams.clear();
            mjaRowStreams = QJsonArray();
            mlStreamChoices = mpNode->streamChoices();
            mbChoicesBySize = false;
            mStreamList = defaultChoice();
        }
        mpNode->setStreamList(mStreamList);
    }
    const bool recorder = built ? mpNode->isRecorder() : typeText() == tnConst::kTypeDVRecorder;
    ui->lblModel->setVisible(recorder);
    ui->cmbModel->setVisible(recorder);
    updatePortBoxes();
    updateTypeIcon();
    fillStreamBoxes();
    mbValidated = false;
    // The first node was built with the ports of the previous type. updatePortBoxes has replaced
    // them since, so the node is built again from the new values. During loading this is left out,
    // because init still has to set the row's ports.
    if (built && !mbLoading)
        buildNode(true);
}

void ServerSiteDlg::slot_modelChanged(QString text)
{
    LOG_USER << "slot_modelChanged" << text;
    const bool built = buildNode(true);
    updatePortBoxes();
    mbValidated = false;
    // As in slot_typeChanged, the second build takes up the default ports that updatePortBoxes has
    // just entered. The streams are filled afterwards, because fillStreamBoxes reads the list of
    // the node that is now current.
    if (built && !mbLoading)
        buildNode(true);
    fillStreamBoxes();
    updateQrCodeBox();
}

void ServerSiteDlg::updateQrCodeBox()
{
    ui->chkUseQRCode->setEnabled(isTankSeries(series()));
}

// Whether a box is enabled records whether the node has that port at all: init, validate,
// hostFromForm and slot_testComplete rely on it. The values are overwritten with defaults, so a
// caller with ports of its own must set them after this call.
void ServerSiteDlg::updatePortBoxes()
{
    if (!mpNode)
        return;
    ui->lblWebPort->setText(mpNode->webPortLabel() + QLatin1Char(':'));
    const auto fill = [](QSpinBox *apBox, bool abOn, int anDefault) {
        apBox->setEnabled(abOn);
        apBox->setValue(abOn ? anDefault : 0);
        // QSpinBox shows this text in place of its minimum value.
        apBox->setSpecialValueText(abOn ? QStringLiteral("auto") : QStringLiteral("N/A"));
    };
    fill(ui->spnWebPort, mpNode->hasWebPort(), mpNode->defaultWebPort());
    fill(ui->spnVidPort, mpNode->hasRtspPort(), mpNode->defaultRtspPort());
}

void ServerSiteDlg::updateTypeIcon()
{
    QString file;
    switch (typeIndexOf(typeText())) {
    case eNodeCQServer:
        file = QStringLiteral("server.svg");
        break;
    case eNodeIPCamera:
    case eNodeOnvifCamera:
        file = QStringLiteral("lens.svg");
        break;
    case eNodeDVRecorder:
        file = QStringLiteral("recorder.svg");
        break;
    default:
        break;
    }
    // An unknown type or an unreadable file gives a null pixmap, which clears the icon and is not
    // scaled, as Qt warns about scaling a null pixmap.
    const QPixmap pm = file.isEmpty() ? QPixmap() : QPixmap(QStringLiteral(":/CQClient/resources/") + file);
    ui->icnSiteType->setPixmap(pm.isNull() ? pm : pm.scaled(ui->icnSiteType->size(), Qt::KeepAspectRatio,
                                                             Qt::SmoothTransformation));
}

// Picks a high and a low stream from mlStreamChoices. Profiles ordered by size, such as small,
// medium, large, give large and small; other lists give their first and second entry. A single
// choice becomes the high stream with an empty low one, and an empty list gives the numbered main
// and sub streams.
tsStreamList ServerSiteDlg::defaultChoice() const
{
    const int n = mlStreamChoices.size();
    if (n == 0)
        return tsStreamList(tsStreamRef(tnConst::kStreamMain, QStringLiteral("1")),
                            tsStreamRef(tnConst::kStreamSub, QStringLiteral("2")));
    if (n == 1)
        return tsStreamList(mlStreamChoices.at(0), tsStreamRef());
    if (mbChoicesBySize)
        return tsStreamList(mlStreamChoices.last(), mlStreamChoices.first());
    return tsStreamList(mlStreamChoices.at(0), mlStreamChoices.at(1));
}

void ServerSiteDlg::fillStreamBoxes()
{
    const int n = mlStreamChoices.size();
    {
        // clear and addItem would otherwise report index changes from a half-filled box.
        // slot_highStreamChanged is called once below instead, with the final index.
        const QSignalBlocker block(ui->cmbHighRes);
        ui->cmbHighRes->clear();
        ui->cmbHighRes->setEnabled(n > 0);
        ui->cmbLowRes->setEnabled(n > 1);
        if (n > 1) {
            for (const tsStreamRef &s : qAsConst(mlStreamChoices))
                ui->cmbHighRes->addItem(s.streamDisp, s.streamId);
            const tsStreamRef hi = mpNode ? mpNode->streamList().streamHi : mStreamList.streamHi;
            // The lookup goes by stream id, not by the visible text. If the id is empty or no
            // longer offered, the largest profile is taken, which is the last one when ordered by
            // size; in other lists it is the first entry.
            int at = ui->cmbHighRes->findData(hi.streamId, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (at < 0 || hi.streamId.isEmpty())
                at = mbChoicesBySize ? n - 1 : 0;
            ui->cmbHighRes->setCurrentIndex(at);
        } else if (n == 1) {
            ui->cmbHighRes->addItem(mlStreamChoices.at(0).streamDisp, mlStreamChoices.at(0).streamId);
        }
    }
    if (n > 1)
        slot_highStreamChanged(ui->cmbHighRes->currentIndex());
}

// Rebuilds the low box from the entries of the high one and tries to keep the low stream that was
// selected. The selected text is read before the box is cleared. While loading, or when the low
// box is empty, the low stream of mStreamList is looked for instead; slot_testComplete empties the
// box for this very effect.
void ServerSiteDlg::slot_highStreamChanged(int aiHighIdx)
{
    const QString listLow = mStreamList.lowOrHigh(true).streamDisp;
    QString wanted = listLow;
    if (!mbLoading) {
        wanted = ui->cmbLowRes->currentText();
        if (wanted.isEmpty())
            wanted = listLow;
    }
    // The former state is restored at the end rather than simply unblocked, because
    // slot_lowStreamChanged calls this method with the low box already blocked and needs it to
    // stay so.
    const bool wasBlocked = ui->cmbLowRes->blockSignals(true);
    ui->cmbLowRes->clear();
    // Every stream but the high one.
    for (int i = 0; i < ui->cmbHighRes->count(); ++i)
        if (i != aiHighIdx)
            ui->cmbLowRes->addItem(ui->cmbHighRes->itemText(i), ui->cmbHighRes->itemData(i));
    const int streams = ui->cmbLowRes->count();
    // Appended after the count was taken, so its index equals streams and the search below does
    // not reach it.
    ui->cmbLowRes->addItem(kNone, QString());
    int pick = -1;
    for (int i = streams - 1; i >= 0 && pick < 0; --i)
        if (ui->cmbLowRes->itemText(i).compare(wanted, Qt::CaseInsensitive) == 0)
            pick = i;
    if (pick < 0) {
        // Else the smallest stream offered.
        if (streams > 0)
            pick = wanted.compare(kNone, Qt::CaseInsensitive) == 0 ? streams : (mbChoicesBySize ? 0 : streams - 1);
        else
            pick = streams;
    }
    ui->cmbLowRes->setCurrentIndex(pick);
    ui->cmbLowRes->blockSignals(wasBlocked);
}

void ServerSiteDlg::slot_lowStreamChanged(int aiLowIdx)
{
    const bool hiBlocked = ui->cmbHighRes->blockSignals(true);
    const bool loBlocked = ui->cmbLowRes->blockSignals(true);
    // The low box never offers the high stream, so a low choice leaves the high one alone.
    const int hiCount = ui->cmbHighRes->count();
    const int loCount = ui->cmbLowRes->count();
    // The last entry of the low box is "None". With A, B, C in the high box and A selected, the
    // low box holds B, C, "None"; choosing index 2 gives 2 + 1 >= 3, so the high stream moves to B
    // and the low box is rebuilt as A, C, "None". The high box is blocked here, hence the direct
    // call of its slot.
    if (aiLowIdx + 1 >= loCount && ui->cmbHighRes->currentIndex() == 0 && hiCount > 1) {
        ui->cmbHighRes->setCurrentIndex(1);
        slot_highStreamChanged(1); // "None" stays; the new high stream leaves the low box
    }
    ui->cmbHighRes->blockSignals(hiBlocked);
    ui->cmbLowRes->blockSignals(loBlocked);
}

// ---- validation ----

bool ServerSiteDlg::isValidDdnsPrefix(const QString &astrText)
{
    // simplified() trims the ends and reduces inner white space to single spaces, so "my site"
    // still fails on its space while " my_site.1 " passes. The limit of 32 counts UTF-16 units.
    // Letters and digits beyond ASCII are accepted, but a character stored as a surrogate pair is
    // not, as each half is tested alone.
    const QString t = astrText.simplified();
    if (t.isEmpty() || t.size() > 32)
        return false;
    for (const QChar c : t) {
        const ushort u = c.unicode();
        const bool asciiAlnum = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        const bool other = u > 127 && c.isLetterOrNumber();
        if (!asciiAlnum && !other && !QStringLiteral(".-_~").contains(c))
            return false;
    }
    return true;
}

// Returns false in all cases, so that validate can report and leave in one statement. The text
// comes before the title here, the reverse of the order tnMsgBox takes.
bool ServerSiteDlg::fail(const QString &astrText, const QString &astrTitle, QWidget *apFocus)
{
    tnMsgBox::critical(this, astrTitle, astrText);
    if (apFocus)
        apFocus->setFocus();
    return false;
}

// Stops at the first failed check, which has then shown its own message and moved the focus to the
// field concerned. Both the test and the acceptance depend on it, and they stop silently when it
// returns false. Without a settings database the two checks on the name's uniqueness are left out.
bool ServerSiteDlg::validate()
{
    if (name().isEmpty())
        return fail(tr("Please provide a valid name."), tr("Name Required"), ui->edtSiteName);
    // An edited site that keeps its name skips this check, so that its own entry cannot count as
    // the duplicate.
    if ((mstrName.isEmpty() || mstrName != name()) && gpSettingsDb && !gpSettingsDb->isNameFree(name()))
        return fail(tr("Please provide a unique name."), tr("Duplicate Name"), ui->edtSiteName);
    // The layout of a device's name follows its renames: a new name never takes another layout's,
    // or that layout would follow the device from then on; nor does an added device's. An added
    // device takes back only a layout of nothing but cells of a device of its name (a removed one's).
    if (mstrName != name() && gpSettingsDb) {
        const tpLayoutRecord own = mbNew ? tpLayoutRecord() : gpSettingsDb->findLayout(mstrName);
        // When "Cam1" is renamed to "Lobby", own is the layout "Cam1" and taken is the layout
        // "Lobby"; if both exist and differ, the rename is refused. For an added device own stays
        // empty, and isDeviceLayout decides whether the existing layout may be taken back.
        const tpLayoutRecord taken = gpSettingsDb->findLayout(name());
        if (taken && taken != own && !(mbNew && gpSettingsDb->isDeviceLayout(name())))
            return fail(own ? tr("A layout named \"%1\" exists already: the layout \"%2\" cannot follow this "
                                 "device's new name. Please provide another name.")
                                  .arg(name(), mstrName)
                            : tr("A layout named \"%1\" exists already: a device cannot take another layout's "
                                 "name. Please provide another name.")
                                  .arg(name()),
                        tr("Layout Name Taken"), ui->edtSiteName);
    }
    // DDNS is tested before the QR code, in the same order in which hostFromForm picks the host
    // type, so the field that is checked is the one that will be used.
    const bool ddns = ui->chkUseDDNS->isChecked();
    if (ddns && !isValidDdnsPrefix(ddnsName()))
        return fail(tr("Please provide a valid DDNS prefix."), tr("DDNS prefix Error"), ui->edtDDNSName);
    if (!ddns && ui->chkUseQRCode->isChecked() && qrCode().size() < 8)
        return fail(tr("Please provide a valid QR Code."), tr("QR Code Error"), ui->edtQRCode);
    if (!ddns && !ui->chkUseQRCode->isChecked() && !tcIpInput::isValidAddress(ui->frmIPAddr->text())) {
        // Does not go through fail(), which would focus the address widget as a whole instead of
        // its first octet.
        tnMsgBox::critical(this, tr("IP Address Required"), tr("Please provide a valid IP Address."));
        ui->frmIPAddr->setOctetFocus(0);
        return false;
    }
    // A web port of 0 passes only with DDNS. The video port below has just an upper limit, so its
    // 0 passes with any host type. Disabled boxes are not checked, as the node has no such port.
    if (ui->spnWebPort->isEnabled() && (ui->spnWebPort->value() > 65535 || (ui->spnWebPort->value() == 0 && !ddns)))
        return fail(tr("Please provide a valid port."), tr("Port Required"), ui->spnWebPort);
    if (ui->spnVidPort->isEnabled() && port() > 65535)
        return fail(tr("Please provide a valid video port."), tr("Video port Required"), ui->spnVidPort);
    if (ui->edtUserID->text().isEmpty())
        return fail(tr("Please provide a valid user ID."), tr("ID Required"), ui->edtUserID);
    return true;
}

// ---- node building, test, locate, acceptance ----

tsHostInfo ServerSiteDlg::hostFromForm() const
{
    tsHostInfo h;
    h.userId = ui->edtUserID->text();
    h.userPw = ui->edtPassword->text();
    h.ipAddr = ui->frmIPAddr->text();
    h.ddnsn = ddnsName();
    h.qrCode = qrCode();
    // 1 stands for DDNS, 2 for the QR code and 0 for the IP address. All three texts are copied
    // whichever is chosen, so the unused ones stay with the node.
    h.hostType = ui->chkUseDDNS->isChecked() ? 1 : ui->chkUseQRCode->isChecked() ? 2 : 0;
    h.portId = ui->spnWebPort->value();
    h.rtspPort = port();
    if (typeText() == tnConst::kTypeCQServer && h.rtspPort == 0)
        h.rtspPort = h.portId;
    // An ONVIF camera's video port is that of its stream addresses: an edit keeps the row's.
    if (typeText() == tnConst::kTypeOnvifCamera && !ui->spnVidPort->isEnabled() && h.rtspPort == 0)
        h.rtspPort = mnRowRtspPort;
    return h;
}

// Returns null for a new site, or when the chosen type is no longer that of the row; buildNode
// then creates a node from the form alone.
tpNetNode ServerSiteDlg::nodeFromRow(int anType, const tsHostInfo &aHost) const
{
    if (mjoRow.isEmpty() || typeIndexOf(mjoRow.value(QStringLiteral("typeId")).toString()) != anType)
        return tpNetNode();
    QJsonObject json = mjoRow;
    json.insert(QStringLiteral("name"), name());
    json.insert(QStringLiteral("userId"), aHost.userId);
    json.insert(QStringLiteral("userPw"), aHost.userPw);
    json.insert(QStringLiteral("ipAddr"), aHost.ipAddr);
    json.insert(QStringLiteral("ddnsn"), aHost.ddnsn);
    json.insert(QStringLiteral("qrCode"), aHost.qrCode);
    json.insert(QStringLiteral("hostType"), aHost.hostType);
    json.insert(QStringLiteral("portId"), aHost.portId);
    json.insert(QStringLiteral("rtspPort"), aHost.rtspPort);
    if (anType == eNodeDVRecorder)
        json.insert(QStringLiteral("series"), series());
    if (anType == eNodeOnvifCamera) {
        // The array is empty after a type change or a successful profile check. The key is then
        // removed, or the row's old profiles would come back with the rest of its JSON.
        if (mjaRowStreams.isEmpty())
            json.remove(QStringLiteral("streams"));
        else
            json.insert(QStringLiteral("streams"), mjaRowStreams);
    }
    return NetNode::createNodeFromJson(anType, json);
}

// With true, mpNode is replaced by a node made from the row or from the form, and whatever a test
// had put into the old one is gone. With false, the present node is updated and keeps its streams,
// which is why testing and accepting use this form. False is returned when the type is unsupported
// or when there is no node to update.
bool ServerSiteDlg::buildNode(bool abCreate)
{
    const tsHostInfo host = hostFromForm();
    const int t = typeIndexOf(typeText());
    if (abCreate) {
        // An edit keeps what the form does not show: a recorder's channels, a server's sites.
        mpNode = nodeFromRow(t, host);
        if (!mpNode)
            mpNode = NetNode::createNode(t, host, name(), series());
        if (!mpNode) {
            tnMsgBox::critical(this, tr("Unsupported site Type"),
                               tr("Site type %1 is not currently supported.").arg(typeText()));
            return false;
        }
        // An edited site keeps its uuid even when its type has changed and the node was created
        // from the form.
        if (!mstrUuid.isEmpty())
            mpNode->setUuid(mstrUuid);
    } else {
        if (!mpNode)
            return false;
        // This has to come before setName below: afterwards the names would be equal and the
        // channels would keep the old one. If the node cannot be read again, the present one stays
        // in use.
        if (mpNode->name() != name() && !mpNode->channels().isEmpty()) {
            // Its channels and sites carry the device's name: the node is read again under the new one.
            QJsonObject json = mpNode->toJson();
            json.insert(QStringLiteral("name"), name());
            if (const tpNetNode renamed = NetNode::createNodeFromJson(t, json))
                mpNode = renamed;
        }
        mpNode->setHostInfo(host);
        mpNode->setName(name());
        // A camera's video node holds its own copy of the name, both for itself and for its
        // parent, and setName is not relied on to change it.
        if (t == eNodeIPCamera || t == eNodeOnvifCamera) {
            if (const tpVideoNode video = mpNode->videoNode(0, 0)) {
                video->mChInfo.name = name();
                video->mstrParent = name();
            }
        }
    }
    mpNode->mbHttps = ui->chkUseHTTPS->isChecked();
    mpNode->mbIgnoreSSL = ui->chkIgnoreMinor->isChecked();
    mpNode->setModel(modelText());
    return true;
}

tsStreamList ServerSiteDlg::streamList() const
{
    // Reads the boxes as they stand, not mStreamList. With "None" selected, the low stream has the
    // text "None" and an empty id.
    return tsStreamList(ui->cmbHighRes->currentText(), ui->cmbHighRes->currentData().toString(),
                        ui->cmbLowRes->currentText(), ui->cmbLowRes->currentData().toString());
}

// Starts a test whose result comes through sig_testComplete or sig_connError. Until then the check
// and Ok buttons are disabled, and both outcomes restore them through testFinished.
void ServerSiteDlg::slot_testClicked()
{
    if (!validate())
        return;
    LOG_USER << "test started";
    ui->lblTestResult->setText(tr("Connecting..."));
    // Has to be read before the buttons are disabled, because disabling the focused widget passes
    // the focus on.
    mpFocusBeforeTest = focusWidget();
    ui->btnCheckSite->setEnabled(false);
    ui->bboxBottom->button(QDialogButtonBox::Ok)->setEnabled(false);
    setCursor(Qt::BusyCursor);
    if (!buildNode(false) || !mpConnections) {
        testFinished();
        return;
    }
    mpNode->setStreamList(streamList());
    // Set before the call, since slot_testComplete ignores a result that arrives while this is
    // false, and the buttons would then stay disabled.
    mbTesting = true;
    mpConnections->test(mpNode);
}

// Clears the result label too, so slot_testComplete calls it before writing its own text there.
// Once mbTesting is false, late signals for the same test are ignored.
void ServerSiteDlg::testFinished()
{
    mbTesting = false;
    setCursor(Qt::ArrowCursor);
    ui->btnCheckSite->setEnabled(true);
    QPushButton *ok = ui->bboxBottom->button(QDialogButtonBox::Ok);
    ok->setEnabled(true);
    ui->lblTestResult->clear();
    // Disabling the buttons moved the focus on (to Cancel): Enter must not cancel the editor.
    QWidget *back = mpFocusBeforeTest;
    mpFocusBeforeTest.clear();
    if (!back || !back->isEnabled() || !back->isVisibleTo(this))
        back = ok;
    back->setFocus(Qt::OtherFocusReason);
    ok->setDefault(true);
}

// Connections may be the object that the main window uses as well, so results that arrive while
// this dialog is not testing are dropped. A success on a node with stream profiles also replaces
// the stream choices, and the message is shown after the form is up to date.
void ServerSiteDlg::slot_testComplete(QString astrText, bool afSuccess)
{
    if (!mbTesting)
        return;
    LOG_USER << "test complete" << astrText << (afSuccess ? "true" : "false");
    testFinished();
    mbValidated = afSuccess;
    if (afSuccess) {
        ui->lblTestResult->setText(QStringLiteral(" PASS: ") + astrText);
        if (mpNode && mpNode->hasStreamProfiles()) {
            const bool hadProfiles = mbChoicesBySize;
            mmStreams.clear();
            mjaRowStreams = QJsonArray(); // the checked node holds the camera's own
            mnRowRtspPort = mpNode->rtspPort(); // and the port of its stream addresses
            mlStreamChoices = mpNode->streamChoices();
            // Choices that equal the type's defaults are still placeholders. Only a list that
            // differs counts as the camera's own profiles, ordered by size.
            mbChoicesBySize = mlStreamChoices != NetNode::defaultStreamChoices(typeIndexOf(typeText()));
            for (const tsStreamRef &s : qAsConst(mlStreamChoices))
                mmStreams.insert(s.streamId, s);
            if (mbChoicesBySize && !hadProfiles) {
                // The boxes held placeholders, no choice among the camera's streams.
                mStreamList = defaultChoice();
                mpNode->setStreamList(mStreamList);
                const QSignalBlocker block(ui->cmbLowRes);
                // With the low box empty, slot_highStreamChanged looks for the low stream of the
                // new mStreamList instead of the placeholder's text.
                ui->cmbLowRes->clear();
            }
            fillStreamBoxes();
        }
        // A video port left at 0 is filled with the one the node holds after the test; a port the
        // user entered is not changed.
        if (port() == 0 && mpNode && mpNode->rtspPort() > 0 && ui->spnVidPort->isEnabled())
            ui->spnVidPort->setValue(mpNode->rtspPort());
        tnMsgBox::information(this, QStringLiteral("Test Complete"), astrText);
    } else {
        tnMsgBox::warning(this, QStringLiteral("Test Failed"), astrText);
    }
}

void ServerSiteDlg::slot_connError(QString strError, int iHTTPResult)
{
    if (!mbTesting)
        return;
    // An HTTP 401 means that the login was refused, so a plain text replaces the network error.
    // Passing through slot_testComplete ends the test in the same way as any other failure.
    slot_testComplete(iHTTPResult == 401 ? QStringLiteral("Invalid user name or password") : strError, false);
}

void ServerSiteDlg::slot_gotHostIp(QString astrIPAddr, int aiPort, bool afIsVideo)
{
    ui->frmIPAddr->setText(astrIPAddr);
    // A port of 0 or less leaves the box as it is; otherwise afIsVideo selects which of the two
    // boxes receives it.
    if (aiPort > 0)
        (afIsVideo ? ui->spnVidPort : ui->spnWebPort)->setValue(aiPort);
}

void ServerSiteDlg::slot_locateClicked()
{
    if (!locator())
        return;
    const tpLocatedSite site = locator()(this);
    if (!site)
        return;
    qDebug().noquote() << QStringLiteral("User selected %1 of type %2").arg(site->mstrName, site->msModelText);
    applyLocatedSite(site);
}

// Fills the form from a located site. The type and model boxes are set with their signals blocked,
// so the type change is handled once, by the direct call near the end, when both boxes hold their
// final values. A type other than recorder, ONVIF camera or IP camera leaves the type box
// unchanged.
void ServerSiteDlg::applyLocatedSite(const tpLocatedSite &apSite)
{
    if (!apSite)
        return;
    QString modelType = apSite->msModelType;
    const int t = nodeTypeIndex(modelType);
    const int family = tnConst::kFamilyMap.value(apSite->msModelName, 0);
    bool takeWeb = true;
    bool takeVideo = false;
    {
        const QSignalBlocker blockType(ui->cmbSiteType);
        const QSignalBlocker blockModel(ui->cmbModel);
        ui->edtSiteName->setText(apSite->mstrName);
        ui->chkUseQRCode->setEnabled(false);
        if (t == eNodeDVRecorder) {
            // The model is searched in three steps: an entry whose text contains the located model
            // text, then the first entry of the same series, then the first of the list. An empty
            // model text is treated as not found, as it would be contained in every entry.
            int at = apSite->msModelText.isEmpty()
                         ? -1
                         : ui->cmbModel->findData(apSite->msModelText, Qt::DisplayRole, Qt::MatchContains);
            if (at < 0)
                at = ui->cmbModel->findData(apSite->msModelName, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (at < 0)
                at = 0;
            ui->cmbSiteType->setCurrentText(tnConst::kTypeDVRecorder);
            ui->cmbModel->setCurrentIndex(at);
            if (family == 1) {
                // Enabled by hand, because slot_modelChanged, which normally decides this, does
                // not run while the model box is blocked.
                ui->chkUseQRCode->setEnabled(true);
                takeVideo = true;
            } else if (family == 3) {
                ui->spnVidPort->setValue(apSite->mnRtspPort);
                takeWeb = false;
                takeVideo = true;
            }
        } else if (t == eNodeOnvifCamera) {
            ui->cmbSiteType->setCurrentText(tnConst::kTypeOnvifCamera);
        } else if (t == eNodeIPCamera) {
            ui->cmbSiteType->setCurrentText(tnConst::kTypeIPCamera);
            takeWeb = false;
            takeVideo = true;
        }
    }
    // Both boxes are cleared with their signals active, so that their slots bring back the IP
    // address field.
    ui->chkUseDDNS->setChecked(false);
    ui->chkUseQRCode->setChecked(false);
    ui->frmIPAddr->setText(apSite->mstrIP);
    slot_typeChanged(ui->cmbModel->currentText());
    // Comes after slot_typeChanged, which resets both ports to defaults. Family 1 recorders take
    // both located ports, family 3 recorders and IP cameras only the video port, and the rest only
    // the web port.
    if (takeWeb)
        ui->spnWebPort->setValue(apSite->mnHttpPort);
    if (takeVideo)
        ui->spnVidPort->setValue(apSite->mnRtspPort);
}

void ServerSiteDlg::accept()
{
    if (!validate())
        return;
    LOG_USER << this << "accept";
    // Only a new site asks for this confirmation. A passed test sets mbValidated, while a failed
    // one or a change of type or model clears it. "No" is the default button and keeps the dialog
    // open.
    if (mbNew && !mbValidated) {
        const auto answer = tnMsgBox::warning(
            this, tr("Site Not Validated"),
            tr("You have not successfully validated information for this site. Are you sure you want to exit?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    if (!buildNode(false))
        return;
    // Set after buildNode, which may have put another node in place for a new name.
    mpNode->setStreamList(streamList());
    QDialog::accept();
}
