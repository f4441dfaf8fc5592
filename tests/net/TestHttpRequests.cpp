// Requests: the header each command builds, the header list and the
// encoders behind it, the bytes of a request through a proxy and with data,
// header values refused before connecting, and the request policy that
// decides which addresses a request may reach.

#include <QBuffer>
#include <QtTest>

#include "ExStrings.h"
#include "HttpScript.h"
#include "UUProcessor.h"

namespace
{

// A device that fails on the first read.
class BrokenDevice : public QIODevice
{
public:
    BrokenDevice() { open(QIODevice::ReadOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64) override { return -1; }
};

// Encodes input (or reads from failing, when given), recording the events.
QByteArray encodeWith(UUMethods method, QByteArray input, QStringList* events = nullptr,
                      QIODevice* failing = nullptr)
{
    QBuffer in(&input);
    QByteArray encoded;
    QBuffer out(&encoded);
    in.open(QIODevice::ReadOnly);
    in.seek(input.size()); // Encode must start from the beginning anyway
    out.open(QIODevice::WriteOnly);
    TUUProcessor processor;
    processor.Method = method;
    processor.InputStream = failing ? failing : &in;
    processor.OutputStream = &out;
    if (events) {
        processor.OnBeginEncode = [&](QObject*) { *events << QStringLiteral("begin"); };
        processor.OnEndEncode = [&](QObject*) {
            *events << QStringLiteral("end at %1").arg(out.pos());
        };
    }
    processor.Encode();
    return encoded;
}

} // namespace

class TestHttpRequests : public QObject
{
    Q_OBJECT
private slots:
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
        const QByteArrayList common =
            QByteArrayList{"Host: h"} + kAcceptLines +
            QByteArrayList{"User-Agent: Squads/1.0", "From: me@example.org", "Cookie: id=7",
                           "Referer: http://r/", kContentType.trimmed()};
        auto build = [&](CmdType command) {
            client.Command = command;
            client.BuildRequestHeader();
            return QByteArrayList(client.RequestHeaders);
        };
        QCOMPARE(build(cmdDelete), QByteArrayList{"DELETE /p HTTP/1.0"} + common);
        QCOMPARE(build(cmdMove),
                 QByteArrayList{"MOVE /p HTTP/1.0"} + common + QByteArrayList{"URI-header: /t"});
        // Link sends no data, so it announces none.
        QCOMPARE(build(cmdLink),
                 QByteArrayList{"LINK /p HTTP/1.0"} + common + QByteArrayList{"Link: /t"});
        client.SendData = "12345";
        QCOMPARE(build(cmdCustom), common + QByteArrayList{"Content-Length: 5"});

        client.OutputFileMode = true;
        const QString data = dir.filePath(QStringLiteral("data.bin"));
        client.SendData = QFile::encodeName(data);
        QCOMPARE(thrown<EFileError>([&] { build(cmdPut); }),
                 QStringLiteral("Cannot open file ") + data);
        QVERIFY(writeFile(data, QByteArray(70000, 'x')));
        QCOMPARE(build(cmdPut).last(), QByteArray("Content-Length: 70000"));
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
        QCOMPARE(authorization(user, password),
                 "Authorization: Basic " + (user + ':' + password).toBase64());
    }

    void setHeader()
    {
        TExStringList list;
        // No colon: never a header; a longer name, or a space before the colon,
        // is another header.
        list << "GET /Host:80 HTTP/1.0"
             << "Host"
             << "Hostname: x"
             << "Host : y"
             << "host: old"
             << "HOST: second";
        list.SetHeader("Host", "new");
        QCOMPARE(list.at(4), QByteArray("Host: new"));
        list.SetHeader("Cookie", "id=7; path=/");
        QCOMPARE(list.last(), QByteArray("Cookie: id=7; path=/"));
        list.SetHeader("host", QByteArray()); // deletes the first match only
        QCOMPARE(list, (QByteArrayList{"GET /Host:80 HTTP/1.0", "Host", "Hostname: x", "Host : y",
                                       "HOST: second", "Cookie: id=7; path=/"}));
    }

