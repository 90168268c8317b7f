// Writes of the ONVIF connection: encoder configuration forms, imaging settings with their
// read-back, and firmware by HTTP upload and by MTOM, against the fake camera.
#include "fakeonvifcamera.h"
#include "onvifconnection.h"
#include "onvifnode.h"
#include "constants.h"
#include "onvifnodetypes.h"

#include <QtTest>

namespace {
// The expected media and imaging texts declare this namespace on their elements, while media2Text
// carries the same address as its tt prefix. The texts are compared whole, so it must equal,
// character for character, what the connection writes.
const QString kS = QStringLiteral("http://www.onvif.org/ver10/schema");

// Gives the one configuration that media2Text and mediaText spell out, with only the quality left
// to the caller. Change a field here and the same value must change in both texts, or every row
// built on them fails. The texts also hold Port 0 and AutoStart false, which are not set here.
tnOnvif::tsEncoderConfig sampleConfig(double adQuality)
{
    tnOnvif::tsEncoderConfig c;
    c.msName = QStringLiteral("enc");
    c.msToken = QStringLiteral("enc_profile1");
    c.msEncoding = QStringLiteral("H264");
    c.mnGovLength = 30;
    c.mnFrameRateLimit = 25;
    c.msProfile = QStringLiteral("Main");
    c.mbConstantBitRate = true;
    c.mdQuality = adQuality;
    c.mszResolution = QSize(640, 480);
    c.mnBitrateLimit = 2048;
    c.msMulticastAddressType = QStringLiteral("IPv4");
    c.msMulticastAddress = QStringLiteral("0.0.0.0");
    c.mnMulticastTtl = 1;
    c.mnUseCount = 1;
    c.mnEncodingInterval = 1;
    c.msSessionTimeout = QStringLiteral("PT1M");
    return c;
}

// Builds the media2 form expected for sampleConfig. The GOV length and profile are attributes of
// the root, and the encoding interval and session timeout have no place in this form. Both
// arguments are filled in by one arg call, so a percent sign in one value is not taken for the
// other's marker.
QString media2Text(const QString &asQuality, const QString &asWidth = QStringLiteral("640"))
{
    return QStringLiteral("<trt2:Configuration xmlns:tt=\"http://www.onvif.org/ver10/schema\" Profile=\"Main\" "
                          "GovLength=\"30\" token=\"enc_profile1\"><tt:Name>enc</tt:Name><tt:UseCount>1</tt:UseCount>"
                          "<tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>%2</tt:Width><tt:Height>480"
                          "</tt:Height></tt:Resolution><tt:RateControl ConstantBitRate=\"true\"><tt:FrameRateLimit>25"
                          "</tt:FrameRateLimit><tt:BitrateLimit>2048</tt:BitrateLimit></tt:RateControl><tt:Multicast>"
                          "<tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address>"
                          "<tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>"
                          "<tt:Quality>%1</tt:Quality></trt2:Configuration>")
        .arg(asQuality, asWidth);
}

// Builds the media service form of the same configuration. Each direct child of Configuration
// declares the schema namespace itself and its own children inherit it, so %1 occurs many times
// and one arg call fills them all. The GOV length sits inside the H264 element, and
// ForcePersistence follows as a sibling of Configuration, not a child.
QString mediaText(const QString &asQuality)
{
    return QStringLiteral("<Configuration token=\"enc_profile1\"><Name xmlns=\"%1\">enc</Name><UseCount xmlns=\"%1\">1"
                          "</UseCount><Encoding xmlns=\"%1\">H264</Encoding><Resolution xmlns=\"%1\"><Width>640</Width>"
                          "<Height>480</Height></Resolution><Quality xmlns=\"%1\">%2</Quality><RateControl xmlns=\"%1\">"
                          "<FrameRateLimit>25</FrameRateLimit><EncodingInterval>1</EncodingInterval><BitrateLimit>2048"
                          "</BitrateLimit></RateControl><H264 xmlns=\"%1\"><GovLength>30</GovLength><H264Profile>Main"
                          "</H264Profile></H264><Multicast xmlns=\"%1\"><Address><Type>IPv4</Type><IPv4Address>0.0.0.0"
                          "</IPv4Address></Address><Port>0</Port><TTL>1</TTL><AutoStart>false</AutoStart></Multicast>"
                          "<SessionTimeout xmlns=\"%1\">PT1M</SessionTimeout></Configuration><ForcePersistence>true"
                          "</ForcePersistence>")
        .arg(kS, asQuality);
}

// Returns the whole file, or an empty array when it cannot be opened. A file the fake camera never
// wrote therefore reads as empty and does not stop the test; httpUpload relies on this to show
// that no image arrived.
QByteArray readFile(const QString &astrPath)
{
    QFile f(astrPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

// The tests that need a camera start their own through connectTo, so neither a log nor a scenario
// carries over from one test or row to the next. The two body tests, encoderForms and imagingBody,
// call static functions of the connection and need no camera.
class tst_OnvifConfigWrite : public QObject
{
    Q_OBJECT
private slots:
    // Must run before the other tests: the spies record signals that carry encoder configurations,
    // imaging settings and durations, and a spy can record only argument types known to Qt's
    // meta-type system.
    void initTestCase() { registerOnvifNodeTypes(); }
    void encoderForms_data();
    void encoderForms();
    void imagingBody_data();
    void imagingBody();
    void encoderWriteReachesCamera_data();
    void encoderWriteReachesCamera();
    void encoderWriteRefused_data();
    void encoderWriteRefused();
    void h265WhereCarried_data();
    void h265WhereCarried();
    void imagingWriteIsReadBack();
    void writeBehindSlowRead_data();
    void writeBehindSlowRead();
    void httpUpload_data();
    void httpUpload();
    void mtomUpload();
    void mtomRefused_data();
    void mtomRefused();
    void mtomSentAgain_data();
    void mtomSentAgain();
    void noFirmwareWay();

private:
    // Members are destroyed in reverse order: the connection first, then the node it was built on,
    // and the camera last. Keep the order of declaration, so that the connection never outlives
    // what it works with.
    struct tsCam
    {
        tcFakeCamera fake;
        QSharedPointer<tcOnvifNode> node;
        QScopedPointer<tcOnvifConnection> conn;
    };
    // Starts the fake and connects to it; false when it does not connect.
    static bool connectTo(tsCam &aCam, const QJsonObject &aScenario)
    {
        if (!aCam.fake.start(aScenario))
            return false;
        // The node needs the camera's port, which is known only after start has succeeded, so the
        // steps cannot change places.
        aCam.node = makeCameraNode(aCam.fake.port());
        aCam.conn.reset(new tcOnvifConnection(aCam.node));
        aCam.conn->tryConnect(true);
        // Connecting is a series of requests answered through the event loop. The wait keeps that
        // loop running and gives false if the connection is not up within kWaitMs, so callers wrap
        // this function in QVERIFY.
        return QTest::qWaitFor([&aCam] { return aCam.conn->isConnected(); }, kWaitMs);
    }
};

// Each row gives one configuration and its exact text in both forms. The comparison is by
// character, so the order of elements and attributes and the way a number is written are checked
// along with the values.
void tst_OnvifConfigWrite::encoderForms_data()
{
    QTest::addColumn<tnOnvif::tsEncoderConfig>("config");
    QTest::addColumn<QString>("media2");
    QTest::addColumn<QString>("media");
    // The quality as read in both forms: the dialog hands over a whole number when the operator
    // moved the slider.
    QTest::newRow("fraction") << sampleConfig(4.7) << media2Text("4.7") << mediaText("4.7");
    // A whole quality is written without a decimal point: 5.0 gives 5, not 5.0.
    QTest::newRow("whole") << sampleConfig(5.0) << media2Text("5") << mediaText("5");

    // Must match the Multicast part of media2Text exactly. The replace further down does nothing
    // when its pattern is not found, and the row would then expect the element to stay.
    const QString multicast2 = QStringLiteral(
        "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address>"
        "<tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>");
    // The media form's counterpart, bound in the same way to the wording of mediaText, including
    // the namespace put in for %1.
    const QString multicast = QStringLiteral(
        "<Multicast xmlns=\"%1\"><Address><Type>IPv4</Type><IPv4Address>0.0.0.0</IPv4Address></Address><Port>0</Port>"
        "<TTL>1</TTL><AutoStart>false</AutoStart></Multicast>")
                                  .arg(kS);
    // What the camera left out is not made up: no GOV length (JPEG has none), no codec element
    // (the media schema has none for JPEG), no encoding interval, constant bit rate, multicast or
    // session timeout.
    tnOnvif::tsEncoderConfig c = sampleConfig(5);
    c.msEncoding = QStringLiteral("JPEG");
    // A GOV length of -1 means none was read, so the media2 form drops the attribute instead of
    // writing a negative number.
    c.mnGovLength = -1;
    c.msProfile.clear();
    // False alone is not written, as it may only mean that nothing was read. The row "as reported"
    // sets mbConstantBitRateRead as well, and there the same false goes out as an attribute.
    c.mbConstantBitRate = false;
    // With type and address both empty the whole Multicast element goes, although the time to live
    // is still 1 from sampleConfig.
    c.msMulticastAddressType.clear();
    c.msMulticastAddress.clear();
    // Zero stands for no encoding interval. Only that element disappears; the rate control around
    // it keeps its two limits.
    c.mnEncodingInterval = 0;
    c.msSessionTimeout.clear();
    // The expected texts are cut out of the full ones. In the media form the pattern >H264< hits
    // only the text of Encoding, because the H264 element's own tags have other characters beside
    // the name. That element is then removed whole by its own replace, which has to spell it
    // exactly as mediaText does.
    QTest::newRow("left out by the camera")
        << c
        << media2Text("5")
               .replace(QLatin1String(" Profile=\"Main\" GovLength=\"30\""), QString())
               .replace(QLatin1String(">H264<"), QLatin1String(">JPEG<"))
               .replace(QLatin1String(" ConstantBitRate=\"true\""), QString())
               .replace(multicast2, QString())
        << mediaText("5")
               .replace(QLatin1String(">H264<"), QLatin1String(">JPEG<"))
               .replace(QLatin1String("<EncodingInterval>1</EncodingInterval>"), QString())
               .replace(QStringLiteral("<H264 xmlns=\"%1\"><GovLength>30</GovLength><H264Profile>Main</H264Profile>"
                                       "</H264>")
                            .arg(kS),
                        QString())
               .replace(multicast, QString())
               .replace(QStringLiteral("<SessionTimeout xmlns=\"%1\">PT1M</SessionTimeout>").arg(kS), QString());
    // What it reported goes back so: a fraction of a frame rate (media2 has floats), constant bit
    // rate off, an IPv6 multicast address, the encoding interval and session timeout.
    c = sampleConfig(5);
    // The two frame rate fields belong together: this one holds the value with its fraction, the
    // next one the whole number of it. While they agree, 12.5 and 12, the media2 form sends 12.5
    // and the media form 12.
    c.mdFrameRateLimit = 12.5;
    c.mnFrameRateLimit = 12;
    c.mbConstantBitRate = false;
    // Marks the false above as an answer of the camera and not a gap, so the media2 form writes
    // ConstantBitRate="false".
    c.mbConstantBitRateRead = true;
    // The type decides the element name as well as the text of Type: with IPv6 the address goes in
    // IPv6Address, not IPv4Address.
    c.msMulticastAddressType = QStringLiteral("IPv6");
    c.msMulticastAddress = QStringLiteral("ff15::1");
    c.mnEncodingInterval = 2;
    c.msSessionTimeout = QStringLiteral("PT10S");
    // Derives the media2 text for this configuration. The patterns take in neighbouring text so
    // that each can match in one place only. The encoding interval and session timeout are changed
    // in the configuration too but leave no trace here, as this form does not carry them.
    auto reported2 = [](const QString &asFrameRate) {
        return media2Text("5")
            .replace(QLatin1String("ConstantBitRate=\"true\"><tt:FrameRateLimit>25"),
                     QStringLiteral("ConstantBitRate=\"false\"><tt:FrameRateLimit>%1").arg(asFrameRate))
            .replace(QLatin1String("<tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address>"),
                     QLatin1String("<tt:Type>IPv6</tt:Type><tt:IPv6Address>ff15::1</tt:IPv6Address>"));
    };
    // Derives the media text. Here the interval of 2 and the timeout PT10S do show, while the
    // constant bit rate does not, since the media form has no place for it.
    auto reported = [](const QString &asFrameRate) {
        return mediaText("5")
            .replace(QLatin1String("<FrameRateLimit>25</FrameRateLimit><EncodingInterval>1"),
                     QStringLiteral("<FrameRateLimit>%1</FrameRateLimit><EncodingInterval>2").arg(asFrameRate))
            .replace(QLatin1String("<Type>IPv4</Type><IPv4Address>0.0.0.0</IPv4Address>"),
                     QLatin1String("<Type>IPv6</Type><IPv6Address>ff15::1</IPv6Address>"))
            .replace(QLatin1String(">PT1M<"), QLatin1String(">PT10S<"));
    };
    // One configuration, two frame rates: 12.5 for media2 and 12 for the media service.
    QTest::newRow("as reported") << c << reported2("12.5") << reported("12");
    // A frame rate the operator changed goes as the new whole number.
    c.mnFrameRateLimit = 25;
    // mdFrameRateLimit still holds 12.5 here. The whole number 25 no longer agrees with it, which
    // marks the value as changed, so both forms send 25 and the old fraction is dropped.
    QTest::newRow("frame rate changed from a fraction") << c << reported2("25") << reported("25");
}

void tst_OnvifConfigWrite::encoderForms()
{
    QFETCH(tnOnvif::tsEncoderConfig, config);
    QFETCH(QString, media2);
    QFETCH(QString, media);
    // Both forms are built from the same configuration without a connection, so this part shows
    // the text alone; encoderWriteReachesCamera shows that it arrives.
    QCOMPARE(tcOnvifConnection::encoderConfigBody2(config), media2);
    QCOMPARE(tcOnvifConnection::encoderConfigBody(config), media);

    // A media2 body sent to the media service still makes a well-formed document.
    tsOnvifSOAPReq req;
    // The body uses the prefix trt2 but declares only tt itself, so the surrounding document has
    // to declare trt2 even when it is addressed to the media service. Without that declaration the
    // parser below would stop with an error.
    req.init(false, eOnvifMedia, eReqSetVideoEncoderConfiguration, QStringLiteral("SetVideoEncoderConfiguration"), media2);
    QXmlStreamReader xml(req.document(tnOnvif::serviceNamespace(eOnvifMedia), QString()));
    bool sawConfig = false;
    // Walks the whole document, not just to the first match, so that an error after the
    // configuration is found too. Names are compared without their prefix, and the namespace then
    // tells whether the prefix led to media2.
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("Configuration"))
            sawConfig = xml.namespaceUri() == tnOnvif::serviceNamespace(eOnvifMedia2);
    // The loop also ends when the parser meets an error, so reaching the end proves nothing until
    // this is checked.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QVERIFY(sawConfig);
}

// Rows give the settings and the groups expected inside ImagingSettings. The groups come in a
// fixed order, whatever order the fields were set in.
void tst_OnvifConfigWrite::imagingBody_data()
{
    QTest::addColumn<tnOnvif::tsImagingSettings>("settings");
    QTest::addColumn<QString>("groups");
    // The leading space belongs to the attribute, so the marker can stand directly behind an
    // element name. Only the outermost element of each group carries it; the inner ones inherit
    // the namespace.
    const QString a = QStringLiteral(" xmlns=\"%1\"").arg(kS);
    tnOnvif::tsImagingSettings empty;
    // The frame in imagingBody expects the token vs1, so the other rows start from this object and
    // not from a fresh one.
    empty.msSourceToken = QStringLiteral("vs1");
    QTest::newRow("all absent") << empty << QString();

    tnOnvif::tsImagingSettings s = empty;
    s.mdBrightness = 50;
    // Absent numbers are marked by a value around -999. With -999.5 the sharpness is left out,
    // while the contrast of -998.9 just above the limit is a real value and is written.
    s.mdSharpness = -999.5;
    s.mdContrast = -998.9;
    QTest::newRow("present numbers only") << s
                                          << QStringLiteral("<Brightness%1>50</Brightness><Contrast%1>-998.9</Contrast>").arg(a);
    s = empty;
    // Gain and iris are set but no exposure mode is. Exposure is then not written at all, so
    // numbers without a mode are dropped.
    s.mdGain = 3;
    s.mdIris = 0.25;
    QTest::newRow("exposure without a mode") << s << QString();
    // Mode 0 is written as MANUAL, and 1 as AUTO further down. Once there is a mode, the gain and
    // iris set above appear as well.
    s.mnExposureMode = 0;
    QTest::newRow("manual exposure, Iris after Gain")
        << s << QStringLiteral("<Exposure%1><Mode>MANUAL</Mode><Gain>3</Gain><Iris>0.25</Iris></Exposure>").arg(a);
    s = empty;
    // The mode numbers are read per group: 1 is ON for the wide dynamic range, 0 is MANUAL for the
    // white balance.
    s.mnWdrMode = 1;
    s.mnWhiteBalanceMode = 0;
    // One third has no short form. Six digits, 0.333333, would read back as another number, so it
    // takes sixteen to return the same value.
    s.mdCrGain = 1.0 / 3;
    s.msIrCutFilter = QStringLiteral("AUTO");
    QTest::newRow("modes and text")
        << s
        << QStringLiteral("<IrCutFilter%1>AUTO</IrCutFilter><WideDynamicRange%1><Mode>ON</Mode></WideDynamicRange>"
                          "<WhiteBalance%1><Mode>MANUAL</Mode><CrGain>0.3333333333333333</CrGain></WhiteBalance>")
               .arg(a);
    // Six significant digits where they give the value back, else as many as it takes.
    s = empty;
    s.mnExposureMode = 1;
    // Six digits would turn 33333.332031 into 33333.3 and 1666666 into 1.66667e+06, which is
    // 1666670, so both are written longer. The gain of 2000000 becomes 2e+06, which reads back
    // exactly and therefore stays short.
    s.mdMinExposureTime = 33333.332031;
    s.mdMaxExposureTime = 1666666;
    s.mdGain = 2000000;
    QTest::newRow("numbers with more than six digits")
        << s
        << QStringLiteral("<Exposure%1><Mode>AUTO</Mode><MinExposureTime>33333.332031</MinExposureTime>"
                          "<MaxExposureTime>1666666</MaxExposureTime><Gain>2e+06</Gain></Exposure>")
               .arg(a);
}

void tst_OnvifConfigWrite::imagingBody()
{
    QFETCH(tnOnvif::tsImagingSettings, settings);
    QFETCH(QString, groups);
    // The token, the ImagingSettings element and ForcePersistence are there in each case. With no
    // group to write, ImagingSettings is sent empty and not left out.
    QCOMPARE(tcOnvifConnection::imagingSettingsBody(settings),
             QStringLiteral("<VideoSourceToken>vs1</VideoSourceToken><ImagingSettings>%1</ImagingSettings>"
                            "<ForcePersistence>true</ForcePersistence>")
                 .arg(groups));
}

// The first column is the set of media services the fake camera is told to offer; form and address
// must both follow from it.
void tst_OnvifConfigWrite::encoderWriteReachesCamera_data()
{
    QTest::addColumn<QString>("media");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("path");
    QTest::newRow("media2") << "media2" << media2Text("4.7") << "/onvif/media2";
    QTest::newRow("media") << "media" << mediaText("4.7") << "/onvif/media";
}

void tst_OnvifConfigWrite::encoderWriteReachesCamera()
{
    QFETCH(QString, media);
    QFETCH(QString, expected);
    QFETCH(QString, path);
    tsCam cam;
    QVERIFY(connectTo(cam, {{"media", media}}));
    // The spy is attached after connecting and before the write, so its count covers this write
    // alone. Its arguments are the configuration, a message and the success flag, in that order.
    QSignalSpy answers(cam.conn.data(), &tcOnvifConnection::sig_gotSetEncCfgRsp);
    cam.conn->slot_updateEncoderCfg(sampleConfig(4.7));
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 1, kWaitMs);
    QCOMPARE(answers.at(0).at(1).toString(), QStringLiteral("Video encoder configuration set successfully"));
    QVERIFY(answers.at(0).at(2).toBool());
    QCOMPARE(answers.at(0).at(0).value<tnOnvif::tsEncoderConfig>().mdQuality, 4.7);
    const QString sent = QString::fromUtf8(readFile(cam.fake.path("SetVideoEncoderConfiguration.xml")));
    // The expected body is looked for between a closing > and an opening </, so it has to be the
    // complete content of its element, with nothing added before or after it.
    QVERIFY2(sent.contains(QStringLiteral(">%1</").arg(expected)), qPrintable(sent));
    // The form alone would not show where it went; the log entry proves that the body was sent to
    // the address of the matching service.
    QCOMPARE(cam.fake.requests().last().value("path").toString(), path);
    QVERIFY(cam.conn->isConnected());
}

// Each row spoils one thing and keeps the other as the camera knows it, so the reason can only
// come from the spoiled one.
void tst_OnvifConfigWrite::encoderWriteRefused_data()
{
    QTest::addColumn<QSize>("resolution");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("reason");
    QTest::newRow("resolution the camera lacks") << QSize(1920, 1080) << "enc_profile1"
                                                 << "Resolution 1920x1080 not supported";
    QTest::newRow("token the camera never reported") << QSize(640, 480) << "enc_other"
                                                     << "No configuration with token 'enc_other'";
}

void tst_OnvifConfigWrite::encoderWriteRefused()
{
    QFETCH(QSize, resolution);
    QFETCH(QString, token);
    QFETCH(QString, reason);
    tsCam cam;
    QVERIFY(connectTo(cam, {{"media", "media2"}}));
    QSignalSpy answers(cam.conn.data(), &tcOnvifConnection::sig_gotSetEncCfgRsp);
    tnOnvif::tsEncoderConfig c = sampleConfig(5);
    c.mszResolution = resolution;
    c.msToken = token;
    cam.conn->slot_updateEncoderCfg(c);
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 1, kWaitMs);
    QVERIFY(!answers.at(0).at(2).toBool());
    // The camera's reason has to be part of the message; the words the connection may put around
    // it are not fixed here.
    QVERIFY2(answers.at(0).at(1).toString().contains(reason), qPrintable(answers.at(0).at(1).toString()));
    // A refused write leaves the camera connected.
    QVERIFY(cam.conn->isConnected());
}

