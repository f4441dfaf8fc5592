// URLs: what each part of an address is, the spellings of a host that must
// come out as one address, the addresses refused before any connection,
// references resolved as RFC 3986 resolves them, and how an address and a
// form are encoded on the wire.

#include <QtTest>

#include "HttpScript.h"
#include "UrlEncoder.h"
#include "UrlParser.h"

class TestUrlParser : public QObject
{
    Q_OBJECT
private slots:
    void parts()
    {
        const UrlParts p =
            UrlParser::parse("HTTPS://u%40x:p@Squads.Example:8443/a//b/?q=1&r=?#frag");
        QCOMPARE(p.scheme, QStringLiteral("https"));
        QVERIFY(p.hasAuthority && p.hasUserInfo);
        QCOMPARE(p.userInfo, QStringLiteral("u%40x:p"));
        QCOMPARE(p.host, QStringLiteral("Squads.Example"));
        QCOMPARE(p.port, 8443);
        QCOMPARE(p.path, QStringLiteral("/a//b/"));
        QVERIFY(p.hasQuery);
        QCOMPARE(p.query, QStringLiteral("q=1&r=?"));
        QCOMPARE(p.fragment, QStringLiteral("frag"));
        QCOMPARE(p.toString(), QStringLiteral("https://Squads.Example:8443/a//b/?q=1&r=?"));

        const UrlParts v6 = UrlParser::parse("http://[0:0::1]:80");
        QCOMPARE(v6.host, QStringLiteral("::1"));
        QCOMPARE(v6.hostAndPort(), QStringLiteral("[::1]:80"));
        QVERIFY(v6.path.isEmpty() && !v6.hasQuery);
        // An empty port is the scheme's default; a "?" alone is an empty query.
        const UrlParts empty = UrlParser::parse("http://h:?");
        QCOMPARE(empty.port, -1);
        QVERIFY(empty.hasQuery && empty.query.isEmpty());
        // No valid scheme: the whole text is a path.
        QCOMPARE(UrlParser::parse("127.0.0.1:8080/x").path, QStringLiteral("127.0.0.1:8080/x"));
    }

