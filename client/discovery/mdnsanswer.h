#pragma once
// Multicast DNS for the ONSIPM locator: the fixed PTR question for "_tarvo._tcp.local", resource
// records and compressed names read from a message, and the acceptance of an answer into
// located-site records. The records may come in any section and order (RFC 6762/6763): each
// service instance of a PTR for the service is paired by name with its SRV and TXT, and the SRV
// target with its A record; of a host's several A records, the one the answer came from, else one
// on the receiving interface's subnet, else the first. Pure code: no sockets, no follow-up
// questions for missing records. Reads past an end give 0 or are cut; looping or outside
// compression pointers, names over 255 bytes and A, PTR or SRV data shorter than their type needs
// make a record unreadable.
#include <QByteArray>
#include <QDataStream>
#include <QList>
#include <QPair>
#include <QString>
#include <QVector>

#include "sitedata.h"

struct MdnsAnswerRecord
{
    // Bounds of a name: its wire length (RFC 1035) and the pointers followed.
    static constexpr int kMaxNameBytes = 255;
    static constexpr int kMaxPointers = 64;

    QString mstrOwner;
    quint16 mnType = 0;
    quint16 mnClass = 0;
    quint32 mnTtl = 0;
    quint16 mnRdLength = 0;
    QString mstrPtrName;
    QString mstrIPv4;
    quint32 mnIPv4 = 0; // the same address as a number, first octet highest
    QString mstrText;
    quint16 mnPriority = 0;
    quint16 mnWeight = 0;
    quint16 mnPort = 0;
    QString mstrTarget;
    // Set by read when the record's data is shorter than its type needs.
    bool mbDataShort = false;

    // Reads one record at the stream's position and leaves the stream after it; false when one
    // of its names cannot be read or its data is too short for its type.
    bool read(const QByteArray &aMessage, QDataStream &aStream);

    // A name from the stream; compression pointers are resolved against the whole message.
    static QString readName(const QByteArray &aMessage, QDataStream &aStream, bool *apOk = nullptr);
    static QString readIPv4(QDataStream &aStream);
    static QString readText(QDataStream &aStream);
    bool readSrv(const QByteArray &aMessage, QDataStream &aStream);
};

namespace mdns_locate {

constexpr quint16 kPort = 5353;
constexpr char kGroup[] = "224.0.0.251";
constexpr char kService[] = "_tarvo._tcp.local";

QByteArray query();

// Where an answer came from, to choose among a host's several A records. Addresses and masks as
// numbers, first octet highest.
struct tsOrigin
{
    quint32 mnSender = 0;                       // the answer's source address; 0 when unknown
    QVector<QPair<quint32, quint32>> mlSubnets; // address and mask of the receiving interface
};

// A record (a copy of aBlank, filled) for each accepted service instance of the message, in the
// order of their PTR records; each rejection writes its debug line.
QList<tpSiteData> parseResponses(const QByteArray &aMessage, const tsSiteData &aBlank = tsSiteData(),
                                 const tsOrigin &aOrigin = tsOrigin());

// Fills the record from the first accepted instance; false (with its debug lines) otherwise.
bool parseResponse(const QByteArray &aMessage, const tpSiteData &apData, const tsOrigin &aOrigin = tsOrigin());

} // namespace mdns_locate