// H.265 goes only where the camera's service can carry it: a camera with media2 gets the
// media2 form; one with the media service only is not offered H.265, though its options list
// it, and a configuration with it is refused before it is sent.
void tst_OnvifConfigWrite::h265WhereCarried_data()
{
    QTest::addColumn<QString>("media");
    QTest::addColumn<bool>("carried");
    QTest::newRow("media2") << "both" << true;
    QTest::newRow("media only") << "media" << false;
}

void tst_OnvifConfigWrite::h265WhereCarried()
{
    QFETCH(QString, media);
    QFETCH(bool, carried);
    tsCam cam;
    QVERIFY(connectTo(cam, {{"media", media}, {"media1_h265", true}}));
    // Encoder options are stored per profile, in a map with the encoding's id as its key.
    const QMap<int, tnOnvif::tsEncoderOptions> options = cam.node->mmProfiles.value("profile1").mmOptions;
    QVERIFY(options.contains(tnOnvif::encodingIds.value("h264")));
    // This holds for both rows, so the configuration written below has an encoding that the
    // options do not list. The media2 row then shows that the write is still sent: what decides is
    // the service, not the options.
    QVERIFY(!options.contains(tnOnvif::encodingIds.value("h265")));

    QSignalSpy answers(cam.conn.data(), &tcOnvifConnection::sig_gotSetEncCfgRsp);
    tnOnvif::tsEncoderConfig c = sampleConfig(5);
    c.msEncoding = QStringLiteral("H265");
    // Marks the end of the connect sequence in the camera's log. What stands after this index was
    // caused by the write.
    const int before = cam.fake.requests().size();
    cam.conn->slot_updateEncoderCfg(c);
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 1, kWaitMs);
    QCOMPARE(answers.at(0).at(2).toBool(), carried);
    // The configuration comes back with the answer in the refused case as well, so the receiver
    // can tell which write the answer belongs to.
    QCOMPARE(answers.at(0).at(0).value<tnOnvif::tsEncoderConfig>().msEncoding, QStringLiteral("H265"));
    const QList<QJsonObject> sent = cam.fake.requests().mid(before);
    if (carried) {
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.at(0).value("path").toString(), QStringLiteral("/onvif/media2"));
    } else {
        // This text comes from the connection itself, since the empty log below shows that the
        // camera was not asked. The refusal still arrives through the same signal as an answer
        // from the camera.
        QCOMPARE(answers.at(0).at(1).toString(), QStringLiteral("The camera's media service cannot carry H.265"));
        QVERIFY(sent.isEmpty());
    }
    QVERIFY(cam.conn->isConnected());
}

