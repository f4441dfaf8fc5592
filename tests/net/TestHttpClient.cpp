// The HTTP client against a scripted loopback server: the bytes of the
// request, the storing of the reply, redirects, cookies, events, and the
// refusals that keep a hostile squad page or server from doing harm.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "HttpClient.h"
#include "ScriptedPeer.h"

namespace {

const QByteArray kAccept = "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
                           "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n";
const QByteArray kContentType = "Content-type: application/x-www-form-urlencoded\r\n";

template <class E = Exception, class F>
QString thrown(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        return QStringLiteral("<std: %1>").arg(QString::fromUtf8(e.what()));
    }
    return QStringLiteral("<none>");
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Answers one request per connection, in order: reads the request header up
// to its empty line (and bodyBytes more), sends the reply and closes.
class ReplyScript {
public:
    ReplyScript(ScriptedPeer& peer, QList<QByteArray> replies, qint64 bodyBytes = 0)
        : m_peer(peer), m_replies(std::move(replies)), m_bodyBytes(bodyBytes)
    {
        readHeader(0);
    }

private:
    void readHeader(int i)
    {
        m_peer.expectLine().run([this, i] {
            if (m_peer.lines().last() != "\r\n")
                return readHeader(i);
            if (m_bodyBytes > 0)
                m_peer.expectBytes(m_bodyBytes);
            m_peer.send(m_replies[i]).close();
            if (i + 1 < m_replies.size()) {
                m_peer.acceptNext();
                readHeader(i + 1);
            }
        });
    }

    ScriptedPeer& m_peer;
    QList<QByteArray> m_replies;
    qint64 m_bodyBytes;
};

// The client as the main window sets it up, writing into a temporary folder.
struct Setup {
    QTemporaryDir dir;
    ScriptedPeer peer;
    THttpClient client;
    QStringList events;

    Setup()
    {
        client.Body = QFile::encodeName(dir.filePath(QStringLiteral("temp.jpg")));
        client.Header = QFile::encodeName(dir.filePath(QStringLiteral("Head.txt")));
        client.InputFileMode = true;
        client.OutputFileMode = true;
        client.TimeOut = 500; // a script that goes wrong must not hang the test
        client.OnSuccess = [this](CmdType c) { events << QStringLiteral("success %1").arg(c); };
        client.OnFailure = [this](CmdType c) { events << QStringLiteral("failure %1").arg(c); };
        client.OnRedirect = [this](bool&) { events << QStringLiteral("redirect"); };
        client.OnAuthenticationNeeded = [this](QObject*) { events << QStringLiteral("auth"); };
    }
    QString url(const char* path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(peer.port()).arg(QLatin1String(path));
    }
    QByteArray body() const { return readAll(dir.filePath(QStringLiteral("temp.jpg"))); }
    QByteArray head() const { return readAll(dir.filePath(QStringLiteral("Head.txt"))); }
    void get(const char* path)
    {
        client.Host = url(path);
        client.Get(url(path));
    }
};

QByteArray getRequest(const QByteArray& path, const QByteArray& extraLines = {})
{
    return "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kAccept + extraLines + kContentType
        + "\r\n";
}

} // namespace

class TestHttpClient : public QObject {
    Q_OBJECT
private slots:
    void parseUrl_data();
    void parseUrl();
    void requestHeaderPerCommand();
    void logoDownloadSendsExactlyTheseBytes();
    void proxyForm();
    void refusedBeforeConnecting_data();
    void refusedBeforeConnecting();
    void redirectsCarryTheCookie();
    void redirectToABareNameStaysOnTheServer();
    void redirectHandledByTheCaller();
    void redirectChainsAreBounded_data();
    void redirectChainsAreBounded();
    void errorRepliesFireEvents();
    void contentLengthForms_data();
    void contentLengthForms();
    void postAndPutSendTheirData();
    void basicAuthorization();
    void headerSplitOverManyPackets();
    void broken_data();
    void broken();
    void headRepliesCarryNoBody();
    void abortFromAHandler();
};

