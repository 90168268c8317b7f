/*
 * Stores export sessions as a header followed by one block each, and reads them back. The stream
 * operators set the order of the fields, which writing and reading must share. A block's body is
 * first built in memory to learn its length, and the reader compares that length with what it
 * consumed. Reading and writing use the same file object and therefore the same position.
 */
#include "recordingmasterfile.h"

#include <QBuffer>
#include <QDebug>

using namespace tnMasterFile;

QDataStream &operator<<(QDataStream &aStream, const tcRecordingHeader &aHeader)
{
    // The order here is the file format, not the order in the struct: the magic comes first.
    // Changing it would make existing files unreadable.
    return aStream << aHeader.muiMagic << aHeader.muiVersion << aHeader.mdtCreated << aHeader.mstrInfo;
}

QDataStream &operator>>(QDataStream &aStream, tcRecordingHeader &aHeader)
{
    return aStream >> aHeader.muiMagic >> aHeader.muiVersion >> aHeader.mdtCreated >> aHeader.mstrInfo;
}

QDataStream &operator<<(QDataStream &aStream, const tcRecordingEntry &aEntry)
{
    return aStream << aEntry.muiMagic << aEntry.mstrDevice << aEntry.mstrSource << aEntry.mstrPath;
}

QDataStream &operator>>(QDataStream &aStream, tcRecordingEntry &aEntry)
{
    return aStream >> aEntry.muiMagic >> aEntry.mstrDevice >> aEntry.mstrSource >> aEntry.mstrPath;
}

tcRecordingMasterFile::tcRecordingMasterFile(const QString &astrPath, QObject *apParent, QIODevice::OpenMode aeMode)
    : QObject(apParent), mFile(astrPath)
{
    // A failed open is only logged; the methods that read or write check for an open file and
    // return false.
    if (!mFile.open(aeMode))
        qDebug() << "tcRecordingMasterFile: cannot open" << astrPath << mFile.errorString();
}

tcRecordingMasterFile::~tcRecordingMasterFile() = default;

bool tcRecordingMasterFile::writeHeader()
{
    if (!mFile.isOpen() || !mFile.isWritable() || mFile.size() != 0)
        return false;
    mHeader.mdtCreated = QDateTime::currentDateTimeUtc();
    mHeader.mstrInfo = QStringLiteral("Sample master file information");
    QDataStream stream(&mFile);
    stream.setVersion(kStreamVersion);
    stream << mHeader;
    // The flush hands the buffered bytes to the system, so that a full disk shows in the result.
    return stream.status() == QDataStream::Ok && mFile.flush();
}

bool tcRecordingMasterFile::appendSession(const tcRecordingSession &aSession)
{
    QByteArray abBlock;
    {
        QBuffer buffer(&abBlock);
        buffer.open(QIODevice::ReadWrite);
        QDataStream body(&buffer);
        body.setVersion(kStreamVersion);
        // The number of entries is written by hand as 32 bits, just as readSession takes it, and
        // the entries follow without a list prefix.
        body << aSession.mdtTime << aSession.mstrInfo << quint32(aSession.mlEntries.size());
        for (const tcRecordingEntry &entry : aSession.mlEntries)
            body << entry;
    }
    tcRecordingSession session = aSession;
    session.muiMagic = kSessionMagic;
    session.muiLength = quint32(abBlock.size());

    if (!mFile.isOpen() || !mFile.isWritable())
        return false;
    QDataStream stream(&mFile);
    stream.setVersion(kStreamVersion);
    stream << session.muiMagic << session.muiLength;
    // The body is already encoded, so it goes out raw; streaming the byte array would put a second
    // length before it.
    const bool bOk = stream.writeRawData(abBlock.constData(), abBlock.size()) == abBlock.size() &&
                     stream.status() == QDataStream::Ok && mFile.flush();
    mlSessions.append(session);
    return bOk;
}

bool tcRecordingMasterFile::readSession(QDataStream &aStream, tcRecordingSession &aSession)
{
    aStream >> aSession.muiMagic >> aSession.muiLength;
    // The stored length counts from here, behind the magic and the length itself. For a block at
    // 100 this is 108, and with a length of 50 the entries must end at 158.
    const qint64 nStart = mFile.pos();
    quint32 uiCount = 0;
    aStream >> aSession.mdtTime >> aSession.mstrInfo >> uiCount;
    if (aStream.status() != QDataStream::Ok)
        return false;
    const bool bMagicOk = aSession.muiMagic == kSessionMagic; // a foreign block is still read through
    for (quint32 i = 0; i < uiCount; ++i) {
        tcRecordingEntry entry;
        aStream >> entry;
        // Stops at the first bad or cut entry, so a wrong count cannot keep the loop running past
        // the end of the file.
        if (!entry.isValid() || aStream.status() != QDataStream::Ok)
            return false;
        aSession.mlEntries.append(entry);
    }
    if (!bMagicOk)
        return false;
    if (mFile.pos() != nStart + qint64(aSession.muiLength)) {
        qDebug() << "Invalid record session block length.";
        return false;
    }
    return true;
}

bool tcRecordingMasterFile::read()
{
    if (!mFile.isOpen() || mFile.size() == 0)
        return false;
    // Earlier writes may have left the position at the end.
    mFile.seek(0);
    QDataStream stream(&mFile);
    stream.setVersion(kStreamVersion);
    stream >> mHeader;
    if (!mHeader.isValid() || stream.status() != QDataStream::Ok)
        return false;
    if (mHeader.muiVersion != kVersion) {
        qDebug() << "No support exists for reading from different masterfile format versions.";
        return false;
    }
    while (!mFile.atEnd()) {
        tcRecordingSession session;
        if (readSession(stream, session))
            mlSessions.append(session);
        // A stream keeps its first error until it is reset; without this, the next good block
        // would be rejected too.
        stream.resetStatus(); // an invalid block is dropped; reading goes on from here
    }
    // True tells that the header was good, even when no session could be read.
    return true;
}