void tst_OnvifConfigWrite::imagingWriteIsReadBack()
{
    tsCam cam;
    QVERIFY(connectTo(cam, {}));
    QSignalSpy answers(cam.conn.data(), &tcOnvifConnection::sig_gotSetImgSettingsRsp);
    tnOnvif::tsImagingSettings s = cam.node->imagingSettings(QStringLiteral("vs1"));
    // Fixes the starting value, so that the 100 found later must come from this write.
    QCOMPARE(s.mdBrightness, 50.0);
    s.mdBrightness = 150; // beyond the camera's range: it keeps 100
    const int before = cam.fake.requests().size();
    cam.conn->slot_updateImagingSettings(s);
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 1, kWaitMs);
    QVERIFY(answers.at(0).at(2).toBool());
    const tnOnvif::tsImagingSettings back = answers.at(0).at(0).value<tnOnvif::tsImagingSettings>();
    // The answer carries what was read back and not what was sent: 150 went out, the camera kept
    // 100, and 100 is reported.
    QCOMPARE(back.mdBrightness, 100.0);
    // The saturation was not touched and keeps its value through the write and the read-back.
    QCOMPARE(back.mdColorSaturation, 50.0);
    QCOMPARE(back.msSourceToken, QStringLiteral("vs1"));
    // The node is brought up to date too, so a later reader of its settings finds 100 without
    // another request.
    QCOMPARE(cam.node->imagingSettings(QStringLiteral("vs1")).mdBrightness, 100.0);
    // One write makes exactly two requests, in this order, and still gives one answer, sent after
    // the read.
    QCOMPARE(tcFakeCamera::ops(cam.fake.requests().mid(before)),
             (QStringList{"SetImagingSettings", "GetImagingSettings"}));

    // A fault without a reason.
    cam.fake.setScenario({{"faults", QJsonObject{{"SetImagingSettings", "noreason"}}}});
    // The new scenario applies to the running camera, so the write is repeated on the same
    // connection. The spy keeps its first entry, hence the count of 2 and the index 1 below.
    cam.conn->slot_updateImagingSettings(s);
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 2, kWaitMs);
    QVERIFY(!answers.at(1).at(2).toBool());
    QVERIFY(cam.conn->isConnected());
}

