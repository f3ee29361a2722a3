/*
 * Checks, without any socket, the rules by which a link decides what it may take from its peer at
 * each stage. Most tests build a LinkAdmission, keyed or not, drive it forward through its event
 * calls and then compare its answers with a table. Frames are judged by their tag, responses by
 * key and device, and the side channel by a question that may be answered yes only once. No state
 * is shared between rows, since each row makes its own admission.
 */
#include "testenvironment.h"

#include "network/linkadmission.h"

#include <QtTest>

namespace {

using Stage = LinkAdmission::Stage;

/// Brings an admission of a keyed or unkeyed link to the stage, as its
/// link and its owner do.
void bringTo(LinkAdmission& admission, Stage stage)
{
    // The steps add up, so the order of Stage's values matters: Version makes no call, Proof makes
    // one, Introduction two and Admitted all four. An unkeyed link brought to Introduction or
    // beyond gets proved() as well, so that call must not upset it.
    if (stage >= Stage::Proof)
        admission.versionTaken();
    if (stage >= Stage::Introduction)
        admission.proved();
    if (stage >= Stage::Admitted) {
        admission.introduced();
        admission.admitted();
    }
}

} // namespace

// Qt Test pairs each _data slot with the test of the same name and runs the test once per row. As
// the class is declared in a .cpp file, its moc output has to be included at the end.
class TestLinkAdmission : public QObject
{
    Q_OBJECT

private slots:
    void framesByStage_data();
    void framesByStage();
    void responsesBeforeReady_data();
    void responsesBeforeReady();
    void handshakeEndsOnlyWithTheProof();
    void sideChannelOpensOnce_data();
    void sideChannelOpensOnce();
};

void TestLinkAdmission::framesByStage_data()
{
    // Stages travel as int, so the enum needs no metatype of its own; the test casts them back.
    QTest::addColumn<bool>("keyed");
    QTest::addColumn<int>("stage");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("taken");

    const int version = int(Stage::Version);
    const int proof = int(Stage::Proof);
    const int introduction = int(Stage::Introduction);
    // The handshake's messages, before the proof of a keyed link.
    for (const QByteArray& message : {QByteArray("V1"), QByteArray("KQ3"), QByteArray("KR3"), QByteArray("AN..."),
                                      QByteArray("AP..."), QByteArray("C...")}) {
        // The messages ending in dots have no real content and are still expected to be taken: at
        // this point only the tag is judged.
        QTest::addRow("keyed, before the version: %s", message.constData()) << true << version << message << true;
        QTest::addRow("keyed, before the proof: %s", message.constData()) << true << proof << message << true;
    }
    // Anything else ends a keyed link before its proof.
    for (const QByteArray& message : {QByteArray("Qrenamedevice/a/b"), QByteArray("Rname:beta"), QByteArray("Rdevicechanged:x"),
                                      QByteArray("Rstatus:ready"), QByteArray("U\x30\x39"), QByteArray("Zz"),
                                      QByteArray("KX"), QByteArray("AZ")}) {
        // The same message gives three rows, and only the keyed link still waiting for its proof
        // refuses it. "KX" and "AZ" share their first letter with handshake messages, so a check
        // of that letter alone would fail here.
        QTest::addRow("keyed, before the proof: %s", message.constData()) << true << proof << message << false;
        QTest::addRow("keyed, proved: %s", message.constData()) << true << introduction << message << true;
        QTest::addRow("unkeyed, before the version: %s", message.constData()) << false << version << message << true;
    }
}

void TestLinkAdmission::framesByStage()
{
    QFETCH(bool, keyed);
    QFETCH(int, stage);
    QFETCH(QByteArray, message);
    QFETCH(bool, taken);

    LinkAdmission admission(keyed);
    bringTo(admission, Stage(stage));
    const LinkAdmission::Verdict verdict = admission.frame(message);
    QCOMPARE(verdict.taken, taken);
    // A refusal must give a reason and an acceptance must give none.
    QCOMPARE(verdict.reason.isEmpty(), taken);
}

