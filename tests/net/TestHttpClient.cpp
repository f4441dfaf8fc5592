// The HTTP client against a scripted loopback server: the bytes of the
// request, the storing of the reply, redirects, cookies, events, and the
// refusals that keep a hostile squad page or server from doing harm.

#include <QtTest>

#include "HttpScript.h"

namespace {

// A request to the scripted peer on its port: the Host line names it.
QByteArray getRequest(quint16 port, const QByteArray& path, const QByteArray& extraLines = {})
{
    return "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n" + kAccept
        + extraLines + kContentType + "\r\n";
}

} // namespace

class TestHttpClient : public QObject {
    Q_OBJECT
private slots:
    void parseUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("portBefore");
        QTest::addColumn<QString>("host"); // or the error
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("urlAfter");
        const QString longPath = "/" + QString(300, 'p');
        QTest::newRow("port text") << "http://192.0.2.7:8080/pics/logo.jpg" << 0 << "192.0.2.7" << 8080
                                   << "/pics/logo.jpg" << "http://192.0.2.7:8080/pics/logo.jpg";
        QTest::newRow("ends with host") << "http://h" << 0 << "h" << 80 << "/" << "http://h/";
        QTest::newRow("ends with slash") << "http://h/" << 0 << "h" << 80 << "/" << "http://h/";
        QTest::newRow("ftp scheme") << "FTP://h/a" << 0 << "h" << 21 << "/a" << "ftp://h/a";
        QTest::newRow("scheme resets port") << "http://h/a" << 8080 << "h" << 80 << "/a" << "http://h/a";
        QTest::newRow("relative: first part is the host")
            << "img/logo.jpg" << 8080 << "img" << 8080 << "/logo.jpg" << "http://img:8080/logo.jpg";
        QTest::newRow("absolute path keeps the host")
            << "/x.jpg" << 8080 << "old" << 8080 << "/x.jpg" << "http://old:8080/x.jpg";
        QTest::newRow("long path is kept whole") << "http://h" + longPath << 0 << "h" << 80 << longPath
                                                 << "http://h" + longPath;
        QTest::newRow("empty") << "" << 0 << "Empty URL" << 0 << "" << "";
        QTest::newRow("port not a number") << "http://h:8o/x" << 0 << "'8o' is not a valid integer value" << 0
                                           << "" << "";
        QTest::newRow("port out of range") << "http://h:70000/x" << 0 << "Port 70000 is out of range" << 0 << ""
                                           << "";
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

    void requestHeaderPerCommand()
    {
        QTemporaryDir dir;
        THttpClient client;
        client.Host = QStringLiteral("h");
        client.RequestPath = QStringLiteral("/p");
        client.TargetUri = QStringLiteral("/t");
        client.HeaderInfo.Referer = "http://r/";
        client.HeaderInfo.LocalProgram = "Squads/1.0";
        client.HeaderInfo.Cookie = "id=7";
        client.HeaderInfo.LocalMailAddress = "me@example.org";
        client.HeaderInfo.UserId = "only-the-user"; // no Authorization without a password
        const QByteArrayList common = QByteArrayList{"Host: h"} + kAcceptLines
            + QByteArrayList{"User-Agent: Squads/1.0", "From: me@example.org", "Cookie: id=7",
                             "Referer: http://r/", kContentType.trimmed()};
        auto build = [&](CmdType command) {
            client.Command = command;
            client.BuildRequestHeader();
            return QByteArrayList(client.RequestHeaders);
        };
        QCOMPARE(build(cmdDelete), QByteArrayList{"DELETE /p HTTP/1.0"} + common);
        QCOMPARE(build(cmdMove), QByteArrayList{"MOVE /p HTTP/1.0"} + common + QByteArrayList{"URI-header: /t"});
        // Link sends no data, so it announces none.
        QCOMPARE(build(cmdLink), QByteArrayList{"LINK /p HTTP/1.0"} + common + QByteArrayList{"Link: /t"});
        client.SendData = "12345";
        QCOMPARE(build(cmdCustom), common + QByteArrayList{"Content-Length: 5"});

        client.OutputFileMode = true;
        const QString data = dir.filePath(QStringLiteral("data.bin"));
        client.SendData = QFile::encodeName(data);
        QCOMPARE(thrown<EFileError>([&] { build(cmdPut); }), QStringLiteral("Cannot open file ") + data);
        QVERIFY(writeFile(data, QByteArray(70000, 'x')));
        QCOMPARE(build(cmdPut).last(), QByteArray("Content-Length: 70000"));
    }