// A write queued behind a read the camera holds longer than it accepts a token's age goes out
// with a token made when it is sent, not when it was queued.
void tst_OnvifConfigWrite::writeBehindSlowRead_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<bool>("upload");
    // The window is the age in seconds up to which the camera takes a token. It is kept short
    // because the test has to outlast it.
    const QJsonObject base{{"window", 3}, {"fw_mtom", true}};
    QJsonObject digest = base;
    digest.insert("digest", true);
    QTest::newRow("imaging write") << base << false;
    QTest::newRow("imaging write behind Digest") << digest << false;
    QTest::newRow("MTOM upload") << base << true;
}

void tst_OnvifConfigWrite::writeBehindSlowRead()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(bool, upload);
    // Read from the scenario, so the waiting time below follows if a row uses another window.
    const int window = scenario.value("window").toInt();
    tsCam cam;
    QVERIFY(connectTo(cam, scenario));
    QJsonObject stalling = scenario;
    // The stall is added only after connecting, because connecting itself asks for
    // GetImagingSettings and would be held as well.
    stalling.insert("stall", QJsonArray{"GetImagingSettings"});
    // Far longer than the waits in this test, so the read is ended by the release file and not by
    // the stall running out.
    stalling.insert("stall_s", 600);
    QVERIFY(cam.fake.setScenario(stalling));
    QSignalSpy imaging(cam.conn.data(), &tcOnvifConnection::sig_gotSetImgSettingsRsp);
    QSignalSpy firmware(cam.conn.data(), &tcOnvifConnection::sig_gotFirmwareUpdateRsp);
    tnOnvif::tsImagingSettings s = cam.node->imagingSettings(QStringLiteral("vs1"));
    s.mdBrightness = 70;
    // The write's read-back is held by the camera.
    cam.conn->slot_updateImagingSettings(s);
    // Waits until the camera itself marks the read as held. Without this the second write might be
    // queued before the read is on its way, and the test would not show a write behind a slow
    // read. The lambda is called on the spot, so each poll fetches the log again.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&cam] {
            for (const QJsonObject &o : cam.fake.requests())
                if (o.value("op").toString() == QLatin1String("GetImagingSettings") && o.value("held").toBool())
                    return true;
            return false;
        }(),
        kWaitMs);
    const QByteArray image = QByteArray(64 * 1024, 'F');
    if (upload) {
        QVERIFY(cam.conn->uploadFirmware(image));
    } else {
        // Differs from the 70 of the first write, so the final value tells which write the camera
        // took last.
        s.mdBrightness = 80;
        cam.conn->slot_updateImagingSettings(s);
    }
    // Only the new request is counted as waiting; the held read has left the queue.
    QCOMPARE(cam.conn->queuedRequests(), 1);
    // Past the camera's window for a token made now.
    const qint64 queuedAt = QDateTime::currentMSecsSinceEpoch();
    // With a window of 3 this waits a little over 4000 ms, so a token made at queueing time would
    // be too old. The 63 seconds are only an upper limit. The event loop runs meanwhile, so a
    // request that could leave early would do so.
    QVERIFY(QTest::qWaitFor([&] { return QDateTime::currentMSecsSinceEpoch() > queuedAt + (window + 1) * 1000; },
                            (window + 60) * 1000));
    // The request is still waiting after the delay, so its age is real and it has not been sent or
    // given up in between.
    QCOMPARE(cam.conn->queuedRequests(), 1);
    // The file's existence is the signal that lets the camera answer the held read; it stays
    // empty.
    QFile release(cam.fake.path(QStringLiteral("release")));
    QVERIFY(release.open(QIODevice::WriteOnly));
    release.close();

    const QString op = upload ? QStringLiteral("UpgradeSystemFirmware") : QStringLiteral("SetImagingSettings");
    if (upload) {
        QTRY_COMPARE_WITH_TIMEOUT(firmware.count(), 1, kWaitMs);
        QVERIFY2(firmware.at(0).at(1).toBool(), qPrintable(firmware.at(0).at(2).toString()));
        QCOMPARE(readFile(cam.fake.path("firmware.bin")), image);
    }
    // The first write is answered once its read-back is released. The second answer exists only if
    // the queued request was an imaging write too; the upload answers through the other signal.
    QTRY_COMPARE_WITH_TIMEOUT(imaging.count(), upload ? 1 : 2, kWaitMs);
    for (const QList<QVariant> &answer : imaging)
        QVERIFY2(answer.at(2).toBool(), qPrintable(answer.at(1).toString()));
    // Gathers the attempts of the queued operation. Only the last must have status 200, which
    // leaves room for the earlier write and for an attempt that Digest turned away.
    QList<QJsonObject> sent;
    for (const QJsonObject &o : cam.fake.requests())
        if (o.value("op").toString() == op)
            sent << o;
    QVERIFY(!sent.isEmpty());
    QCOMPARE(sent.last().value("status").toInt(), 200);
    // With the upload the first write stays the last one, so 70; otherwise the queued write has
    // replaced it with 80.
    QCOMPARE(imaging.last().at(0).value<tnOnvif::tsImagingSettings>().mdBrightness, upload ? 70.0 : 80.0);
    QVERIFY(cam.conn->isConnected());
}

