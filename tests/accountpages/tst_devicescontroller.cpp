// The devices controller and its model without the page: the model keeps Qt's model contract over
// reloads (views attached to it rely on that), and sign-outs name exactly the other devices.
#include "accountpages/devicescontroller.h"
#include "accountpages/devicesmodel.h"
#include "session/sessionmanager.h"
#include "support/fakeplatform.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

namespace {
const QString kSessions = QStringLiteral("/api/sessions");

QJsonObject device(const QJsonValue &id, const QJsonValue &deviceId, bool current = false)
{
    return {{"id", id}, {"deviceId", deviceId}, {"isCurrent", current}, {"os", "iOS"}, {"device", "mobile"}};
}

HttpResponse listOf(const QJsonArray &sessions)
{
    return FakeHttp::json(200, {{"sessions", sessions}});
}

// "id" per row, this device marked with a star.
QStringList shown(const DevicesModel &model)
{
    QStringList rows;
    for (int i = 0; i < model.rowCount(); ++i) {
        const QModelIndex index = model.index(i);
        rows << index.data(DevicesModel::IdRole).toString() +
                    (index.data(DevicesModel::ThisDeviceRole).toBool() ? "*" : "");
    }
    return rows;
}
} // namespace

class TestDevicesController : public QObject
{
    Q_OBJECT
private slots:
    void reloadsReplaceTheRows_data();
    void reloadsReplaceTheRows();
};

void TestDevicesController::reloadsReplaceTheRows_data()
{
    QTest::addColumn<QJsonArray>("second"); // the list the reload answers with
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("others"); // what "sign out others" would end

    QTest::newRow("fewer") << QJsonArray{device("b", "D-b")} << QStringList{"b"} << QStringList{"b"};
    // A record naming a device id is this device only by that id, whatever "isCurrent" says;
    // one naming none by "isCurrent".
    QTest::newRow("this device by id, then by the mark")
        << QJsonArray{device("x", "D-x", true), device("m", "ME"), device("c", QJsonValue(), true)}
        << QStringList{"m*", "c*", "x"} << QStringList{"x"};
    QTest::newRow("an entry without an id is shown but never named")
        << QJsonArray{device(QJsonValue(), "D-1"), device(7, "D-7"), device("m", "ME")}
        << QStringList{"m*", "", "7"} << QStringList{"7"};
    QTest::newRow("empty") << QJsonArray{} << QStringList{} << QStringList{};
}

void TestDevicesController::reloadsReplaceTheRows()
{
    QFETCH(QJsonArray, second);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, others);

    FakePlatform fake;
    SessionManager session(fake.platform);
    // The tests use "ME" for this device's id.
    for (auto &&v : second) {
        QJsonObject o = v.toObject();
        if (o.value("deviceId") == "ME")
            o.insert("deviceId", session.deviceId());
        v = o;
    }
    fake.http.onSequence(
        "GET", kSessions,
        {listOf({device("a", "D-a"), device("m", session.deviceId()), device("b", "D-b")}), listOf(second)});

    DevicesController controller(&session);
    QAbstractItemModelTester tester(controller.model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy loaded(&controller, &DevicesController::loaded);
    // Views attached to the model learn of each new list.
    QSignalSpy resets(controller.model(), &QAbstractItemModel::modelReset);
    controller.load();
    fake.settle();
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(shown(*controller.model()), (QStringList{"m*", "a", "b"}));

    controller.load(true);
    fake.settle();
    QCOMPARE(loaded.size(), 2);
    QCOMPARE(loaded.last().first().toBool(), true);
    QCOMPARE(resets.size(), 2);
    QCOMPARE(shown(*controller.model()), rows);
    QCOMPARE(controller.model()->otherIds(), others);

    QCOMPARE(controller.signOutOthers(), !others.isEmpty());
    fake.settle();
    QStringList ended;
    for (const HttpRequest &r : std::as_const(fake.http.requests))
        if (r.method == "DELETE")
            ended << r.url.path().section('/', -1);
    QCOMPARE(ended, others);
}

QTEST_GUILESS_MAIN(TestDevicesController)
#include "tst_devicescontroller.moc"
