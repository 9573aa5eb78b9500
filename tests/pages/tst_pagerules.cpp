// The shared input rules of the form pages (password, e-mail, hint) and the page-size rule.
#include "pages/inputrules.h"
#include "pages/ostrelpageviewcontroller.h"

#include <QTest>

using Page = OstrelPageViewController;

class TestPageRules : public QObject
{
    Q_OBJECT
private slots:
    void passwordProblems_data();
    void passwordProblems();
    void passwordHint_data();
    void passwordHint();
    void email_data();
    void email();
    void frameSize_data();
    void frameSize();
};

void TestPageRules::passwordProblems_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("problems");
    const QStringList all{"12+ characters", "an uppercase letter", "a lowercase letter", "a number",
                          "a symbol"};
    QTest::newRow("empty") << QString() << all;
    QTest::newRow("abc") << "abc"
                         << QStringList{"12+ characters", "an uppercase letter", "a number", "a symbol"};
    QTest::newRow("12 with hyphen") << "Abcdefgh12-x" << QStringList{};
    QTest::newRow("underscore is no symbol") << "Abcdefgh12_x" << QStringList{"a symbol"};
    QTest::newRow("11 characters") << "Abcdefg12-x" << QStringList{"12+ characters"};
    QTest::newRow("32 characters") << "Abcdefgh12-x" + QString(20, 'y') << QStringList{};
    QTest::newRow("33 characters") << "Abcdefgh12-x" + QString(21, 'y')
                                   << QStringList{"at most 32 characters"};
    QTest::newRow("33 lacking all classes") << QString(33, ' ')
                                            << QStringList{"at most 32 characters", "an uppercase letter",
                                                           "a lowercase letter", "a number", "a symbol"};
    // Each of the 15 symbols counts; other punctuation does not.
    for (const QChar c : QStringLiteral("!@#$%^&*,.:{}/-"))
        QTest::newRow(qPrintable(QStringLiteral("symbol %1").arg(c)))
            << "Abcdefgh123" + QString(c) << QStringList{};
    for (const QChar c : QStringLiteral("_ ?()[]+=~'\"<>;|\\`"))
        QTest::newRow(qPrintable(QStringLiteral("not a symbol '%1'").arg(c)))
            << "Abcdefgh123" + QString(c) << QStringList{"a symbol"};
    // Non-ASCII letters and digits satisfy no class but count towards the length.
    QTest::newRow("accented letters") << QStringLiteral("ÉÀÜéàü١٢٣!!!")
                                      << QStringList{"an uppercase letter", "a lowercase letter", "a number"};
    // Length is in UTF-16 code units: four emoji (two units each) and four more make 12.
    QTest::newRow("surrogate pairs count twice") << QStringLiteral("😀😀😀😀Ab1-") << QStringList{};
    QTest::newRow("patterns are case-sensitive") << "ABCDEFGH123-" << QStringList{"a lowercase letter"};
}

void TestPageRules::passwordProblems()
{
    QFETCH(QString, password);
    QFETCH(QStringList, problems);
    QCOMPARE(InputRules::passwordProblems(password), problems);
}

void TestPageRules::passwordHint_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<bool>("strong");
    QTest::newRow("empty") << ""
                           << "Use 12+ characters with upper and lower case, a number and a symbol." << false;
    QTest::newRow("abc") << "abc"
                         << "Still needs 12+ characters, an uppercase letter, a number, a symbol" << false;
    QTest::newRow("only length") << "Abc1-"
                                 << "Still needs 12+ characters" << false;
    QTest::newRow("strong") << "Abcdefgh12-x"
                            << "Strong password" << true;
}

void TestPageRules::passwordHint()
{
    QFETCH(QString, password);
    QFETCH(QString, hint);
    QFETCH(bool, strong);
    bool isStrong = !strong;
    QCOMPARE(InputRules::passwordHint(password, &isStrong), hint);
    QCOMPARE(isStrong, strong);
}

void TestPageRules::email_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << "you@example.com" << true;
    QTest::newRow("two-letter top level") << "a@b.io" << true;
    QTest::newRow("one-letter top level") << "a@b.c" << false;
    QTest::newRow("no @") << "you.example.com" << false;
    QTest::newRow("leading space") << " you@example.com" << false;
    QTest::newRow("trailing space") << "you@example.com " << false;
    QTest::newRow("trailing line break") << "you@example.com\n" << false;
    QTest::newRow("absent") << QString() << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("plus and dots") << "first.last+tag%x@mail.example.co.uk" << true;
    QTest::newRow("two @") << "a@b@example.com" << false;
    QTest::newRow("top level of 64") << "a@b." + QString(64, 'x') << true;
    QTest::newRow("top level of 65") << "a@b." + QString(65, 'x') << false;
    QTest::newRow("digit in top level") << "a@b.c0m" << false;
    QTest::newRow("non-ASCII local part") << QStringLiteral("jörg@example.com") << false;
    QTest::newRow("empty local part") << "@example.com" << false;
    QTest::newRow("address then text") << "you@example.com and more" << false;
}

void TestPageRules::email()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(InputRules::isValidEmail(text), valid);
}

void TestPageRules::frameSize_data()
{
    QTest::addColumn<QSize>("pageSize");
    QTest::addColumn<QSize>("available");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("welcome on a 700-high screen") << QSize(440, 740) << QSize(1440, 700) << QSize(440, 640);
    QTest::newRow("room to spare") << QSize(440, 740) << QSize(1920, 1080) << QSize(440, 740);
    QTest::newRow("sheet in a 400-high window: minimum 360")
        << QSize(500, 500) << QSize(900, 400) << QSize(500, 360);
    QTest::newRow("nothing available") << QSize(440, 740) << QSize(0, 0) << QSize(440, 740);
    QTest::newRow("narrow area") << QSize(880, 720) << QSize(700, 800) << QSize(676, 720);
    QTest::newRow("small page keeps the minimum") << QSize(300, 200) << QSize(0, 0) << QSize(300, 360);
}

void TestPageRules::frameSize()
{
    QFETCH(QSize, pageSize);
    QFETCH(QSize, available);
    QFETCH(QSize, expected);
    QCOMPARE(Page::frameSize(pageSize, available), expected);
}

QTEST_GUILESS_MAIN(TestPageRules)
#include "tst_pagerules.moc"