// The info column is only the start of the message, as the rest can depend on the failure. The
// last column says whether the fake camera ends up with the complete image.
void tst_OnvifConfigWrite::httpUpload_data()
{
    QTest::addColumn<QJsonObject>("scenario");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("info");
    QTest::addColumn<bool>("received");
    QTest::newRow("taken") << QJsonObject{{"upload_delay", "PT1S"}} << true << "Upload started" << true;
    // The camera names another host for the upload, yet the image has to reach the fake: the
    // connection keeps the configured address.
    QTest::newRow("foreign host named") << QJsonObject{{"upload_host", "10.11.12.13:8899"}} << true << "Upload started"
                                        << true;
    QTest::newRow("refused") << QJsonObject{{"upload", "500"}} << false << "Request failed: " << false;
    QTest::newRow("closed") << QJsonObject{{"upload", "close"}} << false << "Request failed: " << false;
    // A delay this long is refused as out of range before anything is uploaded; waiting for it
    // would leave the operator without an answer.
    QTest::newRow("delay of a century") << QJsonObject{{"upload_delay", "P100Y"}} << false
                                        << "Request failed: upload delay out of range" << false;
    // A delay that cannot be read does not stop the upload, unlike one that can be read but is too
    // long.
    QTest::newRow("junk delay") << QJsonObject{{"upload_delay", "soon"}} << true << "Upload started" << true;
    QTest::newRow("start refused") << QJsonObject{{"faults", QJsonObject{{"StartFirmwareUpgrade", "fault"}}}} << false
                                   << "Request failed: " << false;
}

