// CRC-16/MODBUS against an independent implementation: the rows come from
// python3-crcmod through make_crc_rows.py beside this file.

#include "devices/modbus/modbuscrc.h"
#include "testenvironment.h"

#include <QTest>

class TestModbusCrc : public QObject
{
    Q_OBJECT
private slots:
    void matchesCrcmod_data();
    void matchesCrcmod();
};

void TestModbusCrc::matchesCrcmod_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("crc");
    // Takes the frame as hex text. The row is named after its first 24 digits, since one frame is
    // 256 bytes long, and the empty frame gets a name of its own.
    auto row = [](const char* hex, int crc) {
        QTest::newRow(*hex ? QByteArray(hex).left(24).constData() : "empty") << QByteArray::fromHex(hex) << crc;
    };
    // Without any byte the result is the start value of the CRC.
    row("", 0xFFFF);
    row("00", 0x40BF);
    // Traceable by hand: 0xFFFF xor 0xFF is 0xFF00, and eight right shifts that each drop a zero
    // bit give 0x00FF without using the polynomial.
    row("ff", 0x00FF);
    // Holds each byte value from 00 to ff once, so an implementation based on a 256-entry table is
    // tried with all input values.
    row("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", 0xDE6C);
    row("5d6f5563562e4d9106e1ef3b0e56fbe39bff2b8250a79c26bb", 0x8B1B);
    row("6da1ad", 0x3058);
    row("9f317d4efa", 0x1B9B);
    row("888c652ffd4e49a6f56543f384737c2b4585a0", 0x97F6);
    row("75c8699cce22f0b9a6805edeae7fbe111de6a0e0e52d1329a7d1c0fed1ca71909bbe96", 0x3984);
    row("ac20088607d6ccc99588", 0x2801);
    row("c3bea304cb09f6ec225676406de4445918392a1a780cfa195daa9e355d", 0x8654);
    row("4828fe9c82e8ebc1", 0x710F);
    row("4fae29614e5c43e1ae9076457f339d798aec20606dc0f3aee94f17", 0x217D);
    row("56617306778d9df37aa88779", 0xCBB6);
    row("f2900f7bb09670ba74c9aa262bb7e3e7b6e5f1", 0x12E0);
    row("d3791137530f9a23b8646db6483a6d81bd508ee593539148c308267bf7027ef8f84775b331", 0x681B);
    row("39af5b7467af59d77682f3c31fefba9d65f07d54018f46257de7a1625700bdf3164152af8ed860", 0x9F26);
    row("76de9766f4746f89", 0x9B73);
    row("4d763b8d390540b7d34801b65fd2944684256a33dd9a4ba53177cf7a", 0x151E);
    row("fe3a10308dd5def03290ba", 0xA646);
}

void TestModbusCrc::matchesCrcmod()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, crc);
    // The cast gives both sides of QCOMPARE the same type, as the macro requires.
    QCOMPARE(int(modbusCrc16(frame)), crc);
    // A frame followed by its CRC, low byte first, checks to zero.
    const QByteArray checked = frame + char(crc & 0xFF) + char(crc >> 8);
    // For the frame 00 the CRC is 0x40BF, so BF 40 is appended. Each appended byte cancels the low
    // half of the register, which leaves zero; with the bytes swapped this would not hold.
    QCOMPARE(int(modbusCrc16(checked)), 0);
}

QUARN_TEST_MAIN(TestModbusCrc)
#include "tst_modbuscrc.moc"
