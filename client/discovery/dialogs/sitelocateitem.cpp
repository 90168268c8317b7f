/*
 * Holds the texts and data of one device row and compares rows for sorting. setRecord writes
 * through setData, which keeps a ready sort key for each text it stores; operator< then compares
 * those keys instead of parsing the texts at every comparison. Addresses and ports compare as
 * numbers, the other columns as text.
 */
#include "sitelocateitem.h"

#include <QHostAddress>
#include <QTreeWidget>

namespace {

// Gives 0 for a text that is not an IPv4 address, which operator< reads as "no number".
quint32 addressValue(const QString &astrText)
{
    bool bOk = false;
    const quint32 n = QHostAddress(astrText).toIPv4Address(&bOk);
    return bOk ? n : 0;
}

} // namespace

// Returns the kept key, or builds one from the item's text when setData never stored a text for
// that column.
tcSiteLocateItem::tsSortKey tcSiteLocateItem::sortKey(int anColumn) const
{
    if (anColumn >= 0 && anColumn < mlSortKeys.size() && mlSortKeys.at(anColumn).mbKept)
        return mlSortKeys.at(anColumn);
    tsSortKey key;
    key.mstrText = text(anColumn);
    key.mnValue = anColumn == eColIP ? addressValue(key.mstrText) : quint32(key.mstrText.toInt());
    return key;
}

void tcSiteLocateItem::setData(int anColumn, int anRole, const QVariant &aValue)
{
    // The base class stores first, because the key below is made from what text() then returns.
    QTreeWidgetItem::setData(anColumn, anRole, aValue);
    if (anColumn < 0 || (anRole != Qt::DisplayRole && anRole != Qt::EditRole))
        return;
    // Columns skipped by the growth stay marked as not kept: writing column 3 first gives four
    // entries, of which only the last is valid.
    if (mlSortKeys.size() <= anColumn)
        mlSortKeys.resize(anColumn + 1);
    tsSortKey &key = mlSortKeys[anColumn];
    key.mbKept = true;
    key.mstrText = text(anColumn);
    key.mnValue = anColumn == eColIP ? addressValue(key.mstrText) : quint32(key.mstrText.toInt());
}

// A row outside a tree has no sort column and compares by name. The other item may be a plain one;
// its key is then built here.
bool tcSiteLocateItem::operator<(const QTreeWidgetItem &aOther) const
{
    const int nColumn = treeWidget() ? treeWidget()->sortColumn() : eColName;
    const auto *pOther = dynamic_cast<const tcSiteLocateItem *>(&aOther);
    const tsSortKey mine = sortKey(nColumn);
    const tsSortKey other = pOther ? pOther->sortKey(nColumn) : tsSortKey{true, aOther.text(nColumn),
        nColumn == eColIP ? addressValue(aOther.text(nColumn)) : quint32(aOther.text(nColumn).toInt())};
    if (nColumn == eColIP) {
        // By number, an address ending in .9 comes before the same one ending in .10, which text
        // order would reverse. If either side has no number, the texts decide below.
        if (mine.mnValue && other.mnValue)
            return mine.mnValue < other.mnValue;
    } else if (nColumn == eColPort) {
        // The key stores the port as unsigned; the cast back restores the sign, so -1 sorts below
        // 0. A text that is no number counts as 0.
        return int(mine.mnValue) < int(other.mnValue);
    }
    return mine.mstrText < other.mstrText;
}

QString tcSiteLocateItem::macKey(const QString &astrMac)
{
    QString strKey;
    strKey.reserve(12);
    for (const QChar c : astrMac) {
        const ushort u = c.unicode();
        // Tests the plain ASCII ranges, so separators of whatever kind drop out and digits of
        // other scripts do not count.
        if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'))
            strKey += c.toUpper();
    }
    return strKey;
}

// Needs a non-null record, which slot_locateFoundSite checks beforehand. Also used to overwrite a
// row that was first listed without a MAC.
void tcSiteLocateItem::setRecord(const tpSiteData &apData)
{
    setText(eColName, apData->mstrName.isEmpty() ? QStringLiteral("NoName") : apData->mstrName);
    setText(eColModel, apData->msModelName.isEmpty() ? QStringLiteral("Unknown") : apData->msModelName);
    setText(eColIP, apData->mstrIP);
    setText(eColPort, QString::number(apData->mbShowRtspPort ? apData->mnRtspPort : apData->mnHttpPort));
    setText(eColMAC, apData->mstrMAC.toUpper());
    // Writing Status in a five-column list would give the item a sixth column, so it is emptied
    // only where that column exists.
    if (columnCount() > eColStatus || (treeWidget() && treeWidget()->columnCount() > eColStatus))
        setText(eColStatus, QString());
    setData(eColName, eRoleRecord, QVariant::fromValue(apData));
    setData(eColName, eRoleMac, apData->mstrMAC);
    setData(eColName, eRoleAddress, apData->mstrIP);
    // Any other node type, an empty one included, makes the row count as a recorder for the
    // filters.
    setData(eColName, eRoleCamera, apData->msNodeType.compare(QLatin1String("IP Camera"), Qt::CaseInsensitive) == 0);
}

void tcSiteLocateItem::setStoredAddress(const QString &astrAddress)
{
    setData(eColName, eRoleAddress, astrAddress);
}

// A row that was never given a record yields a default-constructed tpSiteData.
tpSiteData tcSiteLocateItem::record() const
{
    return data(eColName, eRoleRecord).value<tpSiteData>();
}