void tst_OnvifConfigWrite::httpUpload()
{
    QFETCH(QJsonObject, scenario);
    QFETCH(bool, success);
    QFETCH(QString, info);
    QFETCH(bool, received);
    tsCam cam;
    QJsonObject sc = scenario;
    sc.insert("fw_http", true);
    QVERIFY(connectTo(cam, sc));
    QSignalSpy answers(cam.conn.data(), &tcOnvifConnection::sig_gotFirmwareUpdateRsp);
    // The tail holds a zero byte, a line break and dashes, which break code that treats the image
    // as text. The length 6 is given because the zero byte would otherwise end the string at once.
    // The whole image has 307206 bytes.
    const QByteArray image = QByteArray(300 * 1024, 'F') + QByteArray("\0\r\n--x", 6);
    QVERIFY(cam.conn->uploadFirmware(image));
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 1, kWaitMs);
    QCOMPARE(answers.at(0).at(1).toBool(), success);
    QVERIFY2(answers.at(0).at(2).toString().startsWith(info), qPrintable(answers.at(0).at(2).toString()));
    // Compares the result of the comparison with the column, so the failing rows prove that the
    // image is not there. A file that was never written reads as empty and counts as not received.
    QCOMPARE(readFile(cam.fake.path("firmware.bin")) == image, received);
    // Never an image cut short, also when the camera closes without a reply.
    for (const QJsonObject &o : cam.fake.requests())
        if (o.value("op").toString() == QLatin1String("upload"))
            QCOMPARE(o.value("size").toInt(), image.size());
    if (success) {
        // The first argument is a duration, here two and a half minutes: 150 seconds, or 150000
        // ms.
        QCOMPARE(tnOnvif::durationMsecs(answers.at(0).at(0).value<tnOnvif::tsDuration>()), 150000);
        const QJsonObject upload = cam.fake.requests().last();
        QCOMPARE(upload.value("op").toString(), QStringLiteral("upload"));
        // Each logged header is a pair of name and value. The names are collected to prove that
        // one is absent, while the host is checked on the way: it is the configured address
        // without a port, also in the row where the camera named a foreign one.
        QStringList names;
        for (const QJsonValue &h : upload.value("headers").toArray()) {
            names << h.toArray().at(0).toString();
            if (h.toArray().at(0).toString() == QLatin1String("Host"))
                QCOMPARE(h.toArray().at(1).toString(), QStringLiteral("127.0.0.1"));
        }
        QVERIFY(!names.contains(QStringLiteral("Authorization")));
    }
}

