// ONVIF value records: defaults that mean "absent", the profile constructors, the
// encoding-id map and the meta-type names the records travel under.
#include "onvifrecords.h"

#include <QVariant>
#include <QtTest>

using namespace tnOnvif;

// QtTest runs each private slot as a test and calls a slot once per row when a twin ending in
// _data exists. The class has no members, so no slot depends on what another left behind.
class tst_OnvifRecords : public QObject
{
    Q_OBJECT
private slots:
    void encoderDefaults();
    void imagingSettingsDefaults();
    void imagingOptionsDefaults();
    void profileConstructors();
    void encodingIds_data();
    void encodingIds();
    void metaTypes();
};

void tst_OnvifRecords::encoderDefaults()
{
    // A const object declared without braces must set its own defaults, so the values checked
    // below come from the record itself and not from zeroing at the point of use.
    const tsEncoderConfig c;
    // QSize counts as valid when both sides are at least 0, so a 0x0 resolution would be valid.
    // Only a negative side can mean that no resolution is known.
    QCOMPARE(c.mszResolution, QSize(-1, -1));
    QVERIFY(!c.mszResolution.isValid());
    QVERIFY(c.msName.isEmpty() && c.msToken.isEmpty() && c.msEncoding.isEmpty() && c.msProfile.isEmpty());
    QVERIFY(!c.mbConstantBitRate && !c.mbMulticastAutoStart);
    // QCOMPARE scales its tolerance for doubles to the operands, so against 0.0 nothing but an
    // exact zero passes.
    QCOMPARE(c.mdQuality, 0.0);
    QCOMPARE(c.mnGovLength + c.mnFrameRateLimit + c.mnBitrateLimit + c.mnMulticastPort + c.mnMulticastTtl + c.mnUseCount, 0);

    // The braces value-initialise the options. Code that declares this record without them should
    // not count on the zeros checked here.
    const tsEncoderOptions o{};
    QCOMPARE(o.mnEncoding, 0);
    QVERIFY(o.mlFrameRates.isEmpty() && o.mlResolutions.isEmpty() && o.mlProfilesSupported.isEmpty());
    QVERIFY(!o.mbConstantBitRateSupported);
    QCOMPARE(o.mnGovLengthMin + o.mnGovLengthMax + o.mnQualityMin + o.mnQualityMax + o.mnBitrateMin + o.mnBitrateMax, 0);
}

void tst_OnvifRecords::imagingSettingsDefaults()
{
    const tsImagingSettings s;
    // Modes use -1 for absent, which leaves 0 free as a real mode. The encoder record differs: its
    // numbers start at 0.
    for (int mode : {s.mnBacklightCompMode, s.mnExposureMode, s.mnAutoFocusMode, s.mnWdrMode, s.mnWhiteBalanceMode})
        QCOMPARE(mode, -1);
    // Levels use -999.0 for absent, the same number responseNumber() returns for a key that is
    // missing or not numeric.
    const double doubles[] = {s.mdBacklightCompLevel, s.mdBrightness, s.mdColorSaturation, s.mdContrast,
                              s.mdMinExposureTime, s.mdMaxExposureTime, s.mdMinGain, s.mdMaxGain, s.mdMinIris,
                              s.mdMaxIris, s.mdExposureTime, s.mdGain, s.mdIris, s.mdDefaultSpeed, s.mdNearLimit,
                              s.mdFarLimit, s.mdSharpness, s.mdWdrLevel, s.mdCrGain, s.mdCbGain};
    for (double d : doubles)
        QCOMPARE(d, -999.0);
    // The exposure window is the exception among the doubles: it starts at 0.0, so comparing it
    // with -999.0 does not show whether it was set.
    for (double w : s.mdExposureWindow)
        QCOMPARE(w, 0.0);
    // The source token is an empty text, the other texts are null.
    QVERIFY(!s.msSourceToken.isNull() && s.msSourceToken.isEmpty());
    // A null QString is also empty and compares equal to an empty one, so only isNull() separates
    // these texts from the source token.
    QVERIFY(s.msName.isNull() && s.msExposurePriority.isNull() && s.msIrCutFilter.isNull());
    QVERIFY(s.mlAfModes.isEmpty());
    // The nested options keep their own mark, -1.0, and do not take over the -999.0 of the
    // settings around them.
    QCOMPARE(s.mOptions.mdBrightnessMin, -1.0);

    // Copies are member-wise, the window included.
    tsImagingSettings a;
    // The three changed members are an array element, a plain int and a list inside the nested
    // record. Each is moved off its default, so a copy that skipped one would show.
    a.mdExposureWindow[2] = 3.5;
    a.mnWdrMode = 1;
    a.mOptions.mlIrCutFilterModes = QStringList({"ON", "OFF"});
    const tsImagingSettings b = a;
    QCOMPARE(b.mdExposureWindow[2], 3.5);
    QCOMPARE(b.mnWdrMode, 1);
    QCOMPARE(b.mOptions.mlIrCutFilterModes, QStringList({"ON", "OFF"}));
}

