#include "core/app/single_instance.h"

#include <QDataStream>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessavo {

namespace {

// The first word of a request, so that a stranger's bytes are not read as paths.
constexpr quint32 request_magic = 0x54535631; // "TSV1"
constexpr char receipt = '\1';
constexpr int connect_ms = 2000;
// The running window answers from its event loop, which a modal box does not stop.
constexpr int receipt_ms = 10000;
// Far more than any list of paths a file manager passes.
constexpr qint64 max_request_bytes = 16 * 1024 * 1024;

} // namespace

QString instance_socket_path(QString *error)
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    struct stat info
    {
    };
    if (dir.isEmpty() || ::stat(QFile::encodeName(dir).constData(), &info) != 0) {
        *error = QStringLiteral("没有可用的运行时目录 (XDG_RUNTIME_DIR)");
        return {};
    }
    // Anyone else who could enter the directory could listen in our place.
    if (info.st_uid != ::geteuid() || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        *error = QStringLiteral("运行时目录 %1 不只属于当前用户").arg(dir);
        return {};
    }
    return QDir(dir).filePath(QStringLiteral("tessavo.socket"));
}

qint64 peer_user_id(const QLocalSocket &socket)
{
    struct ucred credentials
    {
    };
    socklen_t size = sizeof credentials;
    const auto descriptor = int(socket.socketDescriptor());
    if (descriptor < 0
        || ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return -1;
    return credentials.uid;
}

HandOver hand_over_files(const QString &socket_path, const QStringList &paths, QString *error)
{
    QLocalSocket socket;
    socket.connectToServer(socket_path);
    if (!socket.waitForConnected(connect_ms))
        return HandOver::NoInstance;
    // Only a Tessavo of our own user gets the names of our files.
    if (peer_user_id(socket) != qint64(::geteuid()))
        return HandOver::NoInstance;
    QByteArray request;
    QDataStream out(&request, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << request_magic << paths;
    socket.write(request);
    const auto failed = [&] {
        *error = QStringLiteral("正在运行的 Tessavo 没有接收文件：%1").arg(socket.errorString());
        return HandOver::Failed;
    };
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(receipt_ms))
            return failed();
    }
    if (!socket.waitForReadyRead(receipt_ms))
        return failed();
    if (socket.read(1) != QByteArray(1, receipt))
        return failed();
    return HandOver::Delivered;
}

InstanceServer::InstanceServer(QObject *parent)
    : QObject(parent)
    , server(new QLocalServer(this))
{
    server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server, &QLocalServer::newConnection, this, &InstanceServer::accept_connections);
}

bool InstanceServer::listen(const QString &socket_path, QString *error)
{
    QLocalServer::removeServer(socket_path);
    if (server->listen(socket_path))
        return true;
    *error = server->errorString();
    return false;
}

void InstanceServer::accept_connections()
{
    while (QLocalSocket *socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (peer_user_id(*socket) != qint64(::geteuid())) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read_request(socket); });
        read_request(socket);
    }
}

void InstanceServer::read_request(QLocalSocket *socket)
{
    // Not ours: some other program's bytes, or more than any request holds.
    const auto magic_of = [](const QByteArray &head) {
        QDataStream peek(head);
        quint32 magic = 0;
        peek >> magic;
        return magic;
    };
    if (socket->bytesAvailable() > max_request_bytes
        || (socket->bytesAvailable() >= 4 && magic_of(socket->peek(4)) != request_magic)) {
        socket->abort();
        return;
    }
    QDataStream in(socket);
    in.setVersion(QDataStream::Qt_6_0);
    in.startTransaction();
    quint32 magic = 0;
    QStringList paths;
    in >> magic >> paths;
    if (!in.commitTransaction()) {
        // The rest of the request is still on its way.
        if (in.status() != QDataStream::ReadPastEnd)
            socket->abort();
        return;
    }
    socket->write(QByteArray(1, receipt));
    socket->flush();
    socket->disconnectFromServer();
    emit files_received(paths);
}

} // namespace tessavo