void tst_OnvifConfigWrite::mtomUpload()
{
    tsCam cam;
    QVERIFY(connectTo(cam, {{"fw_mtom", true}}));
    QSignalSpy answers(cam.conn.data(), &tcOnvifConnection::sig_gotFirmwareUpdateRsp);
    // The image contains text that looks like a part boundary and a blank line, so a reader that
    // searches for those instead of the real boundary would cut it. The length of 27 takes in the
    // 26 characters written and the zero byte that ends the literal.
    const QByteArray image("\x00\x01--uuid:boundary\r\n\r\nimage", 27);
    QVERIFY(cam.conn->uploadFirmware(image));
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 1, kWaitMs);
    QVERIFY2(answers.at(0).at(1).toBool(), qPrintable(answers.at(0).at(2).toString()));
    QCOMPARE(answers.at(0).at(2).toString(), QStringLiteral("Upload successful"));
    QCOMPARE(readFile(cam.fake.path("firmware.bin")), image);
    QString ctype;
    // Header names are compared without regard to case, as HTTP allows either.
    for (const QJsonValue &h : cam.fake.requests().last().value("headers").toArray())
        if (h.toArray().at(0).toString().compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0)
            ctype = h.toArray().at(1).toString();
    // Pins the whole header, with the order and quoting of its parameters, from start to end. Only
    // the parts that may change from one upload to the next are left open: the start id before /0
    // and the uuid and digit of the boundary.
    QVERIFY2(QRegularExpression(QStringLiteral("^multipart/related; type=\"application/xop\\+xml\";start=\"<[^>]+/0>\";"
                                               "boundary=\"uuid:\\{[-0-9a-f]+\\}\\+id=[0-9]\";start-info=\""
                                               "application/soap\\+xml\"; action=\"http://www.onvif.org/ver10/device/"
                                               "wsdl/UpgradeSystemFirmware\"$"))
                 .match(ctype)
                 .hasMatch(),
             qPrintable(ctype));
}