void tst_OnvifRecords::imagingOptionsDefaults()
{
    const tsImagingOptions o;
    const double ends[] = {o.mdBacklightCompLevelMin, o.mdBacklightCompLevelMax, o.mdBrightnessMin, o.mdBrightnessMax,
                           o.mdColorSaturationMin, o.mdColorSaturationMax, o.mdContrastMin, o.mdContrastMax,
                           o.mdSharpnessMin, o.mdSharpnessMax, o.mdDefaultSpeedMin, o.mdDefaultSpeedMax,
                           o.mdNearLimitMin, o.mdNearLimitMax, o.mdFarLimitMin, o.mdFarLimitMax, o.mdWdrLevelMin,
                           o.mdWdrLevelMax, o.mdYbGainMin, o.mdYbGainMax, o.mdYrGainMin, o.mdYrGainMax,
                           o.mdMinExposureTimeMin, o.mdMinExposureTimeMax, o.mdMaxExposureTimeMin,
                           o.mdMaxExposureTimeMax, o.mdMinGainMin, o.mdMinGainMax, o.mdMaxGainMin, o.mdMaxGainMax,
                           o.mdMinIrisMin, o.mdMinIrisMax, o.mdMaxIrisMin, o.mdMaxIrisMax, o.mdExposureTimeMin,
                           o.mdExposureTimeMax, o.mdGainMin, o.mdGainMax, o.mdIrisMin, o.mdIrisMax};
    // The count guards the list above: 20 ranges with a Min and a Max each make 40. The cast is
    // needed because QCOMPARE wants both sides to have the same type.
    QCOMPARE(int(sizeof(ends) / sizeof(ends[0])), 40);
    // Both ends of a range start at -1.0, so an unread range is -1 to -1 and not an empty 0 to 0.
    for (double d : ends)
        QCOMPARE(d, -1.0);
    QVERIFY(!o.mbBacklightCompOn && !o.mbAutoFocusAuto && !o.mbAutoFocusManual && !o.mbWdrOn);
    QVERIFY(!o.mbWhiteBalanceAuto && !o.mbWhiteBalanceManual && !o.mbExposureAuto && !o.mbExposureManual);
    QVERIFY(o.mlIrCutFilterModes.isEmpty() && o.mlExposurePriorities.isEmpty());
}

void tst_OnvifRecords::profileConstructors()
{
    const tsProfileInfo empty;
    QVERIFY(empty.msToken.isEmpty() && empty.msName.isEmpty() && empty.msEncoderToken.isEmpty());
    QVERIFY(empty.mmOptions.isEmpty());

    // The token comes first and the name second. Both are QString, so swapped arguments would
    // still compile, and the two checks below would catch it.
    tsProfileInfo p(QStringLiteral("prof_1"), QStringLiteral("Main"));
    QCOMPARE(p.msToken, QStringLiteral("prof_1"));
    QCOMPARE(p.msName, QStringLiteral("Main"));
    QVERIFY(p.mmOptions.isEmpty() && p.msEncoderToken.isEmpty());

    tsEncoderOptions o{};
    o.mnEncoding = 1;
    o.mlResolutions = {QSize(640, 480)};
    // Options are filed under their own encoding id. Id 1 is the one encodingIds gives for h264.
    p.mmOptions.insert(o.mnEncoding, o);
    const tsProfileInfo copy = p;
    // value(1) hands back a default record when the key is missing, so comparing the resolution
    // list proves that the entry itself was copied.
    QCOMPARE(copy.mmOptions.value(1).mlResolutions, QList<QSize>({QSize(640, 480)}));
}

void tst_OnvifRecords::encodingIds_data()
{
    // The id column is the result for the name as written, and lowered is the result after
    // toLower(). "H264" gives -1 and then 1, while "MPEG4" stays at -1 both ways.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("lowered");
    QTest::newRow("h265") << "h265" << 0 << 0;
    QTest::newRow("h264") << "h264" << 1 << 1;
    QTest::newRow("jpeg") << "jpeg" << 2 << 2;
    QTest::newRow("camera's H264 needs lower-casing") << "H264" << -1 << 1;
    QTest::newRow("JPEG") << "JPEG" << -1 << 2;
    QTest::newRow("mpeg4 unknown") << "MPEG4" << -1 << -1;
}

void tst_OnvifRecords::encodingIds()
{
    QFETCH(QString, name);
    QFETCH(int, id);
    QFETCH(int, lowered);
    // The explicit -1 matters because 0 is the id of h265. Without it an unknown name would yield
    // 0 and pass for h265.
    QCOMPARE(tnOnvif::encodingIds.value(name, -1), id);
    QCOMPARE(tnOnvif::encodingIds.value(name.toLower(), -1), lowered);
    // This pins the whole key set in alphabetical order, so adding an encoding to the map means
    // updating this line as well.
    QCOMPARE(tnOnvif::encodingIds.keys(), QStringList({"h264", "h265", "jpeg"}));
}

void tst_OnvifRecords::metaTypes()
{
    // The lookups by name come before fromValue(), which would register the type by itself. They
    // therefore show that the names are known without a first use.
    QVERIFY(QMetaType::type("tnOnvif::tsEncoderConfig") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("tnOnvif::tsImagingSettings") != QMetaType::UnknownType);

    tsEncoderConfig c;
    c.msToken = QStringLiteral("enc0");
    c.mszResolution = QSize(1920, 1080);
    const QVariant v = QVariant::fromValue(c);
    QCOMPARE(QString(v.typeName()), QStringLiteral("tnOnvif::tsEncoderConfig"));
    // value() returns a default record when the stored type does not match. That record would have
    // a size of -1x-1, so 1920x1080 shows a true round trip.
    QCOMPARE(v.value<tsEncoderConfig>().mszResolution, QSize(1920, 1080));

    tsImagingSettings s;
    s.mdBrightness = 42.0;
    QCOMPARE(QVariant::fromValue(s).value<tsImagingSettings>().mdBrightness, 42.0);
}

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc output
// is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_OnvifRecords)
#include "tst_onvifrecords.moc"
