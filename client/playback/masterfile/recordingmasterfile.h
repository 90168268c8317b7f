#pragma once
// The master file of an export: a header and one block per export session listing the clip files.
// Written by the client, read by the clip player; QDataStream version 12, big-endian.
#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QObject>
#include <QString>

namespace tnMasterFile {
constexpr quint32 kHeaderMagic = 0xab5ab5abu;
constexpr quint32 kSessionMagic = 0xcadcadcau;
constexpr quint32 kEntryMagic = 0xf005ba11u;
constexpr quint32 kVersion = 1;
constexpr int kStreamVersion = QDataStream::Qt_4_6; // 12
} // namespace tnMasterFile

struct tcRecordingHeader
{
    QDateTime mdtCreated;
    QString mstrInfo;
    quint32 muiMagic = tnMasterFile::kHeaderMagic;
    quint32 muiVersion = tnMasterFile::kVersion;

    bool isValid() const { return muiMagic == tnMasterFile::kHeaderMagic; }
};

// One clip file of a session.
struct tcRecordingEntry
{
    QString mstrDevice; // device name: the source key up to its first ':'
    QString mstrSource; // the rest of the source key
    QString mstrPath;   // clip file path
    quint32 muiMagic = tnMasterFile::kEntryMagic;

    bool isValid() const { return muiMagic == tnMasterFile::kEntryMagic; }
};

// One export session.
struct tcRecordingSession
{
    QDateTime mdtTime;
    QString mstrInfo;
    QList<tcRecordingEntry> mlEntries;
    QList<QDateTime> mlDateTimes; // not stored in the file
    quint32 muiMagic = tnMasterFile::kSessionMagic;
    quint32 muiLength = 0; // bytes of the block after its length field
};
using tsRecordSession = tcRecordingSession;

QDataStream &operator<<(QDataStream &aStream, const tcRecordingHeader &aHeader);
QDataStream &operator>>(QDataStream &aStream, tcRecordingHeader &aHeader);
QDataStream &operator<<(QDataStream &aStream, const tcRecordingEntry &aEntry);
QDataStream &operator>>(QDataStream &aStream, tcRecordingEntry &aEntry);

class tcRecordingMasterFile : public QObject
{
public:
    // Opens (creating when absent, with the default mode) the file at position 0.
    explicit tcRecordingMasterFile(const QString &astrPath, QObject *apParent = nullptr,
                                   QIODevice::OpenMode aeMode = QIODevice::ReadWrite);
    ~tcRecordingMasterFile() override;

    // Writes the header into an empty file; false when the file holds data, is not open or the
    // write fails.
    bool writeHeader();
    // Writes one session block at the current position; false when the write fails.
    bool appendSession(const tcRecordingSession &aSession);
    // Reads the header and every session block from the start of the file.
    bool read();

    const tcRecordingHeader &header() const { return mHeader; }
    QList<tcRecordingSession> &sessions() { return mlSessions; }
    const QList<tcRecordingSession> &sessions() const { return mlSessions; }

private:
    bool readSession(QDataStream &aStream, tcRecordingSession &aSession);

    QFile mFile;
    tcRecordingHeader mHeader;
    QList<tcRecordingSession> mlSessions;
};