void TestHttpClient::parseUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("portBefore");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("urlAfter");
    QTest::addColumn<QString>("error");
    const QString none;
    QTest::newRow("port text") << "http://192.0.2.7:8080/pics/logo.jpg" << 0 << "192.0.2.7" << 8080
                               << "/pics/logo.jpg" << "http://192.0.2.7:8080/pics/logo.jpg" << none;
    QTest::newRow("ends with host") << "http://h" << 0 << "h" << 80 << "/" << "http://h/" << none;
    QTest::newRow("ends with slash") << "http://h/" << 0 << "h" << 80 << "/" << "http://h/" << none;
    QTest::newRow("ftp scheme") << "FTP://h/a" << 0 << "h" << 21 << "/a" << "FTP://h/a" << none;
    QTest::newRow("gopher") << "gopher://h/a" << 0 << "h" << 70 << "/a" << "gopher://h/a" << none;
    QTest::newRow("scheme resets port") << "http://h/a" << 8080 << "h" << 80 << "/a" << "http://h/a" << none;
    QTest::newRow("relative: first part is the host")
        << "img/logo.jpg" << 8080 << "img" << 8080 << "/logo.jpg" << "img/logo.jpg" << none;
    QTest::newRow("absolute path keeps the host")
        << "/x.jpg" << 8080 << "old" << 8080 << "/x.jpg" << "/x.jpg" << none;
    QTest::newRow("long path is kept whole") << "http://h/" + QString(300, 'p') << 0 << "h" << 80
                                             << "/" + QString(300, 'p') << "http://h/" + QString(300, 'p')
                                             << none;
    QTest::newRow("empty") << "" << 0 << none << 0 << none << none << "Empty URL";
    QTest::newRow("https") << "HTTPS://h/x" << 0 << none << 0 << none << none
                           << "HTTP Secure Socket is not supported";
    QTest::newRow("port not a number") << "http://h:8o/x" << 0 << none << 0 << none << none
                                       << "'8o' is not a valid integer value";
    QTest::newRow("port out of range") << "http://h:70000/x" << 0 << none << 0 << none << none
                                       << "Port 70000 is out of range";
}

void TestHttpClient::parseUrl()
{
    QFETCH(QString, url);
    QFETCH(int, portBefore);
    QFETCH(QString, error);
    THttpClient client;
    client.Host = QStringLiteral("old");
    client.Port = portBefore;
    client.RequestUrl = url;
    if (!error.isEmpty()) {
        QCOMPARE(thrown([&] { client.ParseUrl(); }), error);
        return;
    }
    client.ParseUrl();
    QTEST(client.Host, "host");
    QTEST(client.Port, "port");
    QTEST(client.RequestPath, "path");
    QTEST(client.RequestUrl, "urlAfter");
}

void TestHttpClient::requestHeaderPerCommand()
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
    client.HeaderInfo.UserId = "only-the-user";
    const QByteArrayList common{"Host: h",
                                "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff",
                                "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript",
                                "User-Agent: Squads/1.0", "From: me@example.org", "Cookie: id=7",
                                "Referer: http://r/",
                                "Content-type: application/x-www-form-urlencoded"};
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
    client.SendData = QFile::encodeName(dir.filePath(QStringLiteral("data.bin")));
    QCOMPARE(thrown<EFileError>([&] { build(cmdPut); }).left(21), QStringLiteral("Cannot open file /tmp"));
    QFile data(dir.filePath(QStringLiteral("data.bin")));
    QVERIFY(data.open(QIODevice::WriteOnly));
    data.write(QByteArray(70000, 'x'));
    data.close();
    QCOMPARE(build(cmdPut).last(), QByteArray("Content-Length: 70000"));
}

void TestHttpClient::logoDownloadSendsExactlyTheseBytes()
{
    Setup s;
    const QByteArray replyHeader = "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 5\r\n\r\n";
    ReplyScript script(s.peer, {replyHeader + "JPEG!"});
    QStringList statuses;
    s.client.ReportLevel = 2;
    s.client.OnStatus = [&](QObject*, const QString& text) { statuses << text; };
    s.client.Port = 0;
    s.get("/pics/logo.jpg");
    QCOMPARE(s.peer.transcript(0), getRequest("/pics/logo.jpg"));
    QCOMPARE(s.head(), replyHeader);
    QCOMPARE(s.body(), QByteArray("JPEG!"));
    QCOMPARE(s.client.ReplyCode, 200);
    QCOMPARE(s.client.TotalBytes, 5);
    QCOMPARE(s.events, QStringList{"success 0"});
    QCOMPARE(statuses, QStringList{"Transaction Completed"});
    QVERIFY(!s.client.Connected);
}