    void parseUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("portBefore");
        QTest::addColumn<QString>("host"); // or the error
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("urlAfter");
        const QString longPath = "/" + QString(300, 'p');
        QTest::newRow("port text")
            << "http://192.0.2.7:8080/pics/logo.jpg" << 0 << "192.0.2.7" << 8080 << "/pics/logo.jpg"
            << "http://192.0.2.7:8080/pics/logo.jpg";
        QTest::newRow("ends with host") << "http://h" << 0 << "h" << 80 << "/"
                                        << "http://h/";
        QTest::newRow("ends with slash") << "http://h/" << 0 << "h" << 80 << "/"
                                         << "http://h/";
        QTest::newRow("ftp scheme") << "FTP://h/a" << 0 << "h" << 21 << "/a"
                                    << "ftp://h/a";
        QTest::newRow("scheme resets port") << "http://h/a" << 8080 << "h" << 80 << "/a"
                                            << "http://h/a";
        QTest::newRow("relative: first part is the host")
            << "img/logo.jpg" << 8080 << "img" << 8080 << "/logo.jpg"
            << "http://img:8080/logo.jpg";
        QTest::newRow("absolute path keeps the host")
            << "/x.jpg" << 8080 << "old" << 8080 << "/x.jpg"
            << "http://old:8080/x.jpg";
        QTest::newRow("long path is kept whole")
            << "http://h" + longPath << 0 << "h" << 80 << longPath << "http://h" + longPath;
        // A refused address: the error stands in the host column.
        const auto refusal = [](const char* tag, const QString& url, const QString& error) {
            QTest::newRow(tag) << url << 0 << error << 0 << QString() << QString();
        };
        refusal("empty", "", "Empty URL");
        refusal("port not a number", "http://h:8o/x", "'8o' is not a valid integer value");
        refusal("port out of range", "http://h:70000/x", "Port 70000 is out of range");
    }

    void parseUrl()
    {
        QFETCH(QString, url);
        QFETCH(int, portBefore);
        QFETCH(QString, host);
        THttpClient client;
        client.Host = QStringLiteral("old");
        client.Port = portBefore;
        client.RequestUrl = url;
        const QString error = thrown([&] { client.ParseUrl(); });
        if (error != QLatin1String("<none>")) {
            QCOMPARE(error, host);
            return;
        }
        QCOMPARE(client.Host, host);
        QTEST(client.Port, "port");
        QTEST(client.RequestPath, "path");
        QTEST(client.RequestUrl, "urlAfter");
    }

    // Every spelling the system's address parser takes is the one address,
    // so that what is connected to and what a certificate must name agree.
    void ipv4Spellings_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("dotted");
        QTest::newRow("dotted") << "127.0.0.1"
                                << "127.0.0.1";
        QTest::newRow("two parts") << "127.1"
                                   << "127.0.0.1";
        QTest::newRow("three parts") << "10.1.258"
                                     << "10.1.1.2";
        QTest::newRow("one number") << "2130706433"
                                    << "127.0.0.1";
        QTest::newRow("hexadecimal part") << "0x7f.0.0.1"
                                          << "127.0.0.1";
        QTest::newRow("octal number") << "017700000001"
                                      << "127.0.0.1";
        QTest::newRow("hexadecimal number") << "0X7F000001"
                                            << "127.0.0.1";
        QTest::newRow("trailing dot") << "192.0.2.7."
                                      << "192.0.2.7";
    }

    void ipv4Spellings()
    {
        QFETCH(QString, host);
        QTEST(UrlParser::parse("https://" + host + "/").host, "dotted");
    }

    // Addresses refused as they are read: by the parser, and by the client
    // before it connects (that an address has no host only the client says).
    void refused_data()
    {
        QTest::addColumn<QString>("url"); // %1: the scripted peer's port
        QTest::addColumn<QString>("error");
        const QString badLine = "URL holds a line break or NUL character";
        QTest::newRow("second port") << "http://127.0.0.1:8080:80/x.jpg"
                                     << "'8080:80' is not a valid integer value";
        QTest::newRow("port 0") << "http://127.0.0.1:0/x.jpg"
                                << "Port 0 is out of range";
        QTest::newRow("port 65536") << "http://127.0.0.1:65536/x.jpg"
                                    << "Port 65536 is out of range";
        QTest::newRow("endless port") << "http://127.0.0.1:99999999999999999999/"
                                      << "Port 99999999999999999999 is out of range";
        QTest::newRow("byte over 255") << "http://1.2.3.256/"
                                       << "Invalid IPv4 address in URL";
        QTest::newRow("five parts") << "http://1.2.3.4.5/"
                                    << "Invalid IPv4 address in URL";
        QTest::newRow("octal digit 8") << "http://08.1.1.1/"
                                       << "Invalid IPv4 address in URL";
        QTest::newRow("a name ending in a number") << "http://squads.7/"
                                                   << "Invalid IPv4 address in URL";
        QTest::newRow("dots only") << "http://../up.jpg"
                                   << "Invalid host name in URL";
        QTest::newRow("empty label") << "http://a..b/"
                                     << "Invalid host name in URL";
        QTest::newRow("space") << "http://a b/"
                               << "Invalid host name in URL";
        QTest::newRow("percent") << "http://%61/"
                                 << "Invalid host name in URL";
        QTest::newRow("backslash") << "http://a\\b/"
                                   << "Invalid host name in URL";
        QTest::newRow("IPv6 without bracket") << "http://[::1/"
                                              << "Invalid IPv6 address in URL";
        QTest::newRow("bracket not closed before a port") << "http://[::1:80/x.jpg"
                                                          << "Invalid IPv6 address in URL";
        QTest::newRow("IPv4 in brackets") << "http://[1.2.3.4]/"
                                          << "Invalid IPv6 address in URL";
        QTest::newRow("text after bracket") << "http://[::1]x/"
                                            << "Invalid IPv6 address in URL";
        QTest::newRow("line feed") << "http://127.0.0.1:%1/x.jpg\nX-Evil: 1" << badLine;
        QTest::newRow("carriage return") << "http://127.0.0.1:%1/x\r.jpg" << badLine;
        QTest::newRow("no host") << "http:///x.jpg"
                                 << "URL has no host";
    }

    void refused()
    {
        QFETCH(QString, url);
        QFETCH(QString, error);
        HttpRig s;
        url.replace(QLatin1String("%1"), QString::number(s.peer.port()));
        if (QTest::currentDataTag() != QByteArrayLiteral("no host"))
            QCOMPARE(thrown([&] { UrlParser::parse(url); }), error);
        bool started = true;
        QCOMPARE(getBeforeConnecting(s, url, started), error);
        QVERIFY(!started);
    }

    // The examples of RFC 3986, section 5.4, and the references that
    // redirections and logos give.
    void resolve_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("target");
        const QString b = "http://a/b/c/d;p?q";
        const char* const rfc[][2] = {
            {"g:h", "g:h"},
            {"g", "http://a/b/c/g"},
            {"./g", "http://a/b/c/g"},
            {"g/", "http://a/b/c/g/"},
            {"/g", "http://a/g"},
            {"//g", "http://g"},
            {"?y", "http://a/b/c/d;p?y"},
            {"g?y", "http://a/b/c/g?y"},
            {"#s", "http://a/b/c/d;p?q"},
            {"g#s", "http://a/b/c/g"},
            {";x", "http://a/b/c/;x"},
            {"", "http://a/b/c/d;p?q"},
            {".", "http://a/b/c/"},
            {"./", "http://a/b/c/"},
            {"..", "http://a/b/"},
            {"../", "http://a/b/"},
            {"../g", "http://a/b/g"},
            {"../..", "http://a/"},
            {"../../g", "http://a/g"},
            {"../../../g", "http://a/g"},
            {"/./g", "http://a/g"},
            {"/../g", "http://a/g"},
            {"g.", "http://a/b/c/g."},
            {"..g", "http://a/b/c/..g"},
            {"./../g", "http://a/b/g"},
            {"./g/.", "http://a/b/c/g/"},
            {"g/./h", "http://a/b/c/g/h"},
            {"g/../h", "http://a/b/c/h"},
            {"g;x=1/../y", "http://a/b/c/y"},
            {"g?y/./x", "http://a/b/c/g?y/./x"},
            {"http:g", "http:g"},
        };
        for (const auto& row : rfc)
            QTest::addRow("RFC %s", row[0]) << b << row[0] << row[1];
        const QString page = "http://h:8080/dir/page/logo.jpg";
        QTest::newRow("empty segment kept") << page << "/a//b.jpg"
                                            << "http://h:8080/a//b.jpg";
        QTest::newRow("an address in the query") << page << "/p?u=http://h/z"
                                                 << "http://h:8080/p?u=http://h/z";
        QTest::newRow("up a folder") << page << "../up.jpg"
                                     << "http://h:8080/dir/up.jpg";
        QTest::newRow("authority without a path") << "http://h"
                                                  << "x.jpg"
                                                  << "http://h/x.jpg";
        QTest::newRow("another scheme") << page << "https://s/x"
                                        << "https://s/x";
    }

    void resolve()
    {
        QFETCH(QString, base);
        QFETCH(QString, reference);
        const UrlParts target =
            UrlParser::resolve(UrlParser::parse(base), UrlParser::parse(reference));
        QTEST(target.toString(), "target");
    }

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
        QTest::newRow("empty segments kept")
            << "http://127.0.0.1:%1/a//b.jpg" << request("GET /a//b.jpg");
        QTest::newRow("dot segments resolved")
            << "http://127.0.0.1:%1/a/./b/../c.jpg?x=../y" << request("GET /a/c.jpg?x=../y");
        QTest::newRow("a short IPv4 spelling goes out dotted")
            << "http://127.1:%1/x.jpg" << request("GET /x.jpg");
        QTest::newRow("a decimal IPv4 spelling")
            << "http://2130706433:%1/x.jpg" << request("GET /x.jpg");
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

    void urlEncoding()
    {
        TUrlEncoder encoder;
        encoder.InputString = QByteArray("a b&c AZaz09/-_.~\xE9\r\n\0", 21);
        QCOMPARE(encoder.Encode(), QByteArray("a+b%26c+AZaz09%2F%2D%5F%2E%7E%E9%0D%0A%00"));
    }
};

QTEST_GUILESS_MAIN(TestUrlParser)
#include "TestUrlParser.moc"
