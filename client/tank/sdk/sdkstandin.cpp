// Control API and seed documents of the device-library stand-in.
#include "dvrnetsdk.h"
#include "mutexlocker.h"
#include "sdkstandinstore.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tnSdkStandIn {

// Gives the one store that the functions below read and change. The static local is created on
// first use, and C++ makes that creation safe when several threads arrive at once. The store's
// contents are not protected by this: a caller locks the store's mutex before touching them, and
// keeps no reference into them after unlocking.
tsStore &store()
{
    static tsStore s;
    return s;
}

// Pads the channel number to eight hexadecimal digits and upper-cases the result, so channel 26
// becomes {0000001A-0000-0000-0000-000000000000}. Numbers count from 1 here, while the channel
// list counts from 0.
QString channelIdFor(int anChannel)
{
    return QStringLiteral("{%1-0000-0000-0000-000000000000}").arg(anChannel, 8, 16, QLatin1Char('0')).toUpper();
}

namespace {
// A stream's own settings are among what it offers.
void offerOwn(tsEncodeCaps &arCaps, const tsEncode &aEncode)
{
    // Resolutions are compared exactly as written, whereas encodings are looked up and added in
    // lower case. A stream with "H265" therefore adds "h265" once, and nothing when "h265" is
    // already offered.
    if (!arCaps.resolutions.contains(aEncode.res))
        arCaps.resolutions.append(aEncode.res);
    if (!aEncode.enct.isEmpty() && !arCaps.encodings.contains(aEncode.enct.toLower()))
        arCaps.encodings.append(aEncode.enct.toLower());
    // Only ever raises the limit: a stream of 25 fps under a limit of 15 makes it 25, under a
    // limit of 30 it stays 30.
    arCaps.maxFps = qMax(arCaps.maxFps, aEncode.fps);
}
} // namespace

// Fills what a recorder description left open and keeps what it gave: channel ids, offered stream
// settings, user groups and the administrator's account. It changes the recorder in place and
// takes no lock, so addRecorder runs it on its own copy before that copy enters the store.
void completeRecorder(tsRecorder &arRecorder)
{
    for (int i = 0; i < arRecorder.channels.size(); ++i) {
        tsChannel &ch = arRecorder.channels[i];
        // The id follows the position in the list, so inserting a channel ahead of others in a
        // description changes the ids generated for those behind it.
        if (ch.id.isEmpty())
            ch.id = channelIdFor(i + 1);
        if (!ch.subCaps.encodings.contains(QLatin1String("mjpeg")))
            ch.subCaps.encodings.append(QStringLiteral("mjpeg"));
        // Must come after the settings are final, because it copies the stream's current
        // resolution, encoding and frame rate into the offer. It runs for the sub stream even when
        // the channel is marked as having none.
        offerOwn(ch.mainCaps, ch.main);
        offerOwn(ch.subCaps, ch.sub);
    }
    // The three default groups appear only when none was given; a single given group suppresses
    // them. Their ids end in aa, which keeps them apart from the generated channel ids that end in
    // zeros.
    if (arRecorder.groups.isEmpty()) {
        const QStringList names{QStringLiteral("Administrator"), QStringLiteral("Advanced"), QStringLiteral("Ordinary")};
        for (int i = 0; i < names.size(); ++i) {
            tsGroup g;
            g.id = QStringLiteral("{%1-0000-0000-0000-0000000000aa}").arg(i + 1, 8, 16, QLatin1Char('0'));
            g.name = names[i];
            g.isDefault = true;
            arRecorder.groups.append(g);
        }
    }
    // One account table: the administrator named by the seed is in it, with the seed's password.
    tsUser *admin = nullptr;
    // The loop goes on after a match, so with two accounts of the same name the later one is
    // taken. It iterates by reference because the pointer must lead to the element in the list,
    // not to a copy.
    for (tsUser &u : arRecorder.users)
        if (u.name == arRecorder.user)
            admin = &u;
    if (!admin) {
        tsUser u;
        u.id = QStringLiteral("{00000001-0000-0000-0000-00000000beef}");
        u.name = arRecorder.user;
        u.level = 1;
        // The pointer is taken from the list after the insertion, since the list holds a copy of
        // the local user and a pointer to the local would dangle after this block.
        arRecorder.users.prepend(u);
        admin = &arRecorder.users.first();
    }
    // An administrator account that lists its own password keeps it; the recorder's password fills
    // in only when the account has none.
    if (admin->password.isEmpty())
        admin->password = arRecorder.password;
}