void TestHttpClient::proxyForm()
{
    Setup s;
    ReplyScript script(s.peer, {"HTTP/1.0 200 OK\r\n\r\n"});
    s.client.Proxy = QStringLiteral("127.0.0.1");
    s.client.ProxyPort = s.peer.port();
    s.client.Get(QStringLiteral("http://192.0.2.7/pics/logo.jpg"));
    QCOMPARE(s.peer.transcript(0), "GET http://192.0.2.7/pics/logo.jpg HTTP/1.0\r\n"
                                   "Proxy-Connection: Keep-Alive\r\nHost: 192.0.2.7\r\n"
                                       + kAccept + kContentType + "\r\n");
}

void TestHttpClient::refusedBeforeConnecting_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("cookie");
    QTest::addColumn<QString>("error");
    QTest::newRow("https") << "https://127.0.0.1:%1/x.jpg" << QByteArray()
                           << "HTTP Secure Socket is not supported";
    QTest::newRow("LF in URL") << "http://127.0.0.1:%1/x.jpg\nX-Evil: 1" << QByteArray()
                               << "URL holds a line break or NUL character";
    QTest::newRow("CR in URL") << "http://127.0.0.1:%1/x\r.jpg" << QByteArray()
                               << "URL holds a line break or NUL character";
    QTest::newRow("NUL in header value") << "http://127.0.0.1:%1/x.jpg" << QByteArray("a\0b", 3)
                                         << "Request header line \"Cookie\" holds a line break or NUL";
    QTest::newRow("CR LF in header value") << "http://127.0.0.1:%1/x.jpg" << QByteArray("a\r\nHost: b")
                                           << "Request header line \"Cookie\" holds a line break or NUL";
}

void TestHttpClient::refusedBeforeConnecting()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, cookie);
    Setup s;
    QStringList statuses;
    s.client.ReportLevel = 8;
    s.client.OnStatus = [&](QObject*, const QString& text) { statuses << text; };
    s.client.HeaderInfo.Cookie = cookie;
    QTEST(thrown([&] { s.client.Get(url.arg(s.peer.port())); }), "error");
    QVERIFY(!statuses.contains(QStringLiteral("Connecting")));
    QVERIFY(!QFile::exists(s.dir.filePath(QStringLiteral("temp.jpg"))));
}

void TestHttpClient::redirectsCarryTheCookie()
{
    Setup s;
    const QByteArray second = "HTTP/1.0 200 OK\r\n\r\n";
    ReplyScript script(s.peer, {"HTTP/1.0 302 Found\r\nSet-Cookie: id=7; path=/\r\nLocation: "
                                    + s.url("/b/second.jpg").toUtf8() + "\r\n\r\nmoved",
                                second + "logo", second});
    s.get("/first.jpg");
    QCOMPARE(s.events, (QStringList{"redirect", "success 0"}));
    QCOMPARE(s.head(), second);
    QCOMPARE(s.body(), QByteArray("logo"));
    QCOMPARE(s.client.RequestUrl, s.url("/b/second.jpg"));
    QCOMPARE(s.peer.transcript(1), getRequest("/b/second.jpg", "Cookie: id=7; path=/\r\n"));
    // The cookie stays for later requests.
    s.get("/later.jpg");
    QCOMPARE(s.peer.transcript(2), getRequest("/later.jpg", "Cookie: id=7; path=/\r\n"));
}

void TestHttpClient::redirectToABareNameStaysOnTheServer()
{
    Setup s;
    ReplyScript script(s.peer, {"HTTP/1.0 301 Moved\r\nLocation: new.jpg\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\nnew"});
    s.get("/pics/old.jpg");
    QCOMPARE(s.peer.transcript(1), getRequest("/new.jpg"));
    QCOMPARE(s.client.RequestUrl, s.url("/new.jpg"));
    QCOMPARE(s.body(), QByteArray("new"));
}