    void logoDownloadSendsExactlyTheseBytes()
    {
        HttpRig s;
        const QByteArray replyHeader = "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 5\r\n\r\n";
        serveReplies(s.peer, {replyHeader + "JPEG!"});
        QStringList statuses;
        s.client.ReportLevel = 2;
        s.client.OnStatus = [&](QObject*, const QString& text) { statuses << text; };
        s.client.Port = 0;
        s.get("/pics/logo.jpg");
        QCOMPARE(s.peer.transcript(0), getRequest(s.peer.port(), "/pics/logo.jpg"));
        QCOMPARE(s.head(), replyHeader);
        QCOMPARE(s.body(), QByteArray("JPEG!"));
        QCOMPARE(s.client.ReplyCode, 200);
        QCOMPARE(s.client.TotalBytes, 5);
        QCOMPARE(s.events, QStringList{"success 0"});
        QCOMPARE(statuses, QStringList{"Transaction Completed"});
        QVERIFY(!s.client.Connected);
    }

    void proxyForm()
    {
        HttpRig s;
        serveReplies(s.peer, {"HTTP/1.0 200 OK\r\n\r\n"});
        s.client.Proxy = QStringLiteral("127.0.0.1");
        s.client.ProxyPort = s.peer.port();
        s.client.Get(QStringLiteral("http://192.0.2.7/pics/logo.jpg"));
        QCOMPARE(s.peer.transcript(0), "GET http://192.0.2.7/pics/logo.jpg HTTP/1.0\r\n"
                                       "Proxy-Connection: Keep-Alive\r\nHost: 192.0.2.7\r\n"
                                           + kAccept + kContentType + "\r\n");
    }

