#pragma once

// THttpClient: one HTTP/1.0 request per call of a request operation (Get,
// Post, ...), on the socket layer's blocking-looking connection.
//
// Each call parses the URL (which may change Host and Port), builds the
// request header, connects, sends, stores the reply header in Header and the
// body (read until the server closes) in Body, each a file or text,
// disconnects, reports through OnSuccess / OnFailure, and repeats the cycle
// for a redirection. No keep-alive: the client is disconnected between calls,
// also when a call throws.
//
// HTTP error replies are not exceptions: a 404 fires OnFailure and its page is
// stored like any body. Failures of the URL, the connection, the socket and
// the files are (SockErrors.h), and so are replies the client cannot trust: a
// redirection chain beyond MaxRedirects, a reply header beyond its limits or
// holding a NUL or two different Content-Length values, a connection closed
// before the status line or before the announced Content-Length arrived.
//
// Re-entrancy: every wait turns the event loop, so handlers, timers and slots
// run mid-request. They may call Abort(), but not start another request on
// the same client (that throws). Destroying the client mid-wait ends the call
// with the socket layer's cancel error, touching nothing of the freed client.
//
// URLs are Unicode (from XML) and go out as UTF-8; everything else that
// travels (header values, request data, the reply header and body in text
// mode) is kept as the 8-bit bytes it is.

#include <QByteArray>
#include <QString>

#include <memory>

#include "ExStrings.h"
#include "HeaderInfo.h"
#include "RequestPolicy.h"
#include "SocketConn.h"
#include "UrlParser.h"

// The command kind of a request; the method word it puts on the request line
// is given beside each. cmdCustom puts no request line (see Custom).
enum CmdType : quint8 {
    cmdGet = 0,     // "GET "
    cmdOptions = 1, // "OPTIONS "
    cmdHead = 2,    // "HEAD "
    cmdPost = 3,    // "POST "
    cmdPut = 4,     // "PUT "
    cmdPatch = 5,   // "PATCH "
    cmdCopy = 6,    // "COPY "
    cmdMove = 7,    // "MOVE "
    cmdDelete = 8,  // "DELETE "
    cmdLink = 9,    // "LINK "
    cmdUnlink = 10, // "UNLINK "
    cmdTrace = 11,  // "TRACE "
    cmdCustom = 12,
};

using TResultEvent = std::function<void(CmdType cmd)>;

class THttpClient : public TSocketConn {
    Q_OBJECT
public:
    explicit THttpClient(QObject* owner = nullptr);
    ~THttpClient() override;

    // Published properties (after those of TSocketConn; OnPacketRecvd,
    // OnPacketSent, Proxy and ProxyPort are the base's fields).
    QByteArray Body = "Default.htm"; // InputFileMode: file name; else the body itself
    QByteArray Header = "Head.txt";  // OutputFileMode: file name; else the header itself
    THeaderInfo HeaderInfo;
    bool InputFileMode = false;
    bool OutputFileMode = false; // also: request data names a file to send
    TNotifyEvent OnAboutToSend;  // header built, not yet connected
    TResultEvent OnSuccess;      // reply code 298 or less
    TResultEvent OnFailure;      // reply code 400 or more
    THandlerEvent OnRedirect;    // reply code 300 to 398; Handled ends the call
    TNotifyEvent OnAuthenticationNeeded; // reply code 401

    // Request state, readable (and adjustable from OnAboutToSend).
    QString RequestUrl;
    QString RequestPath;
    TExStringList RequestHeaders;
    QString RedirectLocation;
    QByteArray ReceivedCookie;
    bool EncodeFormData = true; // Post form-encodes text data
    QByteArray SendData;        // the request data, or (OutputFileMode) the file to send
    QString TargetUri;          // value of the "URI-header: " or "Link: " line
    CmdType Command = cmdGet;
    // Where requests may go: checked on every address about to be connected
    // to, after the look-up and after each redirection.
    TRequestPolicy RequestPolicy;