void TestHttpClient::redirectHandledByTheCaller()
{
    Setup s;
    ReplyScript script(s.peer, {"HTTP/1.0 302 Found\r\nLocation: http://192.0.2.7/x\r\n\r\n"});
    s.client.OnRedirect = [](bool& handled) { handled = true; };
    s.get("/a.jpg");
    QCOMPARE(s.client.ReplyCode, 302);
    QCOMPARE(s.peer.connectionCount(), 1);
}

void TestHttpClient::redirectChainsAreBounded_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("302 to itself") << QByteArray("HTTP/1.0 302 Found\r\nLocation: /loop.jpg\r\n\r\n");
    QTest::newRow("303 repeats") << QByteArray("HTTP/1.0 303 See Other\r\n\r\n");
    QTest::newRow("302 without location") << QByteArray("HTTP/1.0 302 Found\r\n\r\n");
    QTest::newRow("302 with an earlier location")
        << QByteArray("HTTP/1.0 302 Found\r\n\r\n");
}

void TestHttpClient::redirectChainsAreBounded()
{
    QFETCH(QByteArray, reply);
    Setup s;
    QList<QByteArray> replies(THttpClient::MaxRedirects + 1, reply);
    const bool earlierLocation = QByteArray(QTest::currentDataTag()).contains("earlier");
    if (earlierLocation)
        replies.prepend("HTTP/1.0 302 Found\r\nLocation: /next.jpg\r\n\r\n");
    ReplyScript script(s.peer, replies);
    const QString error = thrown([&] { s.get("/loop.jpg"); });
    if (reply.contains("Location") || reply.startsWith("HTTP/1.0 303")) {
        QCOMPARE(error, QStringLiteral("Too many redirects"));
        QCOMPARE(s.peer.connectionCount(), THttpClient::MaxRedirects + 1);
    } else {
        // Neither the server's root nor the target of an earlier reply.
        QCOMPARE(error, QStringLiteral("Redirect without a location"));
        QCOMPARE(s.peer.connectionCount(), earlierLocation ? 2 : 1);
    }
    QVERIFY(!s.client.Connected);
}

void TestHttpClient::errorRepliesFireEvents()
{
    Setup s;
    ReplyScript script(s.peer, {"HTTP/1.0 404 Not Found\r\n\r\n<h1>gone</h1>",
                                "HTTP/1.0 401 Unauthorized\r\n\r\nwho?"});
    s.get("/gone.jpg");
    QCOMPARE(s.events, QStringList{"failure 0"});
    QCOMPARE(s.body(), QByteArray("<h1>gone</h1>"));
    s.events.clear();
    s.get("/secret.jpg");
    QCOMPARE(s.events, (QStringList{"failure 0", "auth"}));
    QCOMPARE(s.peer.connectionCount(), 2);
}

void TestHttpClient::contentLengthForms_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("one space") << QByteArray("Content-Length: 1234");
    QTest::newRow("two spaces") << QByteArray("Content-Length:  1234");
}

void TestHttpClient::contentLengthForms()
{
    QFETCH(QByteArray, line);
    Setup s;
    // More body than announced: the body still runs to the close.
    ReplyScript script(s.peer, {"HTTP/1.0 200 OK\r\n" + line + "\r\n\r\n" + QByteArray(1300, 'b')});
    s.get("/x.jpg");
    QCOMPARE(s.client.TotalBytes, 1234);
    QCOMPARE(s.body().size(), 1300);
}

void TestHttpClient::postAndPutSendTheirData()
{
    Setup s;
    const QByteArray ok = "HTTP/1.0 200 OK\r\n\r\n";
    ReplyScript script(s.peer, {ok, ok}, 7);
    s.client.OutputFileMode = false; // the data is the text itself
    s.client.Post(s.url("/form"), "a b&c");
    QVERIFY(s.peer.transcript(0).endsWith("Content-Length: 7\r\n\r\na+b%26c"));
    QCOMPARE(s.client.Header, ok); // the reply header as text
    QVERIFY(s.peer.transcript(0).startsWith("POST /form HTTP/1.0\r\n"));
    // Data with a NUL goes out whole, matching its Content-Length.
    s.client.Put(s.url("/put"), QByteArray("ab\0cdef", 7));
    QVERIFY(s.peer.transcript(1).endsWith(QByteArray("Content-Length: 7\r\n\r\nab\0cdef", 28)));
    QCOMPARE(s.events, (QStringList{"success 3", "success 4"}));
}

