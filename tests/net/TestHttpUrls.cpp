// Whole URLs on the wire: what of an address reaches the server and how, where
// redirections and cookies go, and where the request policy stops a request
// before it connects.

#include <QtTest>

#include "HttpScript.h"

namespace {

// "%P" in host stands for the scripted peer's port.
QByteArray request(const QByteArray& line, const QByteArray& host = "127.0.0.1:%P",
                   const QByteArray& extra = {})
{
    return line + " HTTP/1.0\r\nHost: " + host + "\r\n" + kAccept + extra + kContentType + "\r\n";
}

const QByteArray kOk = "HTTP/1.0 200 OK\r\n\r\nok";

// As serveReplies, with the request data each request carries.
void serveWithData(ScriptedPeer& peer, const QList<QByteArray>& replies, const QList<qint64>& data,
                   int i = 0)
{
    peer.expectLine().run([&peer, replies, data, i] {
        if (peer.lines().last() != "\r\n")
            return serveWithData(peer, replies, data, i);
        if (data[i] > 0)
            peer.expectBytes(data[i]);
        peer.send(replies[i]).close();
        if (i + 1 < replies.size())
            serveWithData(peer.acceptNext(), replies, data, i + 1);
    });
}

} // namespace

class TestHttpUrls : public QObject
{
    Q_OBJECT
private slots:
    void requestOnTheWire_data()
    {
        QTest::addColumn<QString>("url"); // %1: the peer's port
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("user info becomes Authorization")
            << "http://user:secret@127.0.0.1:%1/x.jpg"
            << request("GET /x.jpg", "127.0.0.1:%P", "Authorization: Basic dXNlcjpzZWNyZXQ=\r\n");
        QTest::newRow("encoded user info")
            << "http://a%40b:p%3Aw@127.0.0.1:%1/x.jpg"
            << request("GET /x.jpg", "127.0.0.1:%P", "Authorization: Basic YUBiOnA6dw==\r\n");
        QTest::newRow("fragment stays home")
            << "http://127.0.0.1:%1/x.jpg#top" << request("GET /x.jpg");
        QTest::newRow("space and non-ASCII encoded as UTF-8")
            << QString::fromUtf8("http://127.0.0.1:%1/a b/\u00fc.jpg?q=x y")
            << request("GET /a%20b/%C3%BC.jpg?q=x%20y");
        QTest::newRow("encoded sequences kept") << "http://127.0.0.1:%1/a%20b.jpg?x=%C3%BC&y=1"
                                                << request("GET /a%20b.jpg?x=%C3%BC&y=1");
        QTest::newRow("query without a path") << "http://127.0.0.1:%1?q=1" << request("GET /?q=1");
        QTest::newRow("empty segments kept") << "http://127.0.0.1:%1/a//b.jpg" << request("GET /a//b.jpg");
        QTest::newRow("dot segments resolved")
            << "http://127.0.0.1:%1/a/./b/../c.jpg?x=../y" << request("GET /a/c.jpg?x=../y");
        QTest::newRow("a short IPv4 spelling goes out dotted") << "http://127.1:%1/x.jpg" << request("GET /x.jpg");
        QTest::newRow("a decimal IPv4 spelling") << "http://2130706433:%1/x.jpg" << request("GET /x.jpg");
    }

