#include "sitelocateitem.h"

#include <QHostAddress>
#include <QTreeWidget>

namespace {

quint32 addressValue(const QString &astrText)
{
    bool bOk = false;
    const quint32 n = QHostAddress(astrText).toIPv4Address(&bOk);
    return bOk ? n : 0;
}

} // namespace

bool tcSiteLocateItem::operator<(const QTreeWidgetItem &aOther) const
{
    const int nColumn = treeWidget() ? treeWidget()->sortColumn() : eColName;
    if (nColumn == eColIP) {
        const quint32 nMine = addressValue(text(eColIP));
        const quint32 nOther = addressValue(aOther.text(eColIP));
        if (nMine && nOther)
            return nMine < nOther;
    } else if (nColumn == eColPort) {
        return text(eColPort).toInt() < aOther.text(eColPort).toInt();
    }
    return QTreeWidgetItem::operator<(aOther);
}

QString tcSiteLocateItem::macKey(const QString &astrMac)
{
    QString strKey;
    strKey.reserve(12);
    for (const QChar c : astrMac) {
        const ushort u = c.unicode();
        if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'))
            strKey += c.toUpper();
    }
    return strKey;
}

void tcSiteLocateItem::setRecord(const tpSiteData &apData)
{
    setText(eColName, apData->mstrName.isEmpty() ? QStringLiteral("NoName") : apData->mstrName);
    setText(eColModel, apData->msModelName.isEmpty() ? QStringLiteral("Unknown") : apData->msModelName);
    setText(eColIP, apData->mstrIP);
    setText(eColPort, QString::number(apData->mbShowRtspPort ? apData->mnRtspPort : apData->mnHttpPort));
    setText(eColMAC, apData->mstrMAC.toUpper());
    if (columnCount() > eColStatus || (treeWidget() && treeWidget()->columnCount() > eColStatus))
        setText(eColStatus, QString());
    setData(eColName, eRoleRecord, QVariant::fromValue(apData));
    setData(eColName, eRoleMac, apData->mstrMAC);
    setData(eColName, eRoleAddress, apData->mstrIP);
    setData(eColName, eRoleCamera, apData->msNodeType.compare(QLatin1String("IP Camera"), Qt::CaseInsensitive) == 0);
}

void tcSiteLocateItem::setStoredAddress(const QString &astrAddress)
{
    setData(eColName, eRoleAddress, astrAddress);
}

tpSiteData tcSiteLocateItem::record() const
{
    return data(eColName, eRoleRecord).value<tpSiteData>();
}