// Four ways for the answer to be unusable. They must all end alike: one failed answer with the
// common prefix, and a connection that stays up.
void tst_OnvifConfigWrite::mtomRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("fault") << "fault";
    QTest::newRow("fault without reason") << "noreason";
    QTest::newRow("answer not XML") << "junk";
    QTest::newRow("error status") << "http500";
}

void tst_OnvifConfigWrite::mtomRefused()
{
    QFETCH(QString, kind);
    tsCam cam;
    QVERIFY(connectTo(cam, {{"fw_mtom", true}}));
    // The failure is set after connecting, and fw_mtom is repeated with it, so the running camera
    // differs from the one connected to only in how it answers the upload.
    cam.fake.setScenario({{"fw_mtom", true}, {"faults", QJsonObject{{"UpgradeSystemFirmware", kind}}}});
    QSignalSpy answers(cam.conn.data(), &tcOnvifConnection::sig_gotFirmwareUpdateRsp);
    QVERIFY(cam.conn->uploadFirmware(QByteArray("image")));
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 1, kWaitMs);
    QVERIFY(!answers.at(0).at(1).toBool());
    QVERIFY2(answers.at(0).at(2).toString().startsWith(QStringLiteral("Request failed: ")),
             qPrintable(answers.at(0).at(2).toString()));
    QVERIFY(cam.conn->isConnected());
}

// An upload the camera challenges or drops goes again whole, signed, with a new token (the camera
// refuses a Nonce twice); the dialog hears one answer.
void tst_OnvifConfigWrite::mtomSentAgain_data()
{
    QTest::addColumn<QJsonObject>("atConnect");
    QTest::addColumn<QJsonObject>("atUpload");
    QTest::addColumn<QList<int>>("statuses");
    const QJsonObject digest{{"fw_mtom", true}, {"digest", true}};
    const QJsonObject plain{{"fw_mtom", true}};
    // The camera asked for Digest while connecting, so the upload is signed from the start and the
    // large body is sent only once.
    QTest::newRow("login known from connect") << digest << digest << QList<int>{200};
    // The connection meets Digest for the first time on the upload: 401 for the unsigned send, 200
    // for the signed one.
    QTest::newRow("challenged on the upload") << plain << digest << QList<int>{401, 200};
    // The log shows status 0 for a request that the camera closed without a reply, followed by the
    // complete second send.
    QTest::newRow("dropped behind Digest")
        << digest << QJsonObject{{"fw_mtom", true}, {"digest", true}, {"drop", QJsonObject{{"UpgradeSystemFirmware", 1}}}}
        << QList<int>{0, 200};
}

void tst_OnvifConfigWrite::mtomSentAgain()
{
    QFETCH(QJsonObject, atConnect);
    QFETCH(QJsonObject, atUpload);
    QFETCH(QList<int>, statuses);
    tsCam cam;
    QVERIFY(connectTo(cam, atConnect));
    QVERIFY(cam.fake.setScenario(atUpload));
    QSignalSpy answers(cam.conn.data(), &tcOnvifConnection::sig_gotFirmwareUpdateRsp);
    // The size makes the body much larger than an ordinary request, and the tail again imitates a
    // boundary. The given length of 14 includes the zero byte that ends the literal.
    const QByteArray image = QByteArray(200 * 1024, 'M') + QByteArray("\0\r\n--uuid:x\r\n", 14);
    QVERIFY(cam.conn->uploadFirmware(image));
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 1, kWaitMs);
    QVERIFY2(answers.at(0).at(1).toBool(), qPrintable(answers.at(0).at(2).toString()));
    QCOMPARE(answers.at(0).at(2).toString(), QStringLiteral("Upload successful"));
    QCOMPARE(readFile(cam.fake.path("firmware.bin")), image);
    // Lists the status of each upload attempt in the order the camera saw them. The last entry is
    // kept as well, since the headers that count are those of the attempt that succeeded.
    QList<int> seen;
    QJsonObject last;
    for (const QJsonObject &o : cam.fake.requests())
        if (o.value("op").toString() == QLatin1String("UpgradeSystemFirmware")) {
            seen << o.value("status").toInt();
            last = o;
        }
    QCOMPARE(seen, statuses);
    bool signedUpload = false;
    for (const QJsonValue &h : last.value("headers").toArray())
        signedUpload = signedUpload || h.toArray().at(0).toString() == QLatin1String("Authorization");
    QVERIFY(signedUpload);
    // Checked once more after the log has been read: the failed first attempt must not have
    // produced an answer of its own.
    QCOMPARE(answers.count(), 1);
    QVERIFY(cam.conn->isConnected());
}

// Without either way the call itself returns false. The caller has to look at that value, as no
// request is made that could bring an answer.
void tst_OnvifConfigWrite::noFirmwareWay()
{
    tsCam cam;
    QVERIFY(connectTo(cam, {{"fw_mtom", false}, {"fw_http", false}}));
    const int before = cam.fake.requests().size();
    QVERIFY(!cam.conn->uploadFirmware(QByteArray("x")));
    QCOMPARE(cam.fake.requests().size(), before);
}

QTEST_MAIN(tst_OnvifConfigWrite)
#include "tst_onvifconfigwrite.moc"