// Deep copies: new containers and new string data all through.
QString detached(const QString &astrValue)
{
    return astrValue.isNull() ? QString() : QString(astrValue.constData(), astrValue.size());
}

QByteArray detached(const QByteArray &aabValue)
{
    return aabValue.isNull() ? QByteArray() : QByteArray(aabValue.constData(), aabValue.size());
}

QStringList detached(const QStringList &alValues)
{
    QStringList out;
    out.reserve(alValues.size());
    for (const QString &v : alValues)
        out.append(detached(v));
    return out;
}

QSet<QString> detached(const QSet<QString> &asetValues)
{
    QSet<QString> out;
    for (const QString &v : asetValues)
        out.insert(detached(v));
    return out;
}

// Rebuilds the hash entry by entry with new keys, while afValue decides how a value is copied:
// detachedString makes a new buffer, sameInt passes a number through unchanged.
template <class T> static QHash<QString, T> detachedHash(const QHash<QString, T> &ahshValues, T (*afValue)(const T &))
{
    QHash<QString, T> out;
    for (auto it = ahshValues.begin(); it != ahshValues.end(); ++it)
        out.insert(detached(it.key()), afValue(it.value()));
    return out;
}

static QString detachedString(const QString &astrValue) { return detached(astrValue); }
static int sameInt(const int &anValue) { return anValue; }

static tsEncode detached(const tsEncode &aEncode)
{
    tsEncode out = aEncode;
    // The assignment above copies the plain members but leaves the strings shared. The listed
    // pointers lead to the copy's own fields, so the source is untouched. A string field added to
    // the record has to be added to this list too, or it stays shared.
    for (QString *field : {&out.res, &out.bitType, &out.level, &out.enct, &out.audio})
        *field = detached(*field);
    return out;
}

static tsEncodeCaps detached(const tsEncodeCaps &aCaps)
{
    tsEncodeCaps out = aCaps;
    out.resolutions = detached(aCaps.resolutions);
    out.encodings = detached(aCaps.encodings);
    return out;
}

// Starts from a plain copy and then replaces the strings and containers one by one. A new member
// holding shared data needs its own line here; a plain number is covered by the first copy.
static tsChannel detached(const tsChannel &aChannel)
{
    tsChannel out = aChannel;
    out.id = detached(aChannel.id);
    out.name = detached(aChannel.name);
    out.presets = detached(aChannel.presets);
    out.main = detached(aChannel.main);
    out.sub = detached(aChannel.sub);
    out.mainCaps = detached(aChannel.mainCaps);
    out.subCaps = detached(aChannel.subCaps);
    // Starting from an empty list drops the container shared with the source. The recordings are
    // then copied by value, while pictures also need new bytes for their JPEG data.
    out.recordings = QList<tsRecording>();
    for (const tsRecording &r : aChannel.recordings)
        out.recordings.append(r);
    out.pictures = QList<tsPicture>();
    for (const tsPicture &p : aChannel.pictures)
        out.pictures.append(tsPicture{p.timeMs, detached(p.jpeg)});
    out.analytics = detachedHash(aChannel.analytics, detachedString);
    out.supports = detached(aChannel.supports);
    return out;
}

static tsUser detached(const tsUser &aUser)
{
    tsUser out = aUser;
    for (QString *field : {&out.id, &out.name, &out.password, &out.email, &out.groupId, &out.mac})
        *field = detached(*field);
    return out;
}