    void mimeMatchesBase64AndBreaksEvery45Bytes()
    {
        QByteArray input;
        for (int n = 0; n <= 100; ++n) {
            QByteArray expected;
            for (qsizetype at = 0; at < input.size(); at += 45)
                expected += input.mid(at, 45).toBase64() + "\r\n";
            QCOMPARE(encodeWith(uuMime, input), expected);
            input.append(static_cast<char>((n * 37 + 11) & 0xFF));
        }
    }

    void uuCodeLines()
    {
        QCOMPARE(encodeWith(uuCode, ""), QByteArray("`\r\n"));
        QCOMPARE(encodeWith(uuCode, "Cat"), QByteArray("#0V%T\r\n`\r\n"));
        // One and two bytes: no padding.
        QCOMPARE(encodeWith(uuCode, "A"), QByteArray("!00\r\n`\r\n"));
        QCOMPARE(encodeWith(uuCode, "AB"), QByteArray("\"04(\r\n`\r\n"));
        // A full line of zeros, then one byte.
        QCOMPARE(encodeWith(uuCode, QByteArray(46, '\0')),
                 "M" + QByteArray(60, '`') + "\r\n!``\r\n`\r\n");
    }

    // OnEndEncode runs after the output is rewound, also when reading fails.
    void endEncodeRunsAfterTheOutputIsRewound()
    {
        QStringList events;
        encodeWith(uuMime, "user:secret", &events);
        QCOMPARE(events, (QStringList{"begin", "end at 0"}));
        events.clear();
        BrokenDevice broken;
        QVERIFY_THROWS_EXCEPTION(Exception, encodeWith(uuMime, "", &events, &broken));
        QCOMPARE(events, (QStringList{"begin", "end at 0"}));
    }

    void proxyForm()
    {
        HttpRig s;
        serveReplies(s.peer, {"HTTP/1.0 200 OK\r\n\r\n"});
        s.client.Proxy = QStringLiteral("127.0.0.1");
        s.client.ProxyPort = s.peer.port();
        s.client.Get(QStringLiteral("http://192.0.2.7/pics/logo.jpg"));
        QCOMPARE(s.peer.transcript(0), "GET http://192.0.2.7/pics/logo.jpg HTTP/1.0\r\n"
                                       "Proxy-Connection: Keep-Alive\r\nHost: 192.0.2.7\r\n" +
                                           kAccept + kContentType + "\r\n");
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

    // A header value that would split the request is refused before the
    // client connects (the addresses so refused are TestUrlParser's).
    void refusedBeforeConnecting_data()
    {
        QTest::addColumn<QByteArray>("cookie");
        QTest::newRow("NUL in header value") << QByteArray("a\0b", 3);
        QTest::newRow("CR LF in header value") << QByteArray("a\r\nHost: b");
    }

    void refusedBeforeConnecting()
    {
        QFETCH(QByteArray, cookie);
        HttpRig s;
        s.client.HeaderInfo.Cookie = cookie;
        bool started = true;
        QCOMPARE(getBeforeConnecting(s, s.url("/x.jpg"), started),
                 QStringLiteral("Request header line \"Cookie\" holds a line break or NUL"));
        QVERIFY(!started);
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
        QTest::newRow("a name fetched from a public address") << "http://squads.example/s.xml"
                                                              << "192.0.2.7" << false;
        QTest::newRow("a local-looking page fetched from a public address")
            << "http://localhost/s.xml"
            << "192.0.2.7" << false;
    }

    void pageIsLocal()
    {
        QFETCH(QString, page);
        QFETCH(QString, fetchedFrom);
        QTEST(TRequestPolicy::pageIsLocal(page, QHostAddress(fetchedFrom)), "local");
    }
};

QTEST_GUILESS_MAIN(TestHttpRequests)
#include "TestHttpRequests.moc"