void TestLinkAdmission::responsesBeforeReady_data()
{
    QTest::addColumn<bool>("introduced");
    QTest::addColumn<QByteArrayList>("keys");
    QTest::addColumn<QStringList>("devices");
    // Index of the response that must be refused; -1 matches no index, so every response is taken.
    QTest::addColumn<int>("endsAt");

    const QByteArray changed("devicechanged");
    const QByteArray state("devicestatechanged");
    // Keys and devices run in parallel, with an empty name where no device is meant. "A@B" is
    // taken after a description of "a@b", so device names are matched without regard to case.
    QTest::newRow("a welcome") << true << QByteArrayList{"name", "version", changed, state, changed, state, "status"}
                               << QStringList{{}, {}, "a@b", "A@B", "c@b", "c@b", {}} << -1;
    QTest::newRow("a device described twice") << true << QByteArrayList{changed, changed, state}
                                              << QStringList{"a@b", "a@b", "a@b"} << -1;
    // Index 0 describes a@b and is taken; index 1 reports a state of c@b, which nothing described,
    // and is refused.
    QTest::newRow("a state of a device not described")
        << true << QByteArrayList{changed, state} << QStringList{"a@b", "c@b"} << 1;
    QTest::newRow("a description before the introduction") << false << QByteArrayList{changed} << QStringList{"a@b"}
                                                           << 0;
    for (const char* key : {"deviceinfo", "devicecreated", "deviceremoved", "devicerenamed", "deviceinitialised",
                            "devicedescription", "typesinfo", "connectiondata"})
        QTest::addRow("%s", key) << true << QByteArrayList{key} << QStringList{"a@b"} << 0;
}

void TestLinkAdmission::responsesBeforeReady()
{
    QFETCH(bool, introduced);
    QFETCH(QByteArrayList, keys);
    QFETCH(QStringList, devices);
    QFETCH(int, endsAt);

    LinkAdmission admission(false);
    admission.versionTaken();
    if (introduced)
        admission.introduced();
    for (int i = 0; i < keys.size(); ++i) {
        const LinkAdmission::Verdict verdict = admission.response(keys.at(i), devices.at(i));
        // A response taken at endsAt fails here, as does one refused at any other index. After the
        // expected refusal the test returns, so the checks below run only for rows with -1.
        QCOMPARE(verdict.taken, i != endsAt);
        if (!verdict.taken)
            return;
    }
    // Once ready, every response is its reader's to judge.
    admission.admitted();
    QVERIFY(admission.isAdmitted());
    QVERIFY(admission.response("deviceinfo", QStringLiteral("x@b")).taken);
    QVERIFY(admission.response("devicestatechanged", QStringLiteral("never described@b")).taken);
}

void TestLinkAdmission::handshakeEndsOnlyWithTheProof()
{
    LinkAdmission keyed(true);
    QVERIFY(!keyed.isHandshakeDone());
    keyed.versionTaken();
    QCOMPARE(keyed.stage(), Stage::Proof);
    QVERIFY(!keyed.isHandshakeDone());
    // Neither an introduction nor "ready" stands in for the proof.
    keyed.introduced();
    keyed.admitted();
    QVERIFY(!keyed.isHandshakeDone());
    QVERIFY(!keyed.isAdmitted());
    // The early calls must not spoil the link: the proof still completes the handshake afterwards.
    keyed.proved();
    QVERIFY(keyed.isHandshakeDone());

    LinkAdmission unkeyed(false);
    QVERIFY(!unkeyed.isHandshakeDone());
    unkeyed.versionTaken();
    QVERIFY(unkeyed.isHandshakeDone());
}

void TestLinkAdmission::sideChannelOpensOnce_data()
{
    QTest::addColumn<bool>("keyed");
    QTest::addColumn<int>("stage");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<bool>("opens");

    // The channel opens only where the handshake is done and the link allows one; either condition
    // alone gives false.
    QTest::newRow("keyed, before the proof") << true << int(Stage::Proof) << true << false;
    QTest::newRow("keyed, proved") << true << int(Stage::Introduction) << true << true;
    QTest::newRow("keyed, proved, on a link that uses none") << true << int(Stage::Introduction) << false << false;
    QTest::newRow("unkeyed, before the version") << false << int(Stage::Version) << true << false;
    QTest::newRow("unkeyed, after the version") << false << int(Stage::Introduction) << true << true;
    QTest::newRow("unkeyed, on a link that uses none") << false << int(Stage::Admitted) << false << false;
}

void TestLinkAdmission::sideChannelOpensOnce()
{
    QFETCH(bool, keyed);
    QFETCH(int, stage);
    QFETCH(bool, allowed);
    QFETCH(bool, opens);

    LinkAdmission admission(keyed);
    bringTo(admission, Stage(stage));
    admission.allowSideChannel(allowed);
    // Asking also uses up the permission, so a further call before this comparison would change
    // its result.
    QCOMPARE(admission.opensSideChannel(), opens);
    // Never a second time.
    QVERIFY(!admission.opensSideChannel());
}

QUARN_TEST_MAIN(TestLinkAdmission)
#include "tst_linkadmission.moc"