    void refusedBeforeConnecting_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("cookie");
        QTest::addColumn<QString>("error");
        const QString plain = "http://127.0.0.1:%1/x.jpg", badLine = "URL holds a line break or NUL character",
                      badCookie = "Request header line \"Cookie\" holds a line break or NUL";
        QTest::newRow("port 0") << "http://127.0.0.1:0/x.jpg" << QByteArray() << "Port 0 is out of range";
        QTest::newRow("port 65536")
            << "http://127.0.0.1:65536/x.jpg" << QByteArray() << "Port 65536 is out of range";
        QTest::newRow("bracket not closed")
            << "http://[::1:80/x.jpg" << QByteArray() << "Invalid IPv6 address in URL";
        QTest::newRow("not an IPv6 address")
            << "http://[1.2.3.4]/x.jpg" << QByteArray() << "Invalid IPv6 address in URL";
        QTest::newRow("two ports") << "http://127.0.0.1:8080:80/x.jpg" << QByteArray()
                                   << "'8080:80' is not a valid integer value";
        QTest::newRow("no IPv4 address")
            << "http://127.0.0.256/x.jpg" << QByteArray() << "Invalid IPv4 address in URL";
        QTest::newRow("empty label")
            << "http://squads..example/x.jpg" << QByteArray() << "Invalid host name in URL";
        QTest::newRow("no host") << "http:///x.jpg" << QByteArray() << "URL has no host";
        QTest::newRow("LF in URL") << plain + "\nX-Evil: 1" << QByteArray() << badLine;
        QTest::newRow("CR in URL") << "http://127.0.0.1:%1/x\r.jpg" << QByteArray() << badLine;
        QTest::newRow("NUL in header value") << plain << QByteArray("a\0b", 3) << badCookie;
        QTest::newRow("CR LF in header value") << plain << QByteArray("a\r\nHost: b") << badCookie;
    }

    void refusedBeforeConnecting()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, cookie);
        HttpRig s;
        QStringList statuses;
        s.client.ReportLevel = 8;
        s.client.OnStatus = [&](QObject*, const QString& text) { statuses << text; };
        s.client.HeaderInfo.Cookie = cookie;
        const QString address = url.contains(QLatin1String("%1")) ? url.arg(s.peer.port()) : url;
        QTEST(thrown([&] { s.client.Get(address); }), "error");
        QVERIFY(!statuses.contains(QStringLiteral("Connecting")));
        QVERIFY(!QFile::exists(s.dir.filePath(QStringLiteral("temp.jpg"))));
    }

    // A 302 to an absolute URL; its cookie goes with this and later requests.
    // A bare name stays on the server. A redirect the caller handles ends the call.
    void redirects()
    {
        HttpRig s;
        const QByteArray ok = "HTTP/1.0 200 OK\r\n\r\n", cookie = "Cookie: id=7; path=/\r\n";
        serveReplies(s.peer, {"HTTP/1.0 302 Found\r\nSet-Cookie: id=7; path=/\r\nLocation: "
                                  + s.url("/b/second.jpg").toUtf8() + "\r\n\r\nmoved",
                              ok + "logo", ok, "HTTP/1.0 301 Moved\r\nLocation: new.jpg\r\n\r\n", ok + "new",
                              "HTTP/1.0 302 Found\r\nLocation: http://192.0.2.7/x\r\n\r\n"});
        s.get("/first.jpg");
        QCOMPARE(s.events, (QStringList{"redirect", "success 0"}));
        QCOMPARE(s.head(), ok);
        QCOMPARE(s.body(), QByteArray("logo"));
        QCOMPARE(s.client.RequestUrl, s.url("/b/second.jpg"));
        QCOMPARE(s.peer.transcript(1), getRequest(s.peer.port(), "/b/second.jpg", cookie));
        s.get("/later.jpg");
        QCOMPARE(s.peer.transcript(2), getRequest(s.peer.port(), "/later.jpg", cookie));

        // A relative Location is read against the address that sent it.
        s.get("/pics/old.jpg");
        QCOMPARE(s.peer.transcript(4), getRequest(s.peer.port(), "/pics/new.jpg", cookie));
        QCOMPARE(s.client.RequestUrl, s.url("/pics/new.jpg"));
        QCOMPARE(s.body(), QByteArray("new"));

        s.client.OnRedirect = [](bool& handled) { handled = true; };
        s.get("/a.jpg");
        QCOMPARE(s.client.ReplyCode, 302);
        QCOMPARE(s.peer.connectionCount(), 6);
    }

    void redirectChainsAreBounded_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("302 to itself") << QByteArray("HTTP/1.0 302 Found\r\nLocation: /loop.jpg\r\n\r\n");
        QTest::newRow("303 without location") << QByteArray("HTTP/1.0 303 See Other\r\n\r\n");
        QTest::newRow("302 without location") << QByteArray("HTTP/1.0 302 Found\r\n\r\n");
        QTest::newRow("302 with an earlier location") << QByteArray("HTTP/1.0 302 Found\r\n\r\n");
    }

    void redirectChainsAreBounded()
    {
        QFETCH(QByteArray, reply);
        HttpRig s;
        QList<QByteArray> replies(THttpClient::MaxRedirects + 1, reply);
        const bool earlierLocation = QByteArray(QTest::currentDataTag()).contains("earlier");
        if (earlierLocation)
            replies.prepend("HTTP/1.0 302 Found\r\nLocation: /next.jpg\r\n\r\n");
        serveReplies(s.peer, replies);
        const QString error = thrown([&] { s.get("/loop.jpg"); });
        if (reply.contains("Location")) {
            QCOMPARE(error, QStringLiteral("Too many redirects"));
            QCOMPARE(s.peer.connectionCount(), THttpClient::MaxRedirects + 1);
        } else {
            // Neither the server's root nor the target of an earlier reply.
            QCOMPARE(error, QStringLiteral("Redirect without a location"));
            QCOMPARE(s.peer.connectionCount(), earlierLocation ? 2 : 1);
        }
        QVERIFY(!s.client.Connected);
    }

    void errorRepliesFireEvents()
    {
        HttpRig s;
        serveReplies(s.peer,
                     {"HTTP/1.0 404 Not Found\r\n\r\n<h1>gone</h1>", "HTTP/1.0 401 Unauthorized\r\n\r\nwho?"});
        s.get("/gone.jpg");
        QCOMPARE(s.events, QStringList{"failure 0"});
        QCOMPARE(s.body(), QByteArray("<h1>gone</h1>"));
        s.get("/secret.jpg");
        QCOMPARE(s.events, (QStringList{"failure 0", "failure 0", "auth"}));
    }

    // Post form-encodes its text; Put sends data with a NUL whole, matching
    // its Content-Length; Head reads no body whatever length is announced.
    void postPutAndHead()
    {
        HttpRig s;
        const QByteArray ok = "HTTP/1.0 200 OK\r\n\r\n";
        serveReplies(s.peer, {ok, ok}, 7);
        s.client.OutputFileMode = false; // the data is the text itself
        s.client.Post(s.url("/form"), "a b&c");
        QVERIFY(s.peer.transcript(0).startsWith("POST /form HTTP/1.0\r\n"));
        QVERIFY(s.peer.transcript(0).endsWith("Content-Length: 7\r\n\r\na+b%26c"));
        QCOMPARE(s.client.Header, ok); // the reply header as text
        s.client.Put(s.url("/put"), QByteArray("ab\0cdef", 7));
        QVERIFY(s.peer.transcript(1).endsWith(QByteArray("Content-Length: 7\r\n\r\nab\0cdef", 28)));

        HttpRig h;
        serveReplies(h.peer, {"HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n"});
        h.client.Head(h.url("/logo.jpg"));
        QVERIFY(h.peer.transcript(0).startsWith("HEAD /logo.jpg HTTP/1.0\r\n"));
        QCOMPARE(h.client.TotalBytes, 5000);
        QCOMPARE(h.body(), QByteArray());
        QCOMPARE(s.events + h.events, (QStringList{"success 3", "success 4", "success 2"}));
    }

    void basicAuthorization()
    {
        THttpClient client;
        auto authorization = [&](const QByteArray& user, const QByteArray& password) {
            client.HeaderInfo.UserId = user;
            client.HeaderInfo.Password = password;
            client.BuildRequestHeader();
            const qsizetype i = client.RequestHeaders.indexOfHeader("Authorization");
            return i < 0 ? QByteArray("<none>") : client.RequestHeaders.at(i);
        };
        QCOMPARE(authorization("Aladdin", "open sesame"),
                 QByteArray("Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="));
        QCOMPARE(authorization("", "open sesame"), QByteArray("<none>"));
        // Longer than one 45-byte piece of the encoder: still one line.
        const QByteArray user(40, 'u'), password(30, 'p');
        QCOMPARE(authorization(user, password), "Authorization: Basic " + (user + ':' + password).toBase64());
    }

    void headerSplitOverManyPackets()
    {
        HttpRig s;
        const QByteArray reply = "HTTP/1.0 200 OK\r\nSet-Cookie: k=v\r\nContent-Length: 4\r\n\r\nbody";
        for (int i = 0; i < 6; ++i) // the request's five lines and the empty one
            s.peer.expectLine();
        QList<QByteArray> parts;
        for (qsizetype at = 0; at < reply.size(); at += 3)
            parts << reply.mid(at, 3);
        s.peer.sendParts(parts, 1).close();
        s.get("/x.jpg");
        QCOMPARE(s.head() + s.body(), reply);
        QCOMPARE(s.client.ReceivedCookie, QByteArray("k=v"));
    }

    // What a reply's framing leaves: the error, the body stored, the length
    // announced (-1: none).
    void replyFraming_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("bodyLeft");
        QTest::addColumn<qint64>("length");
        const QByteArray none = "<missing>", ok = "HTTP/1.0 200 OK\r\n";
        QTest::newRow("closed before the status line")
            << QByteArray() << "Connection closed before the reply" << none << qint64(-1);
        QTest::newRow("body cut short") << ok + "Content-Length: 10\r\n\r\n12345"
                                        << "Connection closed before the whole body arrived (5 of 10 bytes)"
                                        << QByteArray("12345") << qint64(10);
        QTest::newRow("no length: body to the close") << ok + "\r\n12345" << "<none>" << QByteArray("12345")
                                                      << qint64(-1);
        // More body than announced: the body still runs to the close.
        for (const char* spaces : {" ", "  "})
            QTest::addRow("Content-Length:%s1234", spaces) << ok + "Content-Length:" + spaces + "1234\r\n\r\n"
                    + QByteArray(1300, 'b') << "<none>" << QByteArray(1300, 'b') << qint64(1234);
        QTest::newRow("header line beyond the buffer") << ok + "X-Long: " + QByteArray(70000, 'x') + "\r\n\r\n"
                                                       << "Socket readln line too long" << none << qint64(-1);
        const QByteArray many = ok + ("X-Filler: " + QByteArray(1000, 'f') + "\r\n").repeated(1100);
        QTest::newRow("header beyond 1 MiB") << many + "\r\n" << "Reply header too large" << none << qint64(-1);
    }

    void replyFraming()
    {
        QFETCH(QByteArray, reply);
        HttpRig s;
        serveReplies(s.peer, {reply});
        QTEST(thrown([&] { s.get("/x.jpg"); }), "error");
        QTEST(s.body(), "bodyLeft");
        QTEST(s.client.contentLength(), "length");
        QVERIFY(!s.client.Connected);
    }

    void abortFromAHandler()
    {
        HttpRig s;
        s.peer.expectLine().run([&] { s.client.Abort(); });
        s.client.TimeOut = 0;
        QCOMPARE(thrown<EAbortError>([&] { s.get("/x.jpg"); }), QStringLiteral("Socket readln aborted"));
        QVERIFY(!s.client.Connected);

        // A request started from a handler while one runs is refused.
        QString reentered;
        HttpRig t;
        serveReplies(t.peer, {"HTTP/1.0 200 OK\r\n\r\n" + QByteArray(200000, 'z')});
        t.client.OnPacketRecvd = [&](QObject*) {
            if (reentered.isEmpty())
                reentered = thrown([&] { t.client.Get(t.url("/other.jpg")); });
        };
        t.get("/x.jpg");
        QCOMPARE(reentered, QStringLiteral("A request is already running on this connection"));
        QCOMPARE(t.body().size(), 200000);

        // Destroyed while it waits: the call ends with the cancel error and the
        // cycle touches nothing of the freed client.
        ScriptedPeer peer;
        auto* client = new THttpClient;
        peer.expectLine().run([&] { delete client; });
        const QString url = QStringLiteral("http://127.0.0.1:%1/x.jpg").arg(peer.port());
        QCOMPARE(thrown<EAbortError>([&] { client->Get(url); }), QStringLiteral("Socket readln aborted"));
    }
};

QTEST_GUILESS_MAIN(TestHttpClient)
#include "TestHttpClient.moc"
