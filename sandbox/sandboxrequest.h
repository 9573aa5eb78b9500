#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

// One HTTP exchange as the service sees it, independent of the server library, so that
// tests can drive the service in-process.
struct SandboxRequest
{
    QByteArray method; // upper case: "GET", "POST", ...
    QString path;      // decoded path without the query
    QString query;     // raw query, may be empty
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QHostAddress remote = QHostAddress(QHostAddress::LocalHost);

    // Case-insensitive header lookup; empty when absent.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return {};
    }
};

struct SandboxResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0; // answer only after this long (scripted slowness)

    static SandboxResponse json(int status, const QJsonObject &object)
    {
        SandboxResponse r;
        r.status = status;
        r.headers.emplaceBack("Content-Type", "application/json");
        r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
        return r;
    }
    static SandboxResponse message(int status, const QString &text)
    {
        return json(status, QJsonObject{{"success", false}, {"message", text}});
    }
    static SandboxResponse text(int status, const QByteArray &body)
    {
        SandboxResponse r;
        r.status = status;
        r.headers.emplaceBack("Content-Type", "text/plain; charset=utf-8");
        r.body = body;
        return r;
    }
    static SandboxResponse empty(int status)
    {
        SandboxResponse r;
        r.status = status;
        return r;
    }

    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return {};
    }
};

// A routed request: the parsed JSON body (when the endpoint takes one), the signed-in
// account (for endpoints that need a bearer token) and the last path segment of
// parameterised paths.
struct SandboxCall
{
    const SandboxRequest &request;
    QJsonObject body;
    QString accountId;
    QString pathParam;
};