static tsGroup detached(const tsGroup &aGroup)
{
    tsGroup out = aGroup;
    out.id = detached(aGroup.id);
    out.name = detached(aGroup.name);
    return out;
}

// The top of the deep copy: channels, users and groups go through their own overloads, and the
// remaining strings, lists and hashes are replaced here. It is used in both directions, for a
// recorder entering the store and for one handed out by recorder().
tsRecorder detached(const tsRecorder &aRecorder)
{
    tsRecorder out = aRecorder;
    for (QString *field : {&out.host, &out.qrId, &out.user, &out.password, &out.editStatus})
        *field = detached(*field);
    out.channels = QVector<tsChannel>();
    out.channels.reserve(aRecorder.channels.size());
    for (const tsChannel &c : aRecorder.channels)
        out.channels.append(detached(c));
    out.users = QList<tsUser>();
    for (const tsUser &u : aRecorder.users)
        out.users.append(detached(u));
    out.groups = QList<tsGroup>();
    for (const tsGroup &g : aRecorder.groups)
        out.groups.append(detached(g));
    for (QStringList *list : {&out.schedules, &out.alarmOuts, &out.alarmSounds, &out.faceGroups, &out.plateGroups})
        *list = detached(*list);
    out.lastRequests = detachedHash(aRecorder.lastRequests, detachedString);
    out.commandCounts = detachedHash(aRecorder.commandCounts, sameInt);
    return out;
}

static tsFaults detached(const tsFaults &aFaults)
{
    tsFaults out = aFaults;
    for (QSet<QString> *set : {&out.failCommands, &out.holdCommands, &out.oversizeCommands, &out.cutCommands})
        *set = detached(*set);
    out.videoFourcc = detached(aFaults.videoFourcc);
    return out;
}

namespace {
// Kept per thread, as the error calls in dvrnetsdk.h require: a failure on one thread does not
// overwrite what another is about to read. No mutex is needed for either variable.
thread_local uint32_t tlError = 0;
thread_local QByteArray tlErrorText;

const char *codeText(uint32_t anCode)
{
    switch (anCode) {
    // Null rather than a text marks success, and setLastError relies on it to clear the message.
    case NET_SDK_ERR_NONE: return nullptr;
    case NET_SDK_ERR_PASSWORD: return "Wrong user name or password";
    case NET_SDK_ERR_NO_DEVICE: return "Device not found";
    case NET_SDK_ERR_BAD_HANDLE: return "Invalid handle";
    case NET_SDK_ERR_NOT_INIT: return "Library not initialised";
    case NET_SDK_ERR_COMMAND: return "Command failed";
    case NET_SDK_ERR_PARAMETER: return "Invalid parameter";
    case NET_SDK_ERR_NO_USER: return "No such user";
    case NET_SDK_ERR_USER_EXISTS: return "User name already in use";
    case NET_SDK_ERR_NOT_FOUND: return "Nothing found";
    case NET_SDK_ERR_REFUSED: return "Login refused";
    case NET_SDK_ERR_UNSUPPORTED: return "Not supported by the device";
    case NET_SDK_ERR_OUT_OF_RANGE: return "Value out of range";
    default: return "Unknown error";
    }
}
} // namespace

// Sets code and text together, so that they always describe the same call. With
// NET_SDK_ERR_NOT_FOUND and the reason "no events" the text becomes "Nothing found: no events";
// without a reason it is "Nothing found". For NET_SDK_ERR_NONE the text is emptied and a given
// reason is ignored.
void setLastError(uint32_t anCode, const QString &astrWhy)
{
    tlError = anCode;
    const char *own = codeText(anCode);
    if (!own)
        tlErrorText.clear();
    else if (astrWhy.isEmpty())
        tlErrorText = QByteArray(own);
    else
        tlErrorText = QByteArray(own) + ": " + astrWhy.toLocal8Bit();
}