void TestHttpClient::basicAuthorization()
{
    THttpClient client;
    auto authorization = [&](const QByteArray& user, const QByteArray& password) {
        client.HeaderInfo.UserId = user;
        client.HeaderInfo.Password = password;
        client.BuildRequestHeader();
        const qsizetype i = client.RequestHeaders.indexOfHeader("Authorization");
        return i < 0 ? QByteArray("<none>") : client.RequestHeaders.at(i);
    };
    QCOMPARE(authorization("Aladdin", "open sesame"), QByteArray("Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="));
    QCOMPARE(authorization("Aladdin", ""), QByteArray("<none>"));
    QCOMPARE(authorization("", "open sesame"), QByteArray("<none>"));
    // Longer than one 45-byte piece of the encoder: still one line.
    const QByteArray user(40, 'u'), password(30, 'p');
    QCOMPARE(authorization(user, password), "Authorization: Basic " + (user + ':' + password).toBase64());
}

void TestHttpClient::headerSplitOverManyPackets()
{
    Setup s;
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

void TestHttpClient::broken_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("bodyLeft");
    QTest::newRow("closed before the status line") << QByteArray() << "Connection closed before the reply"
                                                   << QByteArray("<missing>");
    QTest::newRow("body cut short") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n12345")
                                    << "Connection closed before the whole body arrived (5 of 10 bytes)"
                                    << QByteArray("12345");
    QTest::newRow("no length: body to the close")
        << QByteArray("HTTP/1.0 200 OK\r\n\r\n12345") << "<none>" << QByteArray("12345");
    QTest::newRow("header line beyond the buffer")
        << "HTTP/1.0 200 OK\r\nX-Long: " + QByteArray(70000, 'x') + "\r\n\r\n"
        << "Socket readln line too long" << QByteArray("<missing>");
    QByteArray many = "HTTP/1.0 200 OK\r\n";
    for (int i = 0; i < 1100; ++i)
        many += "X-Filler: " + QByteArray(1000, 'f') + "\r\n";
    QTest::newRow("header beyond 1 MiB") << many + "\r\n" << "Reply header too large"
                                         << QByteArray("<missing>");
}

void TestHttpClient::broken()
{
    QFETCH(QByteArray, reply);
    Setup s;
    ReplyScript script(s.peer, {reply});
    QTEST(thrown([&] { s.get("/x.jpg"); }), "error");
    QTEST(s.body(), "bodyLeft");
    QVERIFY(!s.client.Connected);
}

void TestHttpClient::headRepliesCarryNoBody()
{
    Setup s;
    ReplyScript script(s.peer, {"HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n"});
    s.client.Head(s.url("/logo.jpg"));
    QVERIFY(s.peer.transcript(0).startsWith("HEAD /logo.jpg HTTP/1.0\r\n"));
    QCOMPARE(s.client.TotalBytes, 5000);
    QCOMPARE(s.body(), QByteArray());
    QCOMPARE(s.events, QStringList{"success 2"});
}

void TestHttpClient::abortFromAHandler()
{
    Setup s;
    s.peer.expectLine().run([&] { s.client.Abort(); });
    s.client.TimeOut = 0;
    QCOMPARE(thrown<EAbortError>([&] { s.get("/x.jpg"); }), QStringLiteral("Socket readln aborted"));
    QVERIFY(!s.client.Connected);

    // A request started from a handler while one runs is refused.
    QString reentered;
    Setup t;
    ReplyScript script(t.peer, {"HTTP/1.0 200 OK\r\n\r\n" + QByteArray(200000, 'z')});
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

QTEST_GUILESS_MAIN(TestHttpClient)
#include "TestHttpClient.moc"