    // The request operations store their arguments and run RequestCycle, which
    // waits (turning the event loop) until the last reply has been read; an https
    // URL runs in TLS (TSocketConn::StartTls). They throw Exception ("Empty URL",
    // "Too many redirects", a bad URL or header value, a reply header beyond the
    // limits, a reply cut short), EConvertError / ERangeError (port text),
    // ESockError / EAbortError (resolution, connection, transfer, time-out,
    // Abort) and EFileError (Body, Header or data file). The client is
    // disconnected when they return or throw.
    virtual void Options(const QString& url);
    virtual void Get(const QString& url);
    virtual void Post(const QString& url, const QByteArray& data);
    virtual void Put(const QString& url, const QByteArray& data);
    virtual void Head(const QString& url);
    virtual void Patch(const QString& url, const QByteArray& data);
    virtual void Delete(const QString& url);
    virtual void Trace(const QString& url, const QByteArray& data);
    virtual void Copy(const QString& url, const QString& target);
    virtual void Move(const QString& url, const QString& target);
    virtual void Link(const QString& url, const QString& target);
    virtual void Unlink(const QString& url, const QString& target);
    // A request with a method of the caller's own: the client builds every line
    // but the request line, which OnAboutToSend must insert as the first line of
    // RequestHeaders ("SEARCH /x HTTP/1.0"). The data is sent as for Put.
    virtual void Custom(const QString& url, const QByteArray& data);

    // URLs: "scheme://user:password@host:port/path?query#fragment", read (and
    // hosts and ports refused) as UrlParser.h says. User and password become an
    // Authorization line; the fragment is dropped; the query and empty path
    // segments are kept; spaces and non-ASCII characters of path and query go out
    // percent-encoded as UTF-8. The Host line carries the port unless it is the
    // scheme's own. 301, 302, 303, 307 and 308 follow the Location, resolved
    // against the address that sent it (303 with GET); a cookie goes only to the
    // host that set it. A call's first address may also be a path (on Host and
    // Port) or "host[:port]/path" without a scheme.
    //
    // The steps of one request. RequestCycle waits and throws as above. ParseUrl
    // and BuildRequestHeader neither wait nor connect; they throw for a URL or
    // header value they refuse. SendRequest and ReadReplyHeader wait and throw
    // ESockError / EAbortError, EFileError, and (ReadReplyHeader) Exception for a
    // reply header that is missing or beyond the limits.
    virtual void RequestCycle();
    virtual void ParseUrl();
    virtual void BuildRequestHeader();
    virtual void ReadReplyHeader();
    virtual void SendRequest();

    // Ends the current wait with the socket layer's cancel error. Safe from
    // event handlers and from the time-out.
    void Abort() override;

    // The Content-Length of the last reply, or -1 when it announced none.
    // TotalBytes holds the same, capped at its 32-bit range.
    qint64 contentLength() const { return m_contentLength; }

    // Redirections (and other 3xx repeats) followed in one call at most.
    static constexpr int MaxRedirects = 20;
    // A reply header longer than this in all is refused.
    static constexpr qsizetype MaxReplyHeaderSize = 1024 * 1024;

protected:
    void checkRemoteAddress(const QHostAddress& address, quint16 port) override;

private:
    static bool followsLocation(int replyCode);
    void receiveBody();
    void checkBodyComplete();
    void storeRequest(CmdType command, const QString& url);
    QByteArray basicCredentials(const QByteArray& user, const QByteArray& password) const;
    QByteArray requestDataLength() const;

    UrlParts requestTarget() const;

    qint64 m_contentLength = -1;
    UrlParts m_asked;       // the address last requested, the base of a redirection
    int m_defaultPort = 80; // of m_asked's scheme
    bool m_busy = false;
    // False once the client is gone: read by the guard of a request that
    // was waiting when it was destroyed.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QByteArray m_urlUser; // from the URL being requested
    QByteArray m_urlPassword;
    QByteArray m_cookieValue; // HeaderInfo.Cookie as last bound to m_cookieHost
    QString m_cookieHost;
};