uint32_t lastError() { return tlError; }

// The pointer leads into the calling thread's own buffer. It holds only until that thread sets its
// next error, so a caller who needs the text longer must copy it.
const char *lastErrorText() { return tlErrorText.isEmpty() ? nullptr : tlErrorText.constData(); }

// Calls resetMedia before taking the store's mutex, then returns the store to its starting state
// in one locked step. The last error of the calling thread is not cleared. Recorder indexes
// obtained earlier no longer apply, as numbering begins again at 0.
void reset()
{
    resetMedia();
    tsStore &s = store();
    tcMutexLocker lock(&s.mutex);
    s.recorders.clear();
    s.logins.clear();
    s.plays.clear();
    s.nextLogin = 1;
    s.zeroHandleUsed = false;
    s.nextPlay = 1;
    s.natHost.clear();
    s.faults = tsFaults();
    s.counters = tsCounters();
    s.loginCalls.clear();
    s.userManageCalls.clear();
}

// Copying and completing happen before the lock, which is then held only for the append. The
// result is the recorder's position in the list, the index that recorder(), lastRequest(),
// commandCount() and editRecorder() take.
int addRecorder(const tsRecorder &aRecorder)
{
    // The store's own copy: the caller's may live on beside the library's threads.
    tsRecorder rec = detached(aRecorder);
    completeRecorder(rec);
    tsStore &s = store();
    tcMutexLocker lock(&s.mutex);
    s.recorders.append(rec);
    return s.recorders.size() - 1;
}

int recorderCount()
{
    tsStore &s = store();
    tcMutexLocker lock(&s.mutex);
    return s.recorders.size();
}

tsRecorder recorder(int anIndex)
{
    tsStore &s = store();
    tcMutexLocker lock(&s.mutex);
    // An index out of range yields a default-constructed recorder, not an error. The deep copy is
    // made while the lock is held, so the caller can read the result without it.
    return detached(s.recorders.value(anIndex));
}

// Answers a null string both for an index out of range and for a command with no stored request;
// commandCount answers 0 in the same two cases. Neither lookup adds an entry to the hash.
QString lastRequest(int anIndex, const QString &astrCommand)
{
    tsStore &s = store();
    tcMutexLocker lock(&s.mutex);
    if (anIndex < 0 || anIndex >= s.recorders.size())
        return QString();
    return detached(s.recorders[anIndex].lastRequests.value(astrCommand));
}

int commandCount(int anIndex, const QString &astrCommand)
{
    tsStore &s = store();
    tcMutexLocker lock(&s.mutex);
    if (anIndex < 0 || anIndex >= s.recorders.size())
        return 0;
    return s.recorders[anIndex].commandCounts.value(astrCommand);
}

// Runs afEdit on the stored recorder itself while the mutex is held, so other users of the lock
// see the edit whole. The function must therefore not call anything here that takes the same
// mutex. It is not called when the index is out of range. completeRecorder does not run again, so
// a channel added this way gets no generated id.
void editRecorder(int anIndex, const std::function<void(tsRecorder &)> &afEdit)
{
    tsStore &s = store();
    tcMutexLocker lock(&s.mutex);
    if (anIndex >= 0 && anIndex < s.recorders.size())
        afEdit(s.recorders[anIndex]);
}

// Replaces the whole set of faults rather than merging; passing a default-constructed tsFaults
// puts back the state that reset() leaves.
void setFaults(const tsFaults &aFaults)
{
    tsStore &s = store();
    const tsFaults faults = detached(aFaults);
    tcMutexLocker lock(&s.mutex);
    s.faults = faults;
}

tsFaults faults()
{
    tsStore &s = store();
    tcMutexLocker lock(&s.mutex);
    return detached(s.faults);
}

tsCounters counters()
{
    tsStore &s = store();
    tcMutexLocker lock(&s.mutex);
    return s.counters;
}