    void requestOnTheWire()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, sent);
        HttpRig s;
        serveReplies(s.peer, {kOk});
        s.client.Get(url.arg(s.peer.port()));
        QCOMPARE(s.peer.transcript(0), sent.replace("%P", QByteArray::number(s.peer.port())));
        QCOMPARE(s.body(), QByteArray("ok"));
    }

    // A Location is read against the address that sent it (RFC 3986): the
    // query, empty segments and the server's port stay, dot segments go.
    void redirectTargets_data()
    {
        QTest::addColumn<QString>("location"); // %1: the peer's port
        QTest::addColumn<QByteArray>("second");
        QTest::newRow("empty segment") << "/a//b.jpg" << QByteArray("GET /a//b.jpg");
        QTest::newRow("an address in the query") << "/p?u=http://h/z" << QByteArray("GET /p?u=http://h/z");
        QTest::newRow("up a folder") << "../up.jpg" << QByteArray("GET /dir/up.jpg");
        QTest::newRow("a name beside the page") << "next.jpg" << QByteArray("GET /dir/page/next.jpg");
        QTest::newRow("only a query") << "?v=2" << QByteArray("GET /dir/page/logo.jpg?v=2");
        QTest::newRow("network path") << "//127.0.0.1:%1/other.jpg" << QByteArray("GET /other.jpg");
    }

    void redirectTargets()
    {
        QFETCH(QString, location);
        QFETCH(QByteArray, second);
        HttpRig s;
        location.replace(QLatin1String("%1"), QString::number(s.peer.port()));
        serveReplies(s.peer, {"HTTP/1.0 302 Found\r\nLocation: " + location.toUtf8() + "\r\n\r\n", kOk});
        s.get("/dir/page/logo.jpg");
        QCOMPARE(s.peer.connectionCount(), 2);
        QCOMPARE(s.peer.transcript(1), request(second, "127.0.0.1:" + QByteArray::number(s.peer.port())));
        QCOMPARE(s.body(), QByteArray("ok"));
    }

    void ipv6Literal()
    {
        HttpRig s;
        ScriptedPeer peer6(QHostAddress(QHostAddress::LocalHostIPv6));
        if (!peer6.failure().isEmpty())
            QSKIP("no IPv6 loopback here");
        serveReplies(peer6, {kOk, "HTTP/1.0 302 Found\r\nLocation: next.jpg\r\n\r\n", kOk});
        const QString base = QStringLiteral("http://[::1]:%1/").arg(peer6.port());
        s.client.Get(base + "x.jpg");
        const QByteArray host6 = "[::1]:" + QByteArray::number(peer6.port());
        QCOMPARE(peer6.transcript(0), request("GET /x.jpg", host6));
        QCOMPARE(s.client.PeerAddress(), QHostAddress(QHostAddress::LocalHostIPv6));
        QVERIFY(!s.client.Connected);
        // A bare name in a redirection stays on the bracketed host.
        s.client.Get(base + "a/old.jpg");
        QCOMPARE(peer6.transcript(2), request("GET /a/next.jpg", host6));
        QCOMPARE(s.client.RequestUrl, base + "a/next.jpg");
    }

    // 303 asks for the other resource with GET; 307 and 308 repeat the
    // request, data and all, at the new place.
    void redirectMethods_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<qint64>("secondData");
        const QByteArray post = "POST /b HTTP/1.0\r\nHost: 127.0.0.1:%P\r\n" + kAccept + kContentType +
                                "Content-Length: 3\r\n\r\na=1";
        QTest::newRow("303") << QByteArray("303 See Other") << request("GET /b") << qint64(0);
        QTest::newRow("307") << QByteArray("307 Temporary Redirect") << post << qint64(3);
        QTest::newRow("308") << QByteArray("308 Permanent Redirect") << post << qint64(3);
    }

    void redirectMethods()
    {
        QFETCH(QByteArray, status);
        QFETCH(qint64, secondData);
        HttpRig s;
        s.client.OutputFileMode = false;
        s.client.EncodeFormData = false;
        serveWithData(s.peer, {"HTTP/1.0 " + status + "\r\nLocation: /b\r\n\r\n", kOk},
                      {3, secondData});
        s.client.Post(s.url("/a"), "a=1");
        QFETCH(QByteArray, second);
        QCOMPARE(s.peer.transcript(1), second.replace("%P", QByteArray::number(s.peer.port())));
        QCOMPARE(s.body(), QByteArray("ok"));
    }

    // A cookie set during a redirection goes back to its own host only, then
    // and later; the same server under another name is another host.
    void cookieStaysWithItsHost()
    {
        HttpRig s;
        const QString other = QStringLiteral("http://localhost:%1").arg(s.peer.port());
        serveReplies(s.peer, {"HTTP/1.0 302 Found\r\nSet-Cookie: id=7\r\nLocation: " +
                                  other.toUtf8() + "/b.jpg\r\n\r\n",
                              kOk, kOk, kOk});
        s.get("/a.jpg");
        const QByteArray port = QByteArray::number(s.peer.port());
        QCOMPARE(s.peer.transcript(1), request("GET /b.jpg", "localhost:" + port));
        s.client.Get(other + "/c.jpg");
        QCOMPARE(s.peer.transcript(2), request("GET /c.jpg", "localhost:" + port));
        s.get("/d.jpg");
        QCOMPARE(s.peer.transcript(3), request("GET /d.jpg", "127.0.0.1:" + port, "Cookie: id=7\r\n"));
    }

    // The logo policy: the address about to be connected to decides, after
    // the look-up and after each redirection.
    void policyChecksTheConnectedAddress_data()
    {
        QTest::addColumn<bool>("pageIsLocal");
        QTest::addColumn<QString>("location"); // empty: no redirection; %1: the peer's port
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("connections");
        QTest::newRow("local page, local logo") << true << QString() << "<none>" << 1;
        QTest::newRow("public page, local logo")
            << false << QString() << "Address 127.0.0.1 is local and not allowed for this request"
            << 0;
        QTest::newRow("redirected to a mail port")
            << true << "http://127.0.0.1:25/x"
            << "Port 25 is not allowed for this request" << 1;
        QTest::newRow("redirected to a name of a local address")
            << false << "http://localhost:%1/x"
            << "Address 127.0.0.1 is local and not allowed for this request" << 0;
    }

    void policyChecksTheConnectedAddress()
    {
        QFETCH(bool, pageIsLocal);
        QFETCH(QString, location);
        HttpRig s;
        location.replace(QLatin1String("%1"), QString::number(s.peer.port()));
        s.client.RequestPolicy = TRequestPolicy::forPage(pageIsLocal);
        if (location.isEmpty())
            serveReplies(s.peer, {kOk});
        else
            serveReplies(s.peer,
                         {"HTTP/1.0 302 Found\r\nLocation: " + location.toUtf8() + "\r\n\r\n"});
        const QString url = location.isEmpty() || pageIsLocal ? s.url("/logo.jpg") : location;
        QTEST(thrown([&] { s.client.Get(url); }), "error");
        QTEST(s.peer.connectionCount(), "connections");
    }

    // Without the address a page was read from, its address literal (or
    // "localhost") decides; with it, that address does, whatever the name.
    void pageIsLocal_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("fetchedFrom"); // empty: not known
        QTest::addColumn<bool>("local");
        QTest::newRow("loopback") << "http://127.0.0.1:8080/s.xml" << QString() << true;
        QTest::newRow("IPv6 loopback") << "http://[::1]/s.xml" << QString() << true;
        QTest::newRow("localhost") << "http://localhost/s.xml" << QString() << true;
        QTest::newRow("10/8") << "http://10.1.2.3/s.xml" << QString() << true;
        QTest::newRow("172.16/12") << "http://172.31.0.1/s.xml" << QString() << true;
        QTest::newRow("172.32 is public") << "http://172.32.0.1/s.xml" << QString() << false;
        QTest::newRow("192.168/16") << "http://192.168.0.1/s.xml" << QString() << true;
        QTest::newRow("link local") << "http://169.254.1.1/s.xml" << QString() << true;
        QTest::newRow("fc00::/7") << "http://[fd12::1]/s.xml" << QString() << true;
        QTest::newRow("fe80::/10") << "http://[fe80::1]/s.xml" << QString() << true;
        QTest::newRow("mapped private") << "http://[::ffff:192.168.0.1]/s.xml" << QString() << true;
        QTest::newRow("public IPv4") << "https://192.0.2.7/s.xml" << QString() << false;
        QTest::newRow("public IPv6") << "http://[2001:db8::1]/s.xml" << QString() << false;
        QTest::newRow("a file") << "/home/me/squad.xml" << QString() << true;
        QTest::newRow("a file URL") << "file:///home/me/squad.xml" << QString() << true;
        QTest::newRow("a name, not fetched") << "http://squads.example/s.xml" << QString() << false;
        QTest::newRow("a short spelling of loopback") << "http://127.1/s.xml" << QString() << true;
        QTest::newRow("a name fetched from loopback") << "http://squads.example/s.xml"
                                                      << "127.0.0.1" << true;
        QTest::newRow("a name fetched from a public address")
            << "http://squads.example/s.xml" << "192.0.2.7" << false;
        QTest::newRow("a local-looking page fetched from a public address")
            << "http://localhost/s.xml" << "192.0.2.7" << false;
    }

    void pageIsLocal()
    {
        QFETCH(QString, page);
        QFETCH(QString, fetchedFrom);
        QTEST(TRequestPolicy::pageIsLocal(page, QHostAddress(fetchedFrom)), "local");
    }
};

QTEST_GUILESS_MAIN(TestHttpUrls)
#include "TestHttpUrls.moc"
