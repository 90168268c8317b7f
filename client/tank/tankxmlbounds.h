#pragma once
// Bounds of one tank XML reply, checked on its raw bytes before any XML reader sees it: size,
// element nesting and attributes per element. Not a validator: well-formedness is the reader's
// business; comments, CDATA, declarations and quoted values are only stepped over.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

struct tsXmlBoundsCounters
{
    quint64 mlChecked = 0; // replies checked
    quint64 mlRefused = 0; // replies refused
};

class tcTankXmlBounds
{
public:
    // Real replies are a few kilobytes, a handful of levels deep, with few attributes.
    static constexpr qint64 kMaxReplyBytes = 1024 * 1024;
    static constexpr int kMaxDepth = 64;
    static constexpr int kMaxAttributes = 256;

    enum teRefusal { eWithin, eTooLarge, eTooDeep, eTooManyAttributes };

    // A size cap of its own for replies that are larger by nature (the device library's).
    explicit tcTankXmlBounds(qint64 alMaxBytes = kMaxReplyBytes) : mlMaxBytes(alMaxBytes) {}

    // Whether the reply may be read; errorText() says why not.
    teRefusal check(const QByteArray &aabReply);
    QString errorText() const
    {
        return meRefusal == eTooLarge ? QStringLiteral("XML reply larger than %1 bytes").arg(mlMaxBytes)
                                      : textOf(meRefusal);
    }
    static QString textOf(teRefusal aeRefusal);

    const tsXmlBoundsCounters &counters() const { return msCounters; }

private:
    qint64 mlMaxBytes;
    teRefusal meRefusal = eWithin;
    tsXmlBoundsCounters msCounters;
};
