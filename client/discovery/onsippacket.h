#pragma once
// The ONSIP discovery datagram: builds the 48-byte query header and parses a received datagram
// (header and big-endian tagged fields) into a record. Pure code: no sockets, no locating.
#include <QByteArray>
#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>

struct IpInstallerRecord : QSharedData
{
    // Tags whose value is an address or a text and that have a flag each: 4 to 24, then 27.
    static constexpr int kTextTagCount = 22;
    static int textIndex(int anTag) { return anTag >= 4 && anTag <= 24 ? anTag - 4 : anTag == 27 ? 21 : -1; }

    int mnVersion = 3;
    int mnHdr18 = 0;
    int mnPacketType = 1;
    int mnHdr22 = 0;
    int mnHdr23 = 0;
    QString mstrMAC = QStringLiteral("ff:ff:ff:ff:ff:ff");
    QString mstrIP = QStringLiteral("255.255.255.255");
    bool mbHasAddrMode = false;
    int mnAddrMode = 1;
    bool mbHasDevName = false;
    QString mstrDevName;
    bool mbOtherMaker = false;
    QString mstrModel;
    bool mbHasHttpPort = false;
    quint16 mnHttpPort = 0;
    bool mbHasPort2 = false;
    quint16 mnPort2 = 0;
    bool mabHasText[kTextTagCount] = {};
    QString mastrText[kTextTagCount];
    bool mbHasRtspPort = false;
    quint32 mnRtspPort = 0;
    bool mbHasTag29 = false;
    QString mstrTag29;
    bool mbHasTag30 = false;
    quint32 mnTag30 = 0;
    quint32 mnTag38 = 0;
    QString mstrTag40;

    bool hasText(int anTag) const { return textIndex(anTag) >= 0 && mabHasText[textIndex(anTag)]; }
    QString text(int anTag) const { return textIndex(anTag) >= 0 ? mastrText[textIndex(anTag)] : QString(); }
    QString mstrStaticIP() const { return text(4); }
    QString mstrPppIP() const { return text(9); }
    QString mstrDhcpIP() const { return text(16); }
};

class tcOnsipPacket
{
public:
    static constexpr int kHeaderSize = 48;
    static constexpr quint16 kPort = 65534;

    tcOnsipPacket();

    QByteArray toDatagram() const;
    // True when the header is valid; tag problems are logged and never make it false.
    bool parse(const QByteArray &aDatagram);

    const IpInstallerRecord &record() const { return *mpRecord; }
    IpInstallerRecord &record() { return *mpRecord; }

    static QString ipText(const QByteArray &aBytes);
    static QString macText(const QByteArray &aBytes);

private:
    void readTag(const QByteArray &aDatagram, int anTag, int anValueAt, int anLength);

    QSharedDataPointer<IpInstallerRecord> mpRecord;
};