QList<tsLoginCall> loginCalls()
{
    tsStore &s = store();
    tcMutexLocker lock(&s.mutex);
    QList<tsLoginCall> out;
    // Iterates by value on purpose: the loop below overwrites the strings of this copy, and the
    // recorded call stays as it was. userManageCalls works the same way.
    for (tsLoginCall call : s.loginCalls) {
        for (QString *field : {&call.function, &call.host, &call.user, &call.password, &call.qrId})
            *field = detached(*field);
        out.append(call);
    }
    return out;
}

QList<tsUserManageCall> userManageCalls()
{
    tsStore &s = store();
    tcMutexLocker lock(&s.mutex);
    QList<tsUserManageCall> out;
    for (tsUserManageCall call : s.userManageCalls) {
        for (QString *field : {&call.oldName, &call.password, &call.email, &call.newName})
            *field = detached(*field);
        out.append(call);
    }
    return out;
}

void setNatHost(const QString &astrHost)
{
    tsStore &s = store();
    tcMutexLocker lock(&s.mutex);
    s.natHost = astrHost;
}

namespace {
// A missing or non-array value gives an empty list. An element that is not a string becomes an
// empty entry, so the positions of the others are kept.
QStringList stringList(const QJsonValue &aValue)
{
    QStringList out;
    for (const QJsonValue &v : aValue.toArray())
        out << v.toString();
    return out;
}

// Stream settings ("main", "sub": res, enct, fps, audio; "sub": false for a channel of one
// stream) and recordings ({"start": local ISO time, "seconds", "kind"}) of a seeded channel.
void readMedia(const QJsonObject &aObj, tsChannel &arChannel)
{
    // Only a literal false turns the sub stream off. A settings object or a missing key is not a
    // boolean, so the default of true applies.
    arChannel.hasSub = aObj.value(QStringLiteral("sub")).toBool(true);
    for (const QString &name : {QStringLiteral("main"), QStringLiteral("sub")}) {
        const QJsonObject e = aObj.value(name).toObject();
        tsEncode &enc = name == QLatin1String("main") ? arChannel.main : arChannel.sub;
        // Each current value serves as its own fallback, so a key that is missing or of the wrong
        // type leaves the record's default in place. With "sub": false the object is empty and the
        // defaults stay.
        enc.res = e.value(QStringLiteral("res")).toString(enc.res);
        enc.enct = e.value(QStringLiteral("enct")).toString(enc.enct);
        enc.fps = e.value(QStringLiteral("fps")).toInt(enc.fps);
        enc.audio = e.value(QStringLiteral("audio")).toString(enc.audio);
    }
    for (const QJsonValue &v : aObj.value(QStringLiteral("recordings")).toArray()) {
        const QJsonObject r = v.toObject();
        tsRecording rec;
        rec.startMs = QDateTime::fromString(r.value(QStringLiteral("start")).toString(), Qt::ISODate)
                          .toMSecsSinceEpoch();
        // Widening before the multiplication matters: 3000000 seconds make 3000000000 ms, more
        // than a 32-bit int can hold. A start of 1000000 ms with 90 seconds ends at 1090000 ms.
        rec.endMs = rec.startMs + qint64(r.value(QStringLiteral("seconds")).toInt()) * 1000;
        rec.kind = r.value(QStringLiteral("kind")).toInt(2);
        arChannel.recordings.append(rec);
    }
}

// Reads a description leniently: absent keys take the defaults given here and unknown keys are
// ignored. Ids, groups and the administrator may still be missing afterwards, because addRecorder
// completes them.
tsRecorder recorderFromJson(const QJsonObject &aObj)
{
    tsRecorder rec;
    rec.host = aObj.value(QStringLiteral("host")).toString();
    rec.port = aObj.value(QStringLiteral("port")).toInt(6036);
    rec.qrId = aObj.value(QStringLiteral("qrId")).toString();
    rec.user = aObj.value(QStringLiteral("user")).toString(QStringLiteral("admin"));
    rec.password = aObj.value(QStringLiteral("password")).toString();
    rec.timeZone = aObj.value(QStringLiteral("timeZone")).toInt(14);
    rec.daylight = aObj.value(QStringLiteral("daylight")).toBool();
    rec.schedules = stringList(aObj.value(QStringLiteral("schedules")));
    rec.alarmOuts = stringList(aObj.value(QStringLiteral("alarmOuts")));
    rec.alarmSounds = stringList(aObj.value(QStringLiteral("alarmSounds")));
    rec.faceGroups = stringList(aObj.value(QStringLiteral("faceGroups")));
    rec.plateGroups = stringList(aObj.value(QStringLiteral("plateGroups")));
    for (const QJsonValue &v : aObj.value(QStringLiteral("channels")).toArray()) {
        const QJsonObject c = v.toObject();
        tsChannel ch;
        ch.id = c.value(QStringLiteral("id")).toString();
        ch.name = c.value(QStringLiteral("name")).toString();
        ch.online = c.value(QStringLiteral("online")).toBool(true);
        ch.status = quint32(c.value(QStringLiteral("status")).toInt(1));
        ch.caps = quint32(c.value(QStringLiteral("caps")).toInt(0));
        ch.presets = stringList(c.value(QStringLiteral("presets")));
        ch.supports = stringList(c.value(QStringLiteral("supports")));
        const QJsonObject analytics = c.value(QStringLiteral("analytics")).toObject();
        for (auto it = analytics.begin(); it != analytics.end(); ++it)
            ch.analytics.insert(it.key(), it.value().toString());
        readMedia(c, ch);
        rec.channels.append(ch);
    }
    for (const QJsonValue &v : aObj.value(QStringLiteral("groups")).toArray()) {
        const QJsonObject g = v.toObject();
        tsGroup group;
        group.id = g.value(QStringLiteral("id")).toString();
        group.name = g.value(QStringLiteral("name")).toString();
        group.isDefault = g.value(QStringLiteral("isDefault")).toBool();
        rec.groups.append(group);
    }
    for (const QJsonValue &v : aObj.value(QStringLiteral("users")).toArray()) {
        const QJsonObject u = v.toObject();
        tsUser user;
        user.id = u.value(QStringLiteral("id")).toString();
        user.name = u.value(QStringLiteral("name")).toString();
        user.password = u.value(QStringLiteral("password")).toString();
        user.email = u.value(QStringLiteral("email")).toString();
        user.groupId = u.value(QStringLiteral("groupId")).toString();
        user.enabled = u.value(QStringLiteral("enabled")).toBool(true);
        // An explicit level wins. Otherwise a user without a group gets 1, like the administrator
        // that completeRecorder creates, and a user in a group gets 4. The group id must be read
        // before this line.
        user.level = u.value(QStringLiteral("level")).toInt(user.groupId.isEmpty() ? 1 : 4);
        rec.users.append(user);
    }
    return rec;
}
} // namespace

