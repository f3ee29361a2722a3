/*
 * Puts a fixed table of questions about QTimer and QObject to MethodLookups::has and compares each
 * answer with the one the table holds. The data rows run the table once without a batch and once
 * with a Batch alive for the whole test, and both must give the same answers. A single
 * MethodLookups serves all passes of a row, so an answer kept from one question can show up as a
 * wrong answer to another.
 */
#include "manager/methodlookups.h"

#include <QTimer>
#include <QtTest>

#include <memory>
#include <vector>

class TstMethodLookups : public QObject
{
    Q_OBJECT

private:
    struct Question
    {
        const char* name;
        QString signature;
        QMetaMethod::MethodType kind;
        bool found;
    };

    // Entries overlap in part: timeout() is true as a signal of QTimer but false as a slot, and
    // false as a signal of QObject. An answer remembered by signature alone would therefore fail
    // at least one of them.
    static std::vector<Question> questions()
    {
        return {
            {"signal as written", QStringLiteral("timeout()"), QMetaMethod::Signal, true},
            {"slot as written", QStringLiteral("start()"), QMetaMethod::Slot, true},
            {"slot in its normal form only", QStringLiteral("start( int )"), QMetaMethod::Slot, true},
            {"slot asked for as a signal", QStringLiteral("start()"), QMetaMethod::Signal, false},
            {"signal asked for as a slot", QStringLiteral("timeout()"), QMetaMethod::Slot, false},
            {"slot with other arguments", QStringLiteral("start(double)"), QMetaMethod::Slot, false},
            {"inherited slot", QStringLiteral("deleteLater()"), QMetaMethod::Slot, true},
            {"inherited signal of another class", QStringLiteral("timeout()"), QMetaMethod::Signal, false},
        };
    }

    // The class is picked by the text of the question's name. Rewording that row in questions()
    // without changing the string here would send it to QTimer, which does have timeout(), and the
    // test would fail.
    static const QMetaObject* classOf(const Question& question)
    {
        // The last question asks QObject itself, which shares no method
        // name with QTimer's own.
        return qstrcmp(question.name, "inherited signal of another class") == 0 ? &QObject::staticMetaObject
                                                                                 : &QTimer::staticMetaObject;
    }

private slots:
    void answersAsConnectLooksUp_data()
    {
        QTest::addColumn<bool>("batched");
        QTest::newRow("outside a batch") << false;
        QTest::newRow("within a batch") << true;
    }

    void answersAsConnectLooksUp()
    {
        QFETCH(bool, batched);
        MethodLookups lookups;
        // Declared after lookups so that it is destroyed first, while the object it was built on
        // still exists.
        std::unique_ptr<MethodLookups::Batch> batch(batched ? new MethodLookups::Batch(lookups) : nullptr);
        // Each question twice over, in turns with the others: a remembered
        // answer must belong to its own class, kind and signature.
        for (int round = 0; round < 2; ++round) {
            for (const Question& question : questions()) {
                const bool found = lookups.has(classOf(question), question.signature, question.kind);
                if (found != question.found)
                    QFAIL(qPrintable(QStringLiteral("%1, round %2").arg(question.name).arg(round + 1)));
            }
            // With two passes in each of two rounds, every question is asked four times per data
            // row.
            for (const Question& question : questions()) {
                if (lookups.has(classOf(question), question.signature, question.kind) != question.found)
                    QFAIL(qPrintable(QStringLiteral("%1 asked again, round %2").arg(question.name).arg(round + 1)));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TstMethodLookups)
#include "tst_methodlookups.moc"
