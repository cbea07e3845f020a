#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace tessavo {

// The socket a running Tessavo listens on for files from later starts: in
// the user's runtime directory (XDG_RUNTIME_DIR), used only when that
// directory is ours alone (owned by us, no access for group or others). Empty,
// with *error set, when there is no such directory.
QString instance_socket_path(QString *error);

// The user id of the process at the other end of a connected local socket,
// or -1 when it cannot be told.
qint64 peer_user_id(const QLocalSocket &socket);

enum class HandOver {
    Delivered, // the running instance has the files
    NoInstance, // nobody answers (none running, or a crashed one's socket)
    Failed, // an instance answered but did not take the files; *error says why
};

// Gives absolute file paths to the instance listening at socket_path and
// waits for its receipt. Blocks for a few seconds at most.
HandOver hand_over_files(const QString &socket_path, const QStringList &paths, QString *error);

// Listens for hand-overs and reports the files of each, after its receipt
// has been sent. Connections from another user are dropped unread.
class InstanceServer : public QObject
{
    Q_OBJECT

public:
    explicit InstanceServer(QObject *parent = nullptr);

    // Takes socket_path over: a socket file left there by a crashed instance
    // is removed first, so call this only once hand_over_files has found
    // nobody answering, with the start-up lock held.
    bool listen(const QString &socket_path, QString *error);

signals:
    void files_received(const QStringList &paths);

private:
    void accept_connections();
    void read_request(QLocalSocket *socket);

    QLocalServer *server;
};

} // namespace tessavo
