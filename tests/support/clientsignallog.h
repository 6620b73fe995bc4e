#ifndef CLIENTSIGNALLOG_H
#define CLIENTSIGNALLOG_H

#include "comclient.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QStringList>

// Writes down a client's signals in order, as text: "error 5 write error",
// "writeError", "readError", "clientDisconnected", with " from another" where
// the signal names some other client. The codes of the error signals are
// kept apart as well. The code type of error() is not a registered
// meta-type, so QSignalSpy cannot take that signal.
class ClientSignalLog : public QObject
{
public:
    explicit ClientSignalLog(VXQtLibCore::ComClient *client);

    QStringList entries;
    QList<int> errorCodes;
};

#endif // CLIENTSIGNALLOG_H