// Adds to the store instead of replacing it, so call reset() first for a fresh start. Text that is
// not a JSON object changes nothing and returns false, with the reason in apError unless that is
// null. On success apError is left alone.
bool loadSeed(const QByteArray &aabJson, QString *apError)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(aabJson, &err);
    if (!doc.isObject()) {
        // Text can be valid JSON and still be refused: an array at the top parses without error
        // and is reported as "not an object".
        if (apError)
            *apError = err.error != QJsonParseError::NoError ? err.errorString() : QStringLiteral("not an object");
        return false;
    }
    const QJsonObject root = doc.object();
    // The key's presence is tested so that a seed without it keeps the host set earlier; an empty
    // value given explicitly does replace it.
    if (root.contains(QStringLiteral("natHost")))
        setNatHost(root.value(QStringLiteral("natHost")).toString());
    // Each recorder is added under its own lock, so another thread may see some of them before the
    // rest. An entry that is not an object still adds a recorder made of defaults.
    for (const QJsonValue &v : root.value(QStringLiteral("recorders")).toArray())
        addRecorder(recorderFromJson(v.toObject()));
    return true;
}

bool loadSeedFromEnvironment()
{
    // The static initialiser runs once per process, with concurrent first callers waiting for it.
    // Later calls repeat the first result, so the seed is not read again after a reset() or a
    // change of the variable.
    static const bool loaded = []() {
        const QString path = qEnvironmentVariable("CQ_TANK_SDK_SEED");
        // No seed configured is an ordinary case: it returns false without the warning that a
        // failed file produces.
        if (path.isEmpty())
            return false;
        QFile f(path);
        QString error;
        bool ok = false;
        if (!f.open(QIODevice::ReadOnly))
            error = f.errorString();
        else
            ok = loadSeed(f.readAll(), &error);
        if (!ok)
            qWarning("Device library stand-in: seed file %s not loaded: %s", qPrintable(path), qPrintable(error));
        return ok;
    }();
    return loaded;
}

namespace {
QJsonObject encodeJson(const tsEncode &aEncode)
{
    return QJsonObject{{"res", aEncode.res},         {"fps", aEncode.fps},     {"qoi", aEncode.qoi},
                       {"bitType", aEncode.bitType}, {"level", aEncode.level}, {"enct", aEncode.enct},
                       {"gop", aEncode.gop},         {"audio", aEncode.audio}};
}

// Reads the list without locking, so the caller must hold the store's mutex. Passwords, recordings
// and pictures are not written, which means the result cannot restore a recorder when read as a
// seed. A channel without a sub stream gets "sub": false, the form readMedia accepts.
QByteArray stateOf(const QList<tsRecorder> &alRecorders)
{
    QJsonArray recorders;
    for (const tsRecorder &r : alRecorders) {
        QJsonArray channels;
        for (const tsChannel &c : r.channels)
            channels.append(QJsonObject{{"id", c.id}, {"name", c.name}, {"main", encodeJson(c.main)},
                                        {"sub", c.hasSub ? QJsonValue(encodeJson(c.sub)) : QJsonValue(false)}});
        QJsonArray users;
        for (const tsUser &u : r.users)
            users.append(QJsonObject{{"id", u.id}, {"name", u.name}, {"email", u.email}, {"groupId", u.groupId},
                                     {"level", u.level}, {"modifyPassword", u.modifyPassword}});
        QJsonArray groups;
        for (const tsGroup &g : r.groups)
            groups.append(QJsonObject{{"id", g.id}, {"name", g.name}, {"isDefault", g.isDefault}});
        recorders.append(QJsonObject{{"host", r.host}, {"qrId", r.qrId}, {"channels", channels}, {"users", users},
                                     {"groups", groups}});
    }
    return QJsonDocument(QJsonObject{{"recorders", recorders}}).toJson();
}
} // namespace

QByteArray stateJson()
{
    tsStore &s = store();
    tcMutexLocker lock(&s.mutex);
    return stateOf(s.recorders);
}

// Takes no lock itself; the caller holds the store's mutex while the text is built. Without the
// environment variable nothing is written. A failure to write is not reported.
void writeStateFile(const tsStore &aStore)
{
    const QString path = qEnvironmentVariable("CQ_TANK_SDK_STATE");
    if (path.isEmpty())
        return;
    QFile f(path + QStringLiteral(".new"));
    // The text goes to a neighbouring ".new" file first, and the flush brings out errors that
    // buffering would hide. If any step fails, the previous state file stays as it was.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(stateOf(aStore.recorders)) >= 0 && f.flush()) {
        f.close();
        // QFile::rename refuses to overwrite an existing file, so the old one has to be removed
        // first.
        QFile::remove(path);
        f.rename(path);
    }
}

} // namespace tnSdkStandIn
